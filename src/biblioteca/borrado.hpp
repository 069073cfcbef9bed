// Deleting a meeting: its audio, then its rows. A meeting's turns leave the
// search index one by one (the index overwrites what it held of each), which
// for the transcript of a whole day takes seconds: they go in steps that hold
// the library's connection for milliseconds each, so that the windows, the
// menus and every other command go on meanwhile.
//
// A deletion is whole or not at all for whoever reads the library. Its first
// step writes the meeting down as being deleted (a row of
// `borrados_en_curso`, in the same library), and from that commit on every
// read a person sees leaves the meeting out: the list and its counts, the
// meeting itself, search, questions across the library, export, backup, the
// transcription queue (their queries say "… NOT IN (SELECT meeting_id FROM
// borrados_en_curso)"). A deletion a quit or a crash cut short stays hidden
// when the library next opens and is finished on a thread of its own.
//
// Ids are handed out again (a release that does not know these rows may
// delete the meeting and give its number to a new recording), so the row
// names the meeting by more than its id: when it started and the name of its
// first audio file, which the recording or the import gave it by the time it
// was made. Every step checks them first; a row that no longer matches its
// meeting is dropped, with a line in the log, and that meeting stays. The row
// hangs from the meeting, so a release that deletes the meeting itself takes
// the row with it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <sqlite3.h>

#include "base/resultado.hpp"

class Estados;

namespace db {

// The setting in which the release before this one listed the meetings it
// was deleting, by id alone ("12 40"). Read once when a library opens, and
// removed: see revisar_los_borrados.
inline constexpr const char* REUNIONES_POR_BORRAR = "reuniones_por_borrar";

// Told after each step of a deletion (the meeting written down, its audio
// removed, each step of its rows), on the deleting thread, with the
// library's lock free. Tests register one to read the library, or cut the
// deletion short, while it runs.
struct DuranteElBorrado {
  std::function<void(std::int64_t id)> tras_un_paso;
};

// Deletes the meeting with its audio files (those inside the audio folder:
// an imported original elsewhere is the person's own) and everything that
// hangs from it, and the tags no meeting uses any more. An id that does not
// exist succeeds. A file that cannot be removed stops it before any row is
// touched (AUDIO_NO_BORRADO), and the meeting is shown again; so does audio
// other work holds (AUDIO_EN_USO), before it is hidden. Takes the library's
// connection for each step only.
Hecho borrar_reunion(Estados& estados, std::int64_t id);

// The meetings being deleted in the open library, by id.
std::vector<std::int64_t> reuniones_por_borrar(sqlite3* c);
// Whether a deletion of that meeting has begun.
bool se_esta_borrando(sqlite3* c, std::int64_t id);

// Run by every opening of a library, before anything reads it: drops the
// rows whose meeting is no longer the one they name, and takes over what
// the release before this one left in REUNIONES_POR_BORRAR. Its ids name no
// meeting for sure, so one is taken for the meeting that deletion began with
// only when that meeting shows the deletion's first step done: every track
// it has in the audio folder gone, and none of them taken by audio retention
// (which leaves a meeting without its audio too). Any other such meeting
// stays as it is, and the log says so. Writes nothing when there is nothing
// to change; a failure is logged and leaves the library as it was.
void revisar_los_borrados(sqlite3* c);

// Finishes the deletions in the open library, on the calling thread.
void terminar_los_borrados(Estados& estados);
// The same on a thread of its own (once the library has opened).
void terminar_los_borrados_en_segundo_plano(Estados& estados);

}  // namespace db

// Deleting a meeting: its audio, then its rows. A meeting's turns leave the
// search index one by one (the index overwrites what it held of each), which
// for the transcript of a whole day takes seconds: they go in steps that hold
// the library's connection for milliseconds each, so that the windows, the
// menus and every other command go on meanwhile. The meeting is written down
// as being deleted before its audio goes, in the same library: a deletion a
// quit or a crash cut short is finished when the library next opens, and no
// meeting stays behind without its audio or with half its transcript.
#pragma once

#include <cstdint>
#include <vector>

#include <sqlite3.h>

#include "base/resultado.hpp"

class Estados;

namespace db {

// The setting that lists the meetings being deleted ("12 40").
inline constexpr const char* REUNIONES_POR_BORRAR = "reuniones_por_borrar";

// Deletes the meeting with its audio files (those inside the audio folder:
// an imported original elsewhere is the person's own) and everything that
// hangs from it, and the tags no meeting uses any more. An id that does not
// exist succeeds. A file that cannot be removed stops it before any row is
// touched (AUDIO_NO_BORRADO), and so does audio other work holds
// (AUDIO_EN_USO). Takes the library's connection for each step only.
Hecho borrar_reunion(Estados& estados, std::int64_t id);

// The meetings a deletion left unfinished in the open library.
std::vector<std::int64_t> reuniones_por_borrar(sqlite3* c);

// Finishes them, on the calling thread.
void terminar_los_borrados(Estados& estados);
// The same on a thread of its own (once the library has opened).
void terminar_los_borrados_en_segundo_plano(Estados& estados);

}  // namespace db

// A library restored from a backup, until it has opened once. Restoring moves
// another machine's database, vault record and audio into the data folder,
// but the database can only be checked with its key, which the person types
// afterwards on the unlock page. So the empty install's own files are kept
// aside until the restored library has opened with its key: a restored
// library that turns out damaged or of a newer version is rolled back at
// that first opening, and one that never opened can always be discarded or
// replaced by another restore.
//
// In the data folder:
//   "antes-de-restaurar/"           while a restore is installed or waits for
//     "previa/"                     its first opening: the empty install's
//                                   database (and its -wal/-shm), vault record
//                                   and any audio file a restored one replaced
//     "audios"                      the restored audio file names, NUL-separated;
//                                   written once "previa" holds everything
//     "instalada"                   the restore finished installing
//   "audio-restaurado"              after the first opening: the restored audio
//                                   file names whose integrity waits for a check
//                                   with the key
//   "restaurando/", "exportando-*"  a backup being unpacked or assembled
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/db.hpp"

namespace restauracion {

inline constexpr const char* RESTAURANDO = "restaurando";
inline constexpr const char* PREFIJO_DE_EXPORTACION = "exportando-";
inline constexpr const char* APARTADA = "antes-de-restaurar";
inline constexpr const char* AUDIO_POR_REVISAR = "audio-restaurado";

inline constexpr const char* DANADA_AL_ABRIR =
    "La copia restaurada está dañada o incompleta y no se pudo abrir: este equipo volvió a quedar como antes de "
    "restaurarla. Vuelve a exportarla en el otro equipo y restaura la nueva.";
inline constexpr const char* MAS_NUEVA_AL_ABRIR =
    "La copia restaurada la hizo una versión más nueva de la app: este equipo volvió a quedar como antes de "
    "restaurarla. Actualiza la app y vuelve a restaurarla.";
inline constexpr const char* NADA_QUE_DESCARTAR = "No hay ninguna copia restaurada sin abrir que descartar.";

enum class Estado {
  ninguna,    // nothing kept aside
  a_medias,   // an installation that did not finish (a crash): to undo
  sin_abrir,  // installed, waiting for its first opening
};
Estado estado(const std::filesystem::path& datos);

// Before the restored files move in: the empty install's database, its side
// files and vault record, and each audio file named in `audios` that is in
// "notas" already, go aside; then the names are recorded. A restore that
// never opened is undone first. On failure everything is put back.
Hecho apartar(const std::filesystem::path& datos, const std::vector<std::string>& audios);
// The restored files are all in place.
Hecho sellar(const std::filesystem::path& datos);
// Takes the restored files out (database, side files, vault record, the
// recorded audio) and puts the kept ones back. Safe to run again after a
// crash in the middle. Nothing aside: nothing to do.
Hecho deshacer(const std::filesystem::path& datos);
// The restored library opened: the kept files go, and the restored audio
// names wait in "audio-restaurado" for their check.
Hecho confirmar(const std::filesystem::path& datos);

// The names a finished restore left for the audio check; none when no check
// waits. `audio_revisado` removes the list.
std::optional<std::vector<std::string>> audio_por_revisar(const std::filesystem::path& datos);
void audio_revisado(const std::filesystem::path& datos);

// At start-up: a half-unpacked restore and half-assembled backups are removed,
// and an installation a crash left half done is undone. Answers the log
// lines of what it found.
std::vector<std::string> al_arrancar(const std::filesystem::path& datos);

// Opens the library with the key text. A restored library that never opened
// is checked first (the key opens it, its schema is not newer, its pages are
// whole): a damaged or newer one is rolled back, the empty install's library
// put back in `base`, and the answer is the sentence saying so; once it
// opens, the kept files go.
Resultado<db::Conexion> abrir(db::Db& base, const std::filesystem::path& datos, std::string_view clave);

// Back to the empty install: the restored files out, the kept ones in, and
// its library opened in `base`.
Hecho volver_atras(db::Db& base, const std::filesystem::path& datos);

}  // namespace restauracion

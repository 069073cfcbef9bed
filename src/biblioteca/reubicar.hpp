// A library restored from another machine still names that machine's audio
// folder in its stored paths; this points them at this data folder's "notas".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>

#include "base/resultado.hpp"

namespace db {

// Every stored audio path whose folder ends in "/notas/" and that is not
// already inside `datos`/notas/ moves there, keeping its file name. The new
// folder is compared as a bound prefix, never as a pattern, so "_" and "%" in
// the data folder's path are plain characters. Answers how many values moved.
Resultado<std::int64_t> reubicar_rutas(sqlite3* c, const std::filesystem::path& datos);
// reubicar_rutas right after the library opens: a count above zero or the
// error goes to the log, and opening goes on either way.
void reubicar_al_abrir(sqlite3* c, const std::filesystem::path& datos);

}  // namespace db

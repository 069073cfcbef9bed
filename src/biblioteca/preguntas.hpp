// The saved questions of a meeting (`meeting_questions`): inserted, listed
// oldest first, never updated. The answers' citations stay the JSON text the
// row holds; the lock code moves these rows into a bundle and back.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/candado.hpp"

namespace db {

// Runs inside whatever transaction the caller holds.
// "no se pudo guardar la pregunta: …" on a database error.
Hecho guardar_pregunta(sqlite3* c, std::int64_t meeting_id, const candado::Pregunta& p);
// Oldest first; a NULL `citas` reads as "[]".
Resultado<std::vector<candado::Pregunta>> preguntas_de(sqlite3* c, std::int64_t meeting_id);

}  // namespace db

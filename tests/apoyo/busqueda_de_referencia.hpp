// The turn query of a search written the plain way: every matching turn whose
// meeting passes the filter, ordered by rank and then id, the first 40. Tests
// and benchmarks hold the library's bounded query to its results.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "biblioteca/biblioteca.hpp"
#include "biblioteca/db.hpp"

namespace apoyo {

// The ids of the chosen turns, in order; an error text leaves it empty and
// fills `fallo`.
std::vector<std::int64_t> turnos_de_referencia(sqlite3* c, const std::string& coincidencia, const db::Filtro& filtro,
                                               std::string* fallo = nullptr);

// Reads what the search keeps in memory to the end, a part at a time with
// the connection let go in between, as the app does in the background: ""
// once read, else what went wrong.
std::string leer_la_memoria_de_busqueda(db::Db& base);

}  // namespace apoyo

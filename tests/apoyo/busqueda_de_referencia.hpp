// The turn query of a search written the plain way: every matching turn whose
// meeting passes the filter, ordered by rank and then id, the first 40. Tests
// and benchmarks hold the library's bounded query to its results.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "biblioteca/biblioteca.hpp"

namespace apoyo {

// The ids of the chosen turns, in order; an error text leaves it empty and
// fills `fallo`.
std::vector<std::int64_t> turnos_de_referencia(sqlite3* c, const std::string& coincidencia, const db::Filtro& filtro,
                                               std::string* fallo = nullptr);

}  // namespace apoyo

// Words looked up in term lists, and the set of common Spanish words that are
// never suggested as terms.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace diccionario {

// Whether `palabra` matches one of the list's terms in comparison form.
bool esta_en(std::string_view lista, std::string_view palabra);

// Common words, already in comparison form; built once on first use.
const std::unordered_set<std::string>& comunes();

}  // namespace diccionario

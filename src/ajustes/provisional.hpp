// TEMPORARY ADAPTER. The recogniser prompt over the "profile" and
// "vocabulary" settings, and the write side of the language-mixing mode, for
// the settings snapshot and writes. These belong to the `vocabulary` and
// `idiomas` modules, which do not offer them yet; once they do
// (`vocabulary::build_prompt`, `vocabulary::fitting_count`,
// `idiomas::Mezclas::guardar`), callers switch to them and this file goes.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/resultado.hpp"

namespace ajustes::provisional {

// The terms of a term list, in order, without blanks or repeats.
std::vector<std::string> parse_terms(std::string_view texto);
// A context sentence tidied for the prompt; none when nothing is left.
std::optional<std::string> normalizar_frase(std::string_view texto);

// The prompt of a profile and a vocabulary (no folder or recording context).
std::optional<std::string> build_prompt(const std::optional<std::string>& profile, std::string_view vocabulary);
// (terms that fit in that prompt, terms the vocabulary holds).
std::pair<std::size_t, std::size_t> fitting_count(const std::optional<std::string>& profile,
                                                  std::string_view vocabulary);

// Stores the language-mixing mode: the trimmed value must be "detectar",
// "cadaTurno" or "rapido"; the word itself is stored.
Hecho guardar_mezclas(sqlite3* c, std::string_view valor);

}  // namespace ajustes::provisional

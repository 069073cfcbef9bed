// Snippets: saved texts that dictation pastes when the user says their
// trigger phrase. The list lives as JSON in setting "snippets":
// [{"disparador": "...", "texto": "..."}, ...].
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

namespace snippets {

struct Snippet {
  std::string disparador;
  std::string texto;
  bool operator==(const Snippet&) const = default;
};

void to_json(nlohmann::json& j, const Snippet& s);

// The key of one word: lower case, no accents, and letters that sound alike
// in Spanish folded together ("Llave", "yave" and "llabe" all give "yabe").
std::string clave_de(std::string_view palabra);
// The keys of the words of a text (runs of letters and digits).
std::vector<std::string> claves_de(std::string_view texto);

// A word of a text with its key and its byte range.
struct Palabra {
  std::string clave;
  std::size_t inicio;
  std::size_t fin;
};
std::vector<Palabra> palabras_de(std::string_view texto);
// Whether the gap between two words separates phrases (punctuation, quotes
// or a line break; blanks alone do not).
bool es_limite(std::string_view hueco);

// Replaces each trigger phrase that stands alone (the whole text, or
// between punctuation) by its snippet's text; longer triggers first.
// Answers the text and the number of expansions.
std::pair<std::string, std::size_t> expandir(std::string_view texto, const std::vector<Snippet>& lista);

// The stored list; empty when the setting is missing or does not read as a
// list of snippets. The caller holds Db's lock.
std::vector<Snippet> leer(sqlite3* c);

// Validates the JSON text of a list and stores it with each trigger's white
// space collapsed. The first bad snippet decides the refusal; nothing is
// stored then. The caller holds Db's lock.
Hecho guardar(sqlite3* c, std::string_view json_de_la_lista);

}  // namespace snippets

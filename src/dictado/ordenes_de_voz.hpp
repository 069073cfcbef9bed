// Spoken punctuation and layout ("coma", "punto y aparte", "abre comillas",
// "borra eso") turned into marks, line breaks and quotation marks. Each
// command looks at the words around it, because the same words are ordinary
// Spanish ("la coma", "ganó dos puntos"); a rejected command stays as said.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictado/dictado_limpio.hpp"

namespace ordenes_de_voz {

using dictado_limpio::Piezas;

// The input after the preparation pass, with a flag per piece marking a
// "punto" put in place of a written period.
struct Dictado {
  Piezas piezas;
  std::vector<bool> sintetico;
};

// (new list, number of commands applied). Never fails.
std::pair<Piezas, std::size_t> aplicar(Piezas piezas);

// The table row (0-based) matching at i and its number of words.
std::optional<std::pair<std::size_t, std::size_t>> orden_en(const Dictado& d, std::size_t i);
// "fin.Nueva" → ("fin", "Nueva").
std::optional<std::pair<std::string, std::string>> partir_punto_pegado(std::string_view palabra);
bool es_numero(std::string_view normalizada);

}  // namespace ordenes_de_voz

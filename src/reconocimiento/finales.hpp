// The final passes over a track's turns: the longest loop is logged, copies
// of the prompt go, the transcript rules apply, and Spanish numbers and clock
// times take their written forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "biblioteca/segmento.hpp"

namespace asr {

struct Transcript;

// Logs the longest run (3 or more) of turns with the same text.
void registrar_bucle(const std::vector<Segment>& turnos, const std::optional<std::string>& prompt);

// Removes the turns that only repeat a sentence of the prompt; answers how many.
std::uint32_t quitar_copias_del_prompt(std::vector<Segment>& turnos, const std::optional<std::string>& prompt);

// "1.500" → "1,500", "1.234,56" → "1,234.56", "a las 9.30" → "a las 9:30".
std::string numeros_en_espanol(std::string_view texto);

// All passes: fills t.segments and its counters. `idiomas` holds (turn start,
// language) for every turn as made, in order.
void pasadas_finales(Transcript& t, std::vector<Segment> turnos,
                     const std::vector<std::pair<double, std::string>>& idiomas,
                     const std::optional<std::string>& prompt, std::size_t reportados, std::size_t en_blanco);

}  // namespace asr

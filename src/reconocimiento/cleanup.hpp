// The transcript text rules: one comparison form of a text that the whole
// application uses, the tests for the recogniser's typical noise, and the
// cleaning of a track's turns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "biblioteca/segmento.hpp"

namespace cleanup {

// The comparison form: ASCII letters lower-cased, the common accented small
// letters folded, punctuation dropped, single blanks between words.
std::string normalizar(std::string_view texto);
std::vector<std::string> palabras(std::string_view texto);
bool es_etiqueta_de_sonido(std::string_view texto);
// `normalizado` must already be in comparison form.
bool es_muletilla(std::string_view normalizado);
bool escritura_ajena(std::string_view texto);

// The removals of the transcript rules and of the recogniser, in this order.
struct Descartes {
  std::uint32_t etiquetas_de_sonido = 0;
  std::uint32_t vacios = 0;
  std::uint32_t muletillas = 0;
  std::uint32_t copias_del_prompt = 0;
  std::uint32_t repeticiones = 0;
  std::uint32_t ecos = 0;
  std::uint32_t otro_alfabeto = 0;
  std::uint32_t rehechos = 0;
  std::uint32_t sin_confianza = 0;
  bool operator==(const Descartes&) const = default;
};

struct Limpio {
  std::vector<asr::Segment> turnos;
  Descartes descartes;
};

// Drops sound tags, empty turns, stock noise phrases and the third and later
// turns of a run of equal turns by one speaker.
Limpio limpiar(std::vector<asr::Segment> turnos);

// The stock phrases of video subtitles, in comparison form.
const std::vector<std::string>& frases_de_relleno();

}  // namespace cleanup

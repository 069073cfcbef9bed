// Reading a finished whisper.cpp run into raw segments with per-word
// confidences, and turning raw segments into turns of the untrimmed track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "biblioteca/segmento.hpp"
#include "biblioteca/confianza.hpp"
#include "reconocimiento/vad.hpp"

struct whisper_context;
struct whisper_state;

namespace asr {

// One raw segment; times in seconds on the trimmed track.
struct Crudo {
  std::string texto;
  std::vector<confianza::PalabraCruda> palabras;
  double inicio = 0.0;
  double fin = 0.0;
  double palabras_por_segundo = 0.0;
  float arranque = 1.0f;
  float logprob_medio = 0.0f;
  std::string idioma;
};

struct Lectura {
  std::vector<Crudo> crudos;
  std::uint32_t en_blanco = 0;
  float logprob_medio = 0.0f;  // over every text token of the run
};

// The segments of a run, `offset` (hundredths of a second) added to times.
Lectura leer_segmentos(whisper_context* ctx, whisper_state* estado, std::int64_t offset,
                       const std::string& idioma);

// The pure part of the reading, over a segment's text and its text tokens.
Crudo crudo_de(const std::string& texto, std::int64_t t0, std::int64_t t1,
               const std::vector<confianza::Ficha>& fichas, std::int64_t offset, const std::string& idioma);

// A time on the trimmed timeline mapped to the untrimmed one.
double al_tiempo_sin_recortar(double segundos, const std::vector<vad::Region>& regiones);

// A raw segment as a turn of the untrimmed track.
Segment turno_de(const Crudo& c, const std::vector<vad::Region>& regiones);

// Unicode white space trimmed at both ends (invalid UTF-8 replaced).
std::string recortar_blancos(const std::string& s);

}  // namespace asr

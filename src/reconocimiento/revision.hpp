// The review of a track's raw segments before they become turns: segments
// whisper.cpp gave with almost no confidence are dropped, and each suspicious
// one is redone alone on a short window, then kept, replaced or dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "reconocimiento/segmentos.hpp"
#include "reconocimiento/vad.hpp"

struct whisper_context;

namespace asr {

struct Seguimiento;

// What redoing one window gave: its raw segments and the run's mean token
// log-probability.
struct Rehecho {
  std::vector<Crudo> crudos;
  float logprob = 0.0f;
};
// Redoes samples [s, e) of the trimmed buffer in a language; an error text
// when the redo failed.
using Rehacer = std::function<Resultado<Rehecho>(std::size_t s, std::size_t e, const std::string& idioma)>;

// The window around a segment: at least 1.5 s, inside the buffer.
std::pair<std::size_t, std::size_t> ventana_de_revision(double inicio, double fin, std::size_t n);

// Whether the writing-system test takes part: mostly Latin letters.
bool con_prueba_de_escritura(const std::vector<Crudo>& crudos);

struct Revisado {
  std::vector<Crudo> crudos;
  std::uint32_t sin_confianza = 0, rehechos = 0, otro_alfabeto = 0;
};

// Fails only with the cancellation message.
Resultado<Revisado> revisar(std::vector<Crudo> crudos, std::size_t n, const std::vector<vad::Region>& regiones,
                            const Seguimiento& seguimiento, const Rehacer& rehacer);

// The redo with a fresh whisper.cpp state, temperature 0.4 and only the terms
// sentence of the prompt.
Rehacer rehacer_con_whisper(whisper_context* ctx, std::span<const float> muestras, std::optional<std::string> prompt);

}  // namespace asr

// Repairing a sped-up call track before it is recognised: the short bursts
// are cut out, stretched back to their spoken length by the measured factor
// (windowed-sinc interpolation) and written where they belong, each starting
// 8000 samples after its original start.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "transcripcion/llamada_acelerada.hpp"

namespace reparar {

inline constexpr std::size_t MOVIBLE = 8000;  // longest burst that is moved
inline constexpr int TAPS = 32;
inline constexpr int FASES = 256;

// Changes the 16 kHz track in place (it may grow). Answers the pattern found,
// or none when the track does not show it (then it is left unchanged).
std::optional<::llamada_acelerada::Patron> estirar(std::vector<float>& muestras);

// The value of `b` at fractional position `p` through the interpolation
// filter (taps whose index falls outside `b` are skipped).
double interpolar(std::span<const float> b, double p);

}  // namespace reparar

/*
 * Words for the notice of a recording that paused by itself, with its duration rounded to a
 * readable unit.
 */
#include "grabacion/sueno.hpp"

#include <cmath>

namespace sueno {

// Each unit is rounded before the next is chosen: 59.6 gives "1 min", 3599 gives "1 h". NaN and
// negatives count as 0.
std::string cuanto(double segundos) {
  const long long s = std::isnan(segundos) || segundos < 0 ? 0 : std::llround(segundos);
  if (s < 60) return std::to_string(s) + " s";
  const long long m = std::llround(double(s) / 60.0);
  if (m < 60) return std::to_string(m) + " min";
  if (m % 60 == 0) return std::to_string(m / 60) + " h";
  return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

std::string PausaSola::texto() const {
  if (motivo == Motivo::Congelado)
    return "Se pausó porque la grabación se quedó congelada " + cuanto(segundos.value_or(30.0));
  if (!segundos) return "Se pausó al cerrar la laptop";
  return "Se pausó al cerrar la laptop (dormida " + cuanto(*segundos) + ")";
}

}  // namespace sueno

// How much of the call leaks into the microphone track: both tracks come
// prepared at 4 kHz (mean of each 4 samples of the 16 kHz track, then
// pre-emphasis); up to eight 20-second windows where the call is loudest are
// compared over delays from −250 ms to +500 ms.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quitar_eco {

inline constexpr std::size_t VENTANA = 80000;
inline constexpr std::size_t PASO = 20000;
inline constexpr long RETRASO_MIN = -1000;
inline constexpr long RETRASO_MAX = 2000;

struct MedidaDeEco {
  double segundo = 0;
  double retraso_ms = 0;
  float parecido = 0;
  float destaque = 0;
};

// 16 kHz mono → 4 kHz means of 4, pre-emphasised (y[n] = x[n] − 0.95·x[n−1]).
std::vector<float> preparar(std::span<const float> pista_16k);

std::vector<std::size_t> ventanas(std::span<const float> sistema);
std::vector<MedidaDeEco> medir(std::span<const float> mic, std::span<const float> sistema,
                               std::span<const std::size_t> inicios);
// One window at start p; the caller has checked that it fits.
MedidaDeEco medir_ventana(std::span<const float> mic, std::span<const float> sistema, std::size_t p);

}  // namespace quitar_eco

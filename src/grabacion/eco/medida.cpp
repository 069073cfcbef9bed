/*
 * Finds where the system track reappears inside the microphone track, by normalised correlation at
 * 4 kHz. Both tracks go through preparar first; ventanas then picks loud starts from the system
 * track, and medir passes those that fit both tracks to medir_ventana, which reports the best
 * delay and how far it rises above the mean.
 */
#include "grabacion/eco/medida.hpp"

#include <algorithm>
#include <cmath>

namespace quitar_eco {

std::vector<float> preparar(std::span<const float> x) {
  std::vector<float> out;
  out.reserve(x.size() / 4 + 1);
  for (std::size_t i = 0; i < x.size(); i += 4) {
    std::size_t n = std::min<std::size_t>(4, x.size() - i);
    float s = 0;
    for (std::size_t j = 0; j < n; ++j) s += x[i + j];
    out.push_back(s / float(n));
  }
  float previo = 0;
  for (float& v : out) {
    float actual = v;
    // The filter needs the previous sample as it was before filtering, hence the copy in actual:
    // 1, 1 becomes 1, 0.05.
    v = actual - 0.95f * previo;
    previo = actual;
  }
  return out;
}

std::vector<std::size_t> ventanas(std::span<const float> sis) {
  std::vector<std::size_t> out;
  const std::size_t L = sis.size();
  // A window needs 1000 samples before it, 80000 in it and 2000 after it; one more keeps G at 1 or
  // above.
  if (L < 83001) return out;
  const std::size_t n = std::min<std::size_t>(L / VENTANA, 8);
  const std::size_t G = L - 83000;
  // Cuts the possible starts into n slices and keeps the loudest of each, which spreads the
  // windows over the track. L = 163000 gives n = 2 and G = 80000, with candidates 1000 and 21000,
  // then 41000 and 61000.
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t desde = i * G / n;
    std::size_t hasta = std::max((i + 1) * G / n, desde + 1);
    bool hay = false;
    float mejor = 0;
    std::size_t elegido = 0;
    for (std::size_t m = desde; m < hasta; m += PASO) {
      float suma = 0;
      for (std::size_t j = 0; j < VENTANA; ++j) suma += sis[m + 1000 + j] * sis[m + 1000 + j];
      float potencia = suma / float(VENTANA);
      // Negated so that a NaN power is dropped too.
      if (!(potencia > 1e-6f)) continue;
      if (!hay || potencia >= mejor) {
        hay = true;
        mejor = potencia;
        elegido = m + 1000;
      }
    }
    if (hay) out.push_back(elegido);
  }
  return out;
}

namespace {

float producto(const float* a, const float* b, std::size_t n) {
  // Eight partial sums keep the loop vectorisable without reordering flags.
  float s[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
  float t = 0;
  for (; i < n; ++i) t += a[i] * b[i];
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])) + t;
}

}  // namespace

// Divides the absolute correlation by the root of both energies, so neither loudness nor inverted
// polarity matters. p must be at least 1000, or base wraps around.
MedidaDeEco medir_ventana(std::span<const float> mic, std::span<const float> sis, std::size_t p) {
  const float* s = sis.data() + p;
  double e_sys = 0;
  for (std::size_t j = 0; j < VENTANA; ++j) e_sys += double(s[j]) * s[j];
  // Running sums of squares over mic[p − 1000, p + 82000).
  const std::size_t base = p - 1000;
  const std::size_t largo = VENTANA + (RETRASO_MAX - RETRASO_MIN);  // 83000
  std::vector<double> acumulado(largo + 1, 0.0);
  for (std::size_t i = 0; i < largo; ++i) acumulado[i + 1] = acumulado[i] + double(mic[base + i]) * mic[base + i];

  float mejor = -1;
  long k_mejor = RETRASO_MIN;
  double suma = 0;
  for (long k = RETRASO_MIN; k <= RETRASO_MAX; ++k) {
    const std::size_t ini = std::size_t(long(p) + k);
    float dot = producto(s, mic.data() + ini, VENTANA);
    std::size_t rel = ini - base;
    // One subtraction gives the microphone's energy at this delay, instead of summing 80000
    // squares again.
    double e_mic = acumulado[rel + VENTANA] - acumulado[rel];
    double prod = e_sys * e_mic;
    float parecido = prod > 0 ? float(std::fabs(double(dot)) / std::sqrt(prod)) : 0.0f;
    suma += parecido;
    // Ties go to the later delay, so a silent microphone ends at 500 ms with parecido and destaque
    // 0.
    if (parecido >= mejor) {
      mejor = parecido;
      k_mejor = k;
    }
  }
  const double media = suma / double(RETRASO_MAX - RETRASO_MIN + 1);
  MedidaDeEco m;
  m.segundo = double(p) / 4000.0;
  m.retraso_ms = double(k_mejor) * 1000.0 / 4000.0;
  m.parecido = mejor;
  m.destaque = media > 0 ? float(double(mejor) / media) : 0.0f;
  return m;
}

std::vector<MedidaDeEco> medir(std::span<const float> mic, std::span<const float> sis,
                               std::span<const std::size_t> inicios) {
  std::vector<MedidaDeEco> out;
  for (std::size_t p : inicios) {
    // The earliest delay reads 1000 samples before the window: a start
    // closer to the beginning of either track cannot be measured.
    if (p < std::size_t(-RETRASO_MIN)) continue;
    if (mic.size() < p + VENTANA + RETRASO_MAX) continue;
    if (sis.size() < p + VENTANA) continue;
    out.push_back(medir_ventana(mic, sis, p));
  }
  return out;
}

}  // namespace quitar_eco

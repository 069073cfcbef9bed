/*
 * Stretches a sped-up call track back to speaking pace, in place. estirar first measures the
 * pattern on the untouched track, then cuts the short bursts into one buffer, plans where each
 * goes and how long it becomes, and finally fills those places through interpolar. The filter
 * table is built once, on first use, and shared by later calls.
 */
#include "transcripcion/reparar.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "base/texto.hpp"
#include "base/registro.hpp"

namespace reparar {

namespace {

using Filtros = std::array<std::array<double, TAPS>, FASES + 1>;

// 257 filters of 32 taps: sinc with cutoff 0.95 under a Blackman window, each
// normalised to unit sum.
const Filtros& filtros() {
  static const Filtros f = [] {
    Filtros out{};
    constexpr double pi = std::numbers::pi;
    for (int fase = 0; fase <= FASES; ++fase) {
      double suma = 0;
      for (int j = 0; j < TAPS; ++j) {
        // Distance from the tap to the wanted point: phase 0 is centred on tap 15 and phase 256 on
        // tap 16, one whole sample later.
        const double x = 15.0 + double(fase) / FASES - j;
        const double h = x == 0.0 ? 1.0 : std::sin(0.95 * pi * x) / (0.95 * pi * x);
        const double u = std::clamp(x / 16.0, -1.0, 1.0);
        const double w = 0.42 + 0.5 * std::cos(pi * u) + 0.08 * std::cos(2 * pi * u);
        out[fase][j] = h * w;
        suma += h * w;
      }
      // Without this the gain would vary with the phase and a steady level would ripple.
      for (int j = 0; j < TAPS; ++j) out[fase][j] /= suma;
    }
    return out;
  }();
  return f;
}

long redondo(double v) { return std::lround(v); }  // halves away from zero

// Decimals with a point whatever the desktop's locale.
std::string fijo(double v, int d) { return ::texto::decimal(v, d); }

}  // namespace

double interpolar(std::span<const float> b, double p) {
  const double q = std::floor(p);
  // A fraction such as 0.999 rounds up to phase 256, which is why the table holds FASES + 1
  // filters.
  const long fase = redondo(FASES * (p - q));
  const auto& h = filtros()[static_cast<std::size_t>(fase)];
  const long base = static_cast<long>(q) - 15;
  double v = 0;
  for (int j = 0; j < TAPS; ++j) {
    const long k = base + j;
    if (k >= 0 && k < static_cast<long>(b.size())) v += h[j] * b[static_cast<std::size_t>(k)];
  }
  return v;
}

std::optional<::llamada_acelerada::Patron> estirar(std::vector<float>& x) {
  auto patron = ::llamada_acelerada::detectar(x);
  if (!patron) {
    registro::escribir("[reparar] la pista de la llamada no trae el patrón de la acelerada: se transcribe tal cual");
    return std::nullopt;
  }
  const double f = patron->factor;
  const double antes = x.size() / 16000.0;

  std::vector<::llamada_acelerada::Trozo> movidos;
  for (const auto& t : ::llamada_acelerada::trozos(x).trozos)
    if (t.largo <= MOVIBLE) movidos.push_back(t);

  // Out of the track, into one buffer.
  std::vector<float> B;
  // All bursts are taken out before anything is written back, because a stretched burst can land
  // where a later one used to be.
  for (const auto& t : movidos) {
    B.insert(B.end(), x.begin() + t.inicio, x.begin() + t.inicio + t.largo);
    std::fill(x.begin() + t.inicio, x.begin() + t.inicio + t.largo, 0.0f);
  }

  struct Destino {
    long d, s, m;
  };
  std::vector<Destino> plan;
  std::size_t previos = 0;
  for (const auto& t : movidos) {
    // d is the destination in the track, s the start in the stretched buffer and m the length.
    // With factor 3, a burst at 20000 of 4000 samples, with 4000 cut before it, gives d 28000, s
    // 12000, m 12000.
    plan.push_back({static_cast<long>(t.inicio + MOVIBLE), redondo(f * double(previos)), redondo(f * double(t.largo))});
    previos += t.largo;
  }
  // A stretched burst that nearly reaches the next one closes the gap.
  for (std::size_t k = 0; k + 1 < plan.size(); ++k) {
    const long hueco = plan[k + 1].d - plan[k].d;
    const double r = plan[k].m != 0 ? double(hueco) / double(plan[k].m) : INFINITY;
    // A length of 12000 with 12600 to the next start (1.05) grows to 12600, reading on into the
    // next burst's samples; one longer than the distance is cut to it, so planned bursts never
    // overlap.
    plan[k].m = (r >= 1.0 && r <= 1.1) ? hueco : std::min(hueco, plan[k].m);
  }

  const long T = redondo(f * double(B.size()));
  for (const auto& p : plan) {
    // Keeps reads within the stretched buffer, which separate rounding or a lengthened burst could
    // overrun.
    const long cuantos = std::min(std::max(T - p.s, 0L), p.m);
    if (cuantos <= 0) continue;
    if (x.size() < static_cast<std::size_t>(p.d + cuantos)) x.resize(static_cast<std::size_t>(p.d + cuantos), 0.0f);
    for (long i = 0; i < cuantos; ++i)
      x[static_cast<std::size_t>(p.d + i)] = static_cast<float>(interpolar(B, double(p.s + i) / f));
  }

  registro::escribir("[reparar] la pista de la llamada se estiró ×" + fijo(f, 2) + ": " +
                     std::to_string(patron->ciclos) + " ciclos · " + fijo(100 * patron->relleno, 0) +
                     " % era relleno · " + fijo(antes, 1) + " s -> " + fijo(x.size() / 16000.0, 1) + " s");
  return patron;
}

}  // namespace reparar

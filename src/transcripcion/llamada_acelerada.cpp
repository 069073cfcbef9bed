/*
 * Cuts a track into bursts parted by long silence and judges whether their spacing shows speech
 * played too fast. detectar turns each short burst and the distance to the next start into a
 * ratio, and answers a pattern when enough ratios agree.
 */
#include "transcripcion/llamada_acelerada.hpp"

#include <algorithm>
#include <cmath>

namespace llamada_acelerada {

Trozos trozos(std::span<const float> x) {
  Trozos out;
  const std::size_t n = x.size();
  std::size_t inicio = 0, i = 0;
  while (i < n) {
    if (x[i] != 0.0f) {
      ++i;
      continue;
    }
    std::size_t fin = i;
    while (fin < n && x[fin] == 0.0f) ++fin;
    // Shorter runs stay inside the burst: 4000 zeros do not split it, 4001 do.
    const std::size_t corrida = fin - i;
    if (corrida >= HUECO_MINIMO) {
      if (inicio < i) out.trozos.push_back({inicio, i - inicio});
      out.en_huecos += corrida;
      inicio = fin;
    }
    i = fin;
  }
  if (inicio < n) out.trozos.push_back({inicio, n - inicio});
  return out;
}

std::optional<Patron> detectar(std::span<const float> x) {
  const Trozos t = trozos(x);
  if (t.trozos.size() < 2) return std::nullopt;
  std::vector<double> razones;
  for (std::size_t k = 0; k + 1 < t.trozos.size(); ++k) {
    const auto& a = t.trozos[k];
    const std::size_t ciclo = t.trozos[k + 1].inicio - a.inicio;
    if (a.largo > TROZO_MAXIMO || ciclo > CICLO_MAXIMO) continue;
    // A burst of 4000 samples whose successor starts 12000 after it gives 3.0. The last burst has
    // no successor, so 20 cycles take at least 21 bursts.
    const double r = double(ciclo) / double(a.largo);
    if (r >= 2.0 && r <= 4.0) razones.push_back(r);
  }
  if (razones.size() < CICLOS_MINIMOS) return std::nullopt;
  std::sort(razones.begin(), razones.end());
  const double referencia = razones[razones.size() / 2];
  std::vector<double> quedan;
  for (double r : razones)
    if (std::abs(r - referencia) / referencia <= 0.1) quedan.push_back(r);
  if (quedan.size() < CICLOS_MINIMOS || double(quedan.size()) / double(razones.size()) < 0.6) return std::nullopt;
  // Still sorted, so the middle one is the median. It snaps to a nearby known factor: 2.95 becomes
  // 3.0.
  double f = quedan[quedan.size() / 2];
  if (std::abs(f - 3.0) / 3.0 <= 0.04)
    f = 3.0;
  else if (std::abs(f - 2.75625) / 2.75625 <= 0.04)
    f = 2.75625;
  return Patron{f, quedan.size(), double(t.en_huecos) / double(x.size())};
}

}  // namespace llamada_acelerada

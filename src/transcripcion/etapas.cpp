/*
 * Keeps one process-wide total of nanoseconds per stage, indexed by the stage's enumerator; timers
 * add to it, and readers copy or clear it. Each counter is atomic on its own, so a copy taken
 * while stages run may mix moments.
 */
#include "transcripcion/etapas.hpp"

namespace etapas {

namespace {
std::array<std::atomic<std::int64_t>, CUANTAS> tiempos{};
}

std::string_view nombre(Etapa e) {
  // Must keep the order of the enumerators.
  static constexpr std::array<std::string_view, CUANTAS> nombres{
      "decodificar", "buscar y quitar el eco", "detectar la voz", "reconocer", "unir y limpiar", "guardar"};
  return nombres[static_cast<std::size_t>(e)];
}

std::array<std::int64_t, CUANTAS> sumas() {
  std::array<std::int64_t, CUANTAS> r{};
  for (std::size_t i = 0; i < CUANTAS; ++i) r[i] = tiempos[i].load(std::memory_order_relaxed);
  return r;
}

void poner_a_cero() {
  for (auto& t : tiempos) t.store(0, std::memory_order_relaxed);
}

void sumar(Etapa e, std::chrono::steady_clock::duration d) {
  tiempos[static_cast<std::size_t>(e)].fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), std::memory_order_relaxed);
}

}  // namespace etapas

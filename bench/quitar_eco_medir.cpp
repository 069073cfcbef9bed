// Cost of the echo measurement: one 20 s window over 3,001 delays, and a
// whole track (at most eight windows whatever its length).
#include <benchmark/benchmark.h>

#include <random>

#include "grabacion/eco/medida.hpp"

namespace {

std::vector<float> ruido(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(g);
  return x;
}

void UnaVentana(benchmark::State& st) {
  auto sis = ruido(90000, 1), mic = ruido(90000, 2);
  for (auto _ : st) benchmark::DoNotOptimize(quitar_eco::medir_ventana(mic, sis, 2000));
}
BENCHMARK(UnaVentana)->Unit(benchmark::kMillisecond);

void PistaDeUnaHora(benchmark::State& st) {
  auto sis = ruido(3600 * 4000, 3), mic = ruido(3600 * 4000, 4);
  for (auto _ : st) {
    auto v = quitar_eco::ventanas(sis);
    benchmark::DoNotOptimize(quitar_eco::medir(mic, sis, v));
  }
}
BENCHMARK(PistaDeUnaHora)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

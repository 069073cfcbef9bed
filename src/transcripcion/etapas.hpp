// Time spent in each stage of transcribing takes, summed over the process.
// The pipeline benchmark reads it to show what the road around the
// recogniser costs; nothing else depends on it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace etapas {

enum class Etapa : std::size_t { Decodificar, Eco, Voz, Reconocer, Unir, Guardar };
inline constexpr std::size_t CUANTAS = 6;

std::string_view nombre(Etapa e);

// Nanoseconds spent so far in each stage.
std::array<std::int64_t, CUANTAS> sumas();
void poner_a_cero();
void sumar(Etapa e, std::chrono::steady_clock::duration d);

// Adds the time from its creation to its end to one stage.
class Medir {
 public:
  explicit Medir(Etapa e) : e_(e), desde_(std::chrono::steady_clock::now()) {}
  ~Medir() { sumar(e_, std::chrono::steady_clock::now() - desde_); }
  Medir(const Medir&) = delete;
  Medir& operator=(const Medir&) = delete;

 private:
  Etapa e_;
  std::chrono::steady_clock::time_point desde_;
};

}  // namespace etapas

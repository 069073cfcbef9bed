// A call track that came out sped up: short bursts of the other party's voice,
// each played several times too fast, separated by runs of exact digital
// silence. These two pure functions recognise and measure that shape; they
// change nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace llamada_acelerada {

inline constexpr std::size_t HUECO_MINIMO = 4001;  // silent samples that separate bursts
inline constexpr std::size_t TROZO_MAXIMO = 8000;
inline constexpr std::size_t CICLO_MAXIMO = 16000;
inline constexpr std::size_t CICLOS_MINIMOS = 20;

struct Trozo {
  std::size_t inicio = 0;
  std::size_t largo = 0;
  bool operator==(const Trozo&) const = default;
};

struct Trozos {
  std::vector<Trozo> trozos;
  std::size_t en_huecos = 0;  // samples inside the long silent runs
};

struct Patron {
  double factor = 0;       // how many times too fast
  std::size_t ciclos = 0;  // cycles that agreed with the median
  double relleno = 0;      // share of the samples in gaps
};

// The bursts between runs of more than 4000 exactly-zero samples.
Trozos trozos(std::span<const float> muestras);
// The pattern, or none.
std::optional<Patron> detectar(std::span<const float> muestras);

}  // namespace llamada_acelerada

// Signs that whisper.cpp invented a turn: text that repeats itself, a speed
// no one speaks at, low confidence, another writing system, subtitle credits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace asr {

struct Medida {
  std::string texto;
  double segundos = 0.0;
  float logprob = 0.0f;

  // "logprob {:.2} · {:.1} letras/s · compresión {:.2}"
  std::string cifras() const;
};

// Codes, ascending and without repeats:
//   0 another writing system (only when `con_escritura`), 1 repetition,
//   2 too fast, 3 too slow, 4 low confidence, 5 a stock phrase inside the text.
std::vector<std::uint8_t> sospechas(const Medida& m, bool con_escritura);

// Alphanumeric characters (any script) per second, over at least 0.01 s.
double letras_por_segundo(std::string_view texto, double segundos);

// Byte length over the length of its zlib stream (level 6); 0 for "".
double razon_de_compresion(std::string_view texto);

}  // namespace asr

// Per-word confidences of a turn, built from whisper.cpp's text tokens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace confianza {

// One text token of a segment (times in hundredths of a second).
struct Ficha {
  std::string texto;
  std::int64_t t0 = 0;
  float p = 0.0f;
  float plog = 0.0f;
};

// A word being assembled from tokens.
struct PalabraCruda {
  std::string texto;
  std::int64_t t = 0;
  float p = 1.0f;
};

// One word's confidence as stored with a turn: `p` in [0, 1] and `t`, its
// start in seconds from the start of its turn, both rounded to hundredths.
struct Palabra {
  double p = 0.0;
  double t = 0.0;
  bool operator==(const Palabra&) const = default;
};

void to_json(nlohmann::json& j, const Palabra& w);
void to_json(nlohmann::ordered_json& j, const Palabra& w);
// Throws nlohmann::json::type_error naming "struct Palabra" on a bad value.
void from_json(const nlohmann::json& j, Palabra& w);

// Closes the current word: appends it (when it has bytes) with the lowest
// probability of its tokens that carry a letter or digit (all its tokens when
// none does), then empties the byte buffer and the token list.
void cerrar(std::vector<PalabraCruda>& palabras, std::string& bytes, std::vector<std::size_t>& indices,
            const std::vector<Ficha>& fichas);

// Rounds to hundredths, halves away from zero.
double a_centesimas(double v);

}  // namespace confianza

// One turn of one track, the type the rest of the system passes around.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "biblioteca/confianza.hpp"

namespace asr {

struct Segment {
  std::string text;
  double start = 0.0;  // seconds on the untrimmed track
  double end = 0.0;
  std::optional<std::string> speaker;
  std::vector<confianza::Palabra> words;
  bool operator==(const Segment&) const = default;
};

}  // namespace asr

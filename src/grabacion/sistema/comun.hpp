// Small pieces the files of the system-audio client share: time between two
// instants, a number of a tool's line, the WAV header's size and fields, and
// the duration words of the meeting's notes.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/texto.hpp"
#include "grabacion/audio_del_sistema.hpp"

namespace system_audio {

inline constexpr std::size_t CABECERA_WAV = 44;

inline std::string con_formato(const char* fmt, double v) { return ::texto::formato(fmt, v); }

inline double segundos_entre(Instante desde, Instante hasta) {
  return hasta > desde ? std::chrono::duration<double>(hasta - desde).count() : 0.0;
}

inline std::string minutos_o_segundos(double s) {
  if (s >= 60) return std::to_string(std::llround(s / 60.0)) + " min";
  return std::to_string(std::llround(s)) + " s";
}

inline std::optional<double> numero(const nlohmann::json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A little-endian field of `n` bytes.
inline std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace system_audio

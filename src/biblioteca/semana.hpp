// The week's totals shown above the recording controls: meetings recorded,
// seconds of audio and words dictated from a moment the page chooses.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

namespace db {

struct Semana {
  std::int64_t reuniones = 0;
  double segundos = 0;
  std::int64_t palabras_dictadas = 0;
};
// Keys "reuniones", "segundos", "palabrasDictadas".
void to_json(nlohmann::ordered_json& j, const Semana& s);

// Everything from `desde` on (no upper bound); a recording in progress adds
// nothing.
Resultado<Semana> resumen_de_la_semana(sqlite3* c, std::int64_t desde);

}  // namespace db

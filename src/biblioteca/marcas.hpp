// Marks: moments of a meeting the user flagged while recording.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/resultado.hpp"

namespace db {

struct Mark {
  std::int64_t id = 0;
  double at_seconds = 0;
  std::string note;
  bool operator==(const Mark&) const = default;
};
// Keys "id", "atSeconds", "note".
void to_json(nlohmann::ordered_json& j, const Mark& m);

// The meeting's marks by time.
Resultado<std::vector<Mark>> marks_of(sqlite3* c, std::int64_t meeting_id);
Hecho save_marks(sqlite3* c, std::int64_t meeting_id, const std::vector<double>& segundos);
// Replaces all marks of the meeting with the list.
Hecho fijar_marcas(sqlite3* c, std::int64_t meeting_id, const std::vector<double>& segundos);

}  // namespace db

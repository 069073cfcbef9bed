// Settings rows (key/value text) and meeting summaries. Reading never fails
// (a row that cannot be read behaves as absent); writing fails with a fixed
// sentence. Callers hold Db's lock around each call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "biblioteca/digest.hpp"

namespace db {

// The value of a setting, or none when unset (or unreadable).
std::optional<std::string> get_setting(sqlite3* c, std::string_view clave);
// Inserts the setting or replaces its value.
Hecho set_setting(sqlite3* c, std::string_view clave, std::string_view valor);
// Removes the setting; removing an unset key succeeds.
Hecho delete_setting(sqlite3* c, std::string_view clave);

// The stored summary of a meeting, or none. A list column that does not read
// as its JSON array gives an empty list; elapsed seconds read back as 0.
std::optional<llm::Digest> get_digest(sqlite3* c, std::int64_t meeting_id);
// Stores the summary, replacing the meeting's previous one in place.
Hecho save_digest(sqlite3* c, std::int64_t meeting_id, const llm::Digest& d);

}  // namespace db

// Edits over all turns of one meeting: speaker names and whole-word
// replacement. Both are corrections (corrected columns plus the log).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace db {

using ListaDeHablantes = std::vector<std::pair<std::string, std::int64_t>>;

// Shown speaker names with their turn counts, most turns first.
Resultado<ListaDeHablantes> speakers_of(sqlite3* c, std::int64_t meeting_id);
// Gives every turn that shows `desde` the name `hacia` (trimmed); answers the count.
Resultado<std::int64_t> rename_speaker_en(sqlite3* c, std::int64_t meeting_id, std::string_view desde,
                                          std::string_view hacia);
// Replaces `desde` where it stands as a whole word (case-insensitive) by
// `hacia`; answers the number of turns changed.
Resultado<std::int64_t> replace_in_meeting_en(sqlite3* c, std::int64_t meeting_id, std::string_view desde,
                                              std::string_view hacia);

// The replacement on one text; `desde` and `hacia` already normalised and
// non-empty.
std::string reemplazar_palabra(std::string_view texto, std::string_view desde, std::string_view hacia);

}  // namespace db

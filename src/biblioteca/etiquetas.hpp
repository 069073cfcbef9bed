// Tags: short lower-case labels on recordings. One normal form, the same one
// the pages apply (web/shared/etiquetas.mjs); a tag exists only while some
// recording carries it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace db {

inline constexpr std::size_t LARGO_MAXIMO_DE_ETIQUETA = 32;

// Trim, drop every leading "#", join the words with "-", lower-case, keep 32
// characters, drop "-" at both ends; none when nothing is left.
std::optional<std::string> normalizar_etiqueta(std::string_view texto);

// The recording's tag names, by name.
Resultado<std::vector<std::string>> tags_of(sqlite3* c, std::int64_t meeting_id);
// Deletes the tags no recording carries; answers how many.
Resultado<std::int64_t> purgar_etiquetas_huerfanas(sqlite3* c);
// Replaces the recording's tags with the normal forms of `nombres` (first
// occurrence kept) and answers the tags as stored.
Resultado<std::vector<std::string>> fijar_etiquetas(sqlite3* c, std::int64_t meeting_id,
                                                    const std::vector<std::string>& nombres);

}  // namespace db

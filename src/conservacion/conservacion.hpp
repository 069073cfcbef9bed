// Audio retention: after how many days recorded audio is deleted.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace conservacion {

// The days of a stored "borrarAudioTrasDias" text: an unsigned 32-bit decimal
// (one optional leading "+") that is exactly 30, 90 or 365; nothing (retention
// off) for any other value or text.
std::optional<std::uint32_t> plazo_de(std::string_view texto);
// The same, read from the setting. The caller holds Db's lock.
std::optional<std::uint32_t> plazo(sqlite3* c);

}  // namespace conservacion

/*
 * Reads the stored retention setting as a number of days, with a missing setting and an unaccepted
 * text giving the same empty answer.
 */
#include "conservacion/conservacion.hpp"

#include <string>

#include "db/ajustes.hpp"

namespace conservacion {

std::optional<std::uint32_t> plazo_de(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    // Tested after each digit, so n fits in 32 bits before the next multiplication and a long text
    // cannot overflow it.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  if (n == 30 || n == 90 || n == 365) return static_cast<std::uint32_t>(n);
  return std::nullopt;
}

std::optional<std::uint32_t> plazo(sqlite3* c) {
  auto v = db::get_setting(c, "borrarAudioTrasDias");
  if (!v) return std::nullopt;
  return plazo_de(*v);
}

}  // namespace conservacion

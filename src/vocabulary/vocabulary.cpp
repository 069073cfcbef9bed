/*
 * Cuts a recogniser prompt at its last lead-in, so earlier copies of it are dropped.
 */
#include "vocabulary/vocabulary.hpp"

namespace vocabulary {

std::optional<std::string> solo_los_terminos(std::string_view prompt) {
  auto i = prompt.rfind(ENTRADA_DE_TERMINOS);
  if (i == std::string_view::npos) return std::nullopt;
  return std::string(prompt.substr(i));
}

}  // namespace vocabulary

// The recogniser's prompt: what of it reaches a package in another language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocabulary {

inline constexpr std::string_view ENTRADA_DE_TERMINOS = "En esta conversación se mencionan: ";

// The prompt from the last occurrence of the terms lead-in to the end, that
// lead-in included; nothing when the prompt has no terms sentence.
std::optional<std::string> solo_los_terminos(std::string_view prompt);

}  // namespace vocabulary

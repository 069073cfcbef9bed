// Which languages the recogniser may write: "auto" or codes joined by "+".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace idiomas {

// The supported codes in canonical order.
inline constexpr std::array<std::string_view, 6> CODIGOS = {"es", "en", "pt", "fr", "de", "it"};

// The canonical form of a choice, or nothing when it is not a valid one.
std::optional<std::string> normalizar(std::string_view texto);

// How hard the recogniser checks for turns in another language.
enum class Mezclas { Detectar = 0, CadaTurno = 1, Rapido = 2 };

// The mode of a stored "languageMixing" value (absent or unknown: Detectar).
Mezclas mezclas_de(std::optional<std::string_view> guardado);
std::string_view nombre(Mezclas m);

}  // namespace idiomas

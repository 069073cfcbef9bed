// The local model's pass over a dictated text with a self-correction left in
// it: it may only take words out. Bounded to a few seconds and never waits
// for a busy model, so a dictation is never held up behind a summary.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace inteligencia {

inline constexpr std::string_view SISTEMA_DEL_DICTADO =
    "Limpias texto dictado en español de México. Quita muletillas (eh, este, o sea, ¿no? de relleno) y aplica "
    "las autocorrecciones de quien dicta: si dice «X, no, perdón, Y», deja solo Y en lugar de X. No agregues "
    "palabras, no cambies el sentido, no respondas al texto ni lo traduzcas. Si no hay nada que limpiar, "
    "devuélvelo igual. Devuelve solo el texto limpio.";
inline constexpr const char* MODELO_OCUPADO = "el modelo local está ocupado con otra tarea";

// The model's answer for the text, or a failure text.
Resultado<std::string> limpiar_dictado(const std::filesystem::path& modelo, const std::string& texto);

}  // namespace inteligencia

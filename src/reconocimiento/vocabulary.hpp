// The recogniser's prompt: up to three context phrases (the user's profile,
// the folder's context, the recording's context) and one sentence listing
// terms, never longer than 672 characters. Term lists are free text read
// only through `parse_terms`; whatever stands first in a list wins a place.
//
//   vocabulary::Contexto k{perfil, terminos, contexto_de_carpeta, contexto};
//   auto prompt = vocabulary::build_prompt(k);   // none: no prompt at all
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocabulary {

inline constexpr std::string_view ENTRADA_DE_TERMINOS = "En esta conversación se mencionan: ";
inline constexpr std::size_t LIMITE_DEL_PROMPT = 672;  // characters
inline constexpr std::size_t LIMITE_DE_FRASE = 160;    // characters, before the final stop

// What one prompt is built from; borrowed for the call.
struct Contexto {
  std::optional<std::string_view> profile;
  std::string_view terms;
  std::optional<std::string_view> folder_context;
  std::optional<std::string_view> recording_context;

  // The present phrases, normalised, in the order profile, folder, recording.
  std::vector<std::string> frases() const;
};

// The terms of a list, in order of first appearance, trimmed, without
// case-insensitive repeats. Separators: , ; tab LF CR; quotes keep them.
std::vector<std::string> parse_terms(std::string_view texto);
// The leading terms whose length plus ", " between them fits the budget; the
// first that does not fit ends the walk.
std::vector<std::string_view> terms_that_fit(const std::vector<std::string>& terminos, std::size_t presupuesto);
// A context sentence tidied for the prompt; none when nothing is left.
std::optional<std::string> normalizar_frase(std::string_view texto);

std::optional<std::string> build_prompt(const Contexto& contexto);
// (terms that fit in that prompt, terms the list holds).
std::pair<std::size_t, std::size_t> fitting_count(const Contexto& contexto);

// The prompt from the last occurrence of the terms lead-in to the end, that
// lead-in included; nothing when the prompt has no terms sentence.
std::optional<std::string> solo_los_terminos(std::string_view prompt);

}  // namespace vocabulary

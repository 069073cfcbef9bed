// What the transcript polish rests on: the words of a turn the recogniser
// itself heard with doubt, the stretch of a turn that sounds like one of the
// user's names or terms, which turns deserve a review at all, and the sound
// key and word forms those comparisons use. Pure functions over texts.
//
//   auto terminos = inteligencia::terminos_de_la_lista(contextos);
//   auto d = inteligencia::dudas(turno, terminos);   // none: cannot be told
//   auto p = inteligencia::fragmento_parecido("la señora Vas Ques", "Vázquez", 6);  // "Vas Ques"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "biblioteca/confianza.hpp"
#include "inteligencia/resumen.hpp"

namespace inteligencia {

// One turn as the polish sees it; its position in the list is its number.
struct TurnoParaPulir {
  std::string texto;                                        // the shown text
  std::optional<std::string> hablante;
  std::optional<std::vector<confianza::Palabra>> confianzas;  // none once corrected
  std::int64_t id = 0;
};

// Transcripts up to this many bytes are reviewed whole.
inline constexpr std::size_t REVISION_COMPLETA = 30000;

// The sound key: the comparison form's letters and digits, "v" as "b" and
// "z" as "s" ("Vázquez" → "basques").
std::string como_suena(std::string_view texto);
// The comparison form split at everything but letters and digits.
std::vector<std::string> escrito(std::string_view texto);
// The comparison form's words of 3 characters or more.
std::vector<std::string> palabras(std::string_view texto);

// The user's names and terms: the vocabulary's pieces (split at line feeds
// and commas), then the speakers, each kept when its sound key has at least
// 5 characters.
std::vector<std::string> terminos_de_la_lista(const Contextos& k);

// The stretch of `texto` (one to words-of-term + 1 runs of letters and
// digits) whose sound key is nearest the term's, within the term's key
// length / divisor (at least 1); none when the term is already written there.
std::optional<std::string_view> fragmento_parecido(std::string_view texto, std::string_view termino, unsigned divisor);

// The turn's doubtful stretches (low confidence, sounding like a term, in
// another script), slices of `t.texto`; none when its confidences do not
// match its words.
std::optional<std::vector<std::string_view>> dudas(const TurnoParaPulir& t, const std::vector<std::string>& terminos);

// One flag per turn: every turn of a short transcript, else the turns with
// doubts or whose doubts cannot be told.
std::vector<bool> por_revisar(const std::vector<TurnoParaPulir>& turnos, const Contextos& k);

}  // namespace inteligencia

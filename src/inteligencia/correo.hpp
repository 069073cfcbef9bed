// The follow-up e-mail of a meeting: the local model writes the subject and
// body that whoever recorded it sends to the others. Nothing of the e-mail is
// kept; a summary made on the way for a long transcript is stored as the
// meeting's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "biblioteca/digest.hpp"

class Estados;

namespace inteligencia {

struct Correo {
  std::string asunto;
  std::string cuerpo;
};
// {"asunto","cuerpo"} in this order.
nlohmann::ordered_json a_json(const Correo& c);

extern const char* const SISTEMA_DEL_CORREO;
// Past this many bytes the transcript is not sent whole.
inline constexpr std::size_t TRANSCRIPCION_DEL_CORREO = 18000;

// The user text before the context: the transcript and/or the summary.
std::string usuario_del_correo(const std::string& transcripcion, const std::optional<llm::Digest>& resumen);

// The model's reply read strictly; the error is the parse error's text.
Resultado<Correo> leer_correo(std::string_view texto);

// The whole command; the error is already the user's message.
Resultado<Correo> follow_up_email(Estados& estados, std::int64_t id);

}  // namespace inteligencia

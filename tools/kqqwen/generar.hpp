// Answering one request with a GGUF model: load it, build the conversation
// with the model's own chat template, check it fits the context, sample the
// answer (under a JSON grammar when asked) and return its text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "pedido.hpp"

namespace kqqwen {

// What went wrong, as the text the reply carries, and the exit status.
struct Fallo {
  std::string texto;
  int codigo = 1;
};

// Exit statuses: 0 answered, 1 the model could not answer (missing or
// unreadable file, input too long, a failure while generating), 2 the
// request itself was unreadable.
constexpr int SALIDA_BIEN = 0;
constexpr int SALIDA_FALLO = 1;
constexpr int SALIDA_PEDIDO_INVALIDO = 2;

// The reply's text when generating fails half-way (also for a fault the
// library throws).
inline constexpr const char* FALLO_AL_GENERAR = "el modelo local falló al generar la respuesta";

// One progress line (without its line feed). Progress lines never start
// with "{" and never carry the request's or the answer's text.
using Avisar = std::function<void(std::string_view)>;

Resultado<std::string, Fallo> responder(const Pedido& pedido, const Avisar& avisar);

}  // namespace kqqwen

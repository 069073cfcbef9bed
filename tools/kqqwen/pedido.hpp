// The runner's request and reply. The request is one JSON object read whole
// from standard input; the reply is one compact JSON object on the last line
// of standard output. Both forms are what the app's client writes and reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace kqqwen {

struct Pedido {
  std::string modelo;               // path of the GGUF file
  std::string sistema;              // system prompt
  std::string usuario;              // user part
  std::uint64_t max_tokens = 0;     // most tokens the answer may have
  double temperatura = 0;           // 0 = always the likeliest token
  bool json = false;                // the answer must be one JSON object
  std::uint32_t contexto_maximo = 0;  // context window in tokens
};

// Reads the request: one object with every key of the right type (unknown
// keys are ignored, a repeated key or text after the object is refused).
// The error names the first fault.
Resultado<Pedido> leer_pedido(std::string_view texto);

// The reply line, without its line feed. Bytes of the model's text that are
// not valid UTF-8 (a multi-byte character cut at the token limit) become
// U+FFFD, so the line is always valid JSON.
std::string respuesta_bien(const std::string& texto);
std::string respuesta_error(const std::string& error);

}  // namespace kqqwen

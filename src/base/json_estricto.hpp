// The one strict JSON reader of the application, for records read from disk
// or from helper tools. nlohmann's own parser silently keeps the last of two
// equal keys and a record that carries a repeated key is ambiguous, so this
// reader refuses it; text after the value is refused too.
//
//   auto j = json_estricto::leer(texto);           // a value or an error text
//   json_estricto::Campos c(j.valor(), "struct EnCurso");
//   auto prompt = c.texto_o_nulo("prompt");        // missing → null
//   auto lista  = c.requerido("preparados");       // missing → "missing field `preparados`"
//
// Error texts keep one wording for each kind of fault, which is what the
// error table matches on:
//   syntax            "expected value at line L column C"
//   cut short         "EOF while parsing a value at line L column C"
//   trailing text     "trailing characters at line L column C"
//   repeated key      "duplicate field `k`"
//   missing key       "missing field `k`"
//   wrong type        "invalid type: <found>, expected <what>"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

namespace json_estricto {

using json = nlohmann::json;

// Parses exactly one JSON value filling the whole text (white space around it
// allowed). Every object at any depth must have distinct keys.
Resultado<json> leer(std::string_view texto);

// How a value is named in a type error: "null", "boolean `true`",
// "integer `3`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string descripcion(const json& valor);

// "invalid type: <descripcion(valor)>, expected <esperado>".
std::string tipo_invalido(const json& valor, std::string_view esperado);

// The fields of one object read as a record named `estructura` (for example
// "struct EnCurso"). Unknown keys are ignored.
class Campos {
 public:
  Campos(const json& objeto, std::string estructura) : o_(objeto), estructura_(std::move(estructura)) {}

  // The value is an object at all; otherwise the type error naming the record.
  Hecho es_objeto() const;

  // A key that must be present (any type).
  Resultado<const json*> requerido(std::string_view clave) const;
  Resultado<std::string> texto(std::string_view clave) const;
  Resultado<std::int64_t> entero(std::string_view clave) const;
  Resultado<double> numero(std::string_view clave) const;
  // Missing or null → none.
  Resultado<std::optional<std::string>> texto_o_nulo(std::string_view clave) const;

 private:
  const json& o_;
  std::string estructura_;
};

}  // namespace json_estricto

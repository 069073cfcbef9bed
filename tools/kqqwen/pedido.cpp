/*
 * Turns request text into a Pedido and an answer or an error into one line of JSON. leer_pedido
 * parses the whole text, checks that the root is an object, then takes the keys in a fixed order
 * and returns at the first failure, so that order decides which fault is reported. Both reply
 * functions share a shape: "ok" tells the reader whether "texto" or "error" follows.
 */
#include "pedido.hpp"

#include <cmath>
#include <limits>

#include "base/json_estricto.hpp"

namespace kqqwen {

namespace {

using json = json_estricto::json;

// Both bounds are inclusive, and `esperado` ends the message for a wrong type as well as for a
// value out of range.
Resultado<std::uint64_t> sin_signo(const json_estricto::Campos& c, std::string_view clave,
                                   std::uint64_t minimo, std::uint64_t maximo, std::string_view esperado) {
  auto v = c.requerido(clave);
  if (!v) return error(v.error());
  const json& j = *v.valor();
  if (!j.is_number_integer()) return error(json_estricto::tipo_invalido(j, esperado));
  // The sign is checked before the unsigned read, which would turn -1 into 18446744073709551615, a
  // value the range of "maxTokens" accepts.
  if (!j.is_number_unsigned() && j.get<std::int64_t>() < 0)
    return error("invalid value: " + json_estricto::descripcion(j) + ", expected " + std::string(esperado));
  const auto n = j.get<std::uint64_t>();
  if (n < minimo || n > maximo)
    return error("invalid value: " + json_estricto::descripcion(j) + ", expected " + std::string(esperado));
  return n;
}

}  // namespace

Resultado<Pedido> leer_pedido(std::string_view texto) {
  auto leido = json_estricto::leer(texto);
  if (!leido) return error(leido.error());
  const json& raiz = leido.valor();
  json_estricto::Campos c(raiz, "struct Pedido");
  if (auto h = c.es_objeto(); !h) return error(h.error());

  Pedido p;
  auto modelo = c.texto("modelo");
  if (!modelo) return error(modelo.error());
  p.modelo = std::move(modelo.valor());
  auto sistema = c.texto("sistema");
  if (!sistema) return error(sistema.error());
  p.sistema = std::move(sistema.valor());
  auto usuario = c.texto("usuario");
  if (!usuario) return error(usuario.error());
  p.usuario = std::move(usuario.valor());

  auto max_tokens = sin_signo(c, "maxTokens", 0, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!max_tokens) return error(max_tokens.error());
  p.max_tokens = max_tokens.valor();

  auto temperatura = c.numero("temperatura");
  if (!temperatura) return error(temperatura.error());
  if (!std::isfinite(temperatura.valor()) || temperatura.valor() < 0)
    return error("invalid value: " + json_estricto::descripcion(*c.requerido("temperatura").valor()) +
                 ", expected a temperature of zero or more");
  p.temperatura = temperatura.valor();

  auto j = c.requerido("json");
  if (!j) return error(j.error());
  if (!j.valor()->is_boolean()) return error(json_estricto::tipo_invalido(*j.valor(), "a boolean"));
  p.json = j.valor()->get<bool>();

  // The upper bound makes the narrowing cast below lossless: 4294967295 passes, 4294967296 and 0
  // are refused.
  auto contexto = sin_signo(c, "contextoMaximo", 1, std::numeric_limits<std::uint32_t>::max(),
                            "a context of at least one token");
  if (!contexto) return error(contexto.error());
  p.contexto_maximo = static_cast<std::uint32_t>(contexto.valor());
  return p;
}

std::string respuesta_bien(const std::string& texto) {
  json r = json::object();
  r["ok"] = true;
  r["texto"] = texto;
  // Indent -1 keeps the object on one line, line feeds in the text being escaped; the default
  // error handler would throw on invalid UTF-8.
  return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string respuesta_error(const std::string& error) {
  json r = json::object();
  r["ok"] = false;
  r["error"] = error;
  return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kqqwen

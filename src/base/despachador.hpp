// The command dispatcher: every call from a page enters here, is matched by its
// exact name, has its arguments decoded and checked against the command table,
// runs its body (on the calling thread or as an asynchronous task) and answers
// one JSON value or one user-facing error text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/comandos.hpp"

namespace lib {

// Replies keep the key order their records are built in: pages and peers
// read the documented order, so no reply goes through a sorted object.
using json = nlohmann::ordered_json;

// A per-call progress channel: the body sends one JSON record per step.
class Canal {
 public:
  Canal() = default;
  explicit Canal(std::function<void(const json&)> enviar) : enviar_(std::move(enviar)) {}
  void enviar(const json& mensaje) const {
    if (enviar_) enviar_(mensaje);
  }

 private:
  std::function<void(const json&)> enviar_;
};

// The outcome of one call as it travels back to the page.
struct Respuesta {
  bool ok = false;
  json valor;         // the reply when ok
  std::string error;  // the error text otherwise
};

struct Llamada {
  std::string comando;
  json args;            // an object; anything else counts as empty
  std::string ventana;  // label of the calling window
  // One-shot reply slot. The desktop layer moves the answer to its own thread.
  std::function<void(Respuesta)> responder;
  // Sends a message on the page's channel of the given id.
  std::function<void(std::int64_t id, const json&)> al_canal;
};

// The decoded arguments a body reads. Decoding has already checked presence
// and types, so accessors only read.
class Argumentos {
 public:
  Argumentos(const json& args, const Llamada& llamada) : a_(args), llamada_(llamada) {}

  std::int64_t entero(std::string_view k) const { return a_.at(std::string(k)).get<std::int64_t>(); }
  std::optional<std::int64_t> entero_opt(std::string_view k) const { return opt<std::int64_t>(k); }
  std::uint32_t natural(std::string_view k) const { return a_.at(std::string(k)).get<std::uint32_t>(); }
  std::optional<std::uint32_t> natural_opt(std::string_view k) const { return opt<std::uint32_t>(k); }
  double numero(std::string_view k) const { return a_.at(std::string(k)).get<double>(); }
  std::optional<double> numero_opt(std::string_view k) const { return opt<double>(k); }
  bool booleano(std::string_view k) const { return a_.at(std::string(k)).get<bool>(); }
  std::optional<bool> booleano_opt(std::string_view k) const { return opt<bool>(k); }
  std::string texto(std::string_view k) const { return a_.at(std::string(k)).get<std::string>(); }
  std::optional<std::string> texto_opt(std::string_view k) const { return opt<std::string>(k); }
  std::vector<std::int64_t> enteros(std::string_view k) const {
    return a_.at(std::string(k)).get<std::vector<std::int64_t>>();
  }
  std::vector<std::string> textos(std::string_view k) const {
    return a_.at(std::string(k)).get<std::vector<std::string>>();
  }
  const json& registro(std::string_view k) const { return a_.at(std::string(k)); }
  // A rectangle (Tipo::Anclaje) as x, y, w, h, from either of its forms.
  std::array<double, 4> rectangulo(std::string_view k) const;
  Canal canal(std::string_view k) const;
  bool tiene(std::string_view k) const {
    auto it = a_.find(std::string(k));
    return it != a_.end() && !it->is_null();
  }

 private:
  template <class T>
  std::optional<T> opt(std::string_view k) const {
    auto it = a_.find(std::string(k));
    if (it == a_.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
  }
  const json& a_;
  const Llamada& llamada_;
};

// What a body sees: the shared states, its arguments and the calling window.
struct Contexto {
  Estados& estados;
  const Argumentos& args;
  const std::string& ventana;
};

using Salida = Resultado<json, fallos::Fallo>;
using Cuerpo = std::function<Salida(Contexto&)>;

// A body's failure from an internal text (humanised on the way).
inline Salida falla(std::string_view texto) { return error_de(fallos::Fallo(texto)); }

// A record's reply: records build their JSON in their documented key order.
template <class T>
json a_json(const T& v) {
  return json(v);
}

// A page's message as JSON text, with every unpaired UTF-16 surrogate escape
// ("\ud800" alone) turned into "\u0000": such a text still parses, so its
// call can be answered, and the dispatcher refuses the argument that holds it
// as it refuses a NUL.
std::string sin_sustitutos_sueltos(std::string_view texto);

// The texts the dispatcher answers itself (never passed through humanizar).
std::string texto_no_encontrado(std::string_view comando);
std::string texto_no_disponible(std::string_view comando);

class Despachador {
 public:
  explicit Despachador(Estados& estados) : estados_(estados) {}

  // Gives a command of the table its body. A command without one answers
  // that it is not available yet.
  void registrar(std::string_view nombre, Cuerpo cuerpo);
  bool tiene_cuerpo(std::string_view nombre) const;

  // Work that follows every command's body, whatever it answered, before the
  // answer leaves (the library settles what the command wrote, so that what
  // a page was told is saved is in the file). Registered with the bodies,
  // before any call; it must not throw.
  void tras_cada_comando(std::function<void(Estados&)> epilogo);

  // Handles one call; false when the name is not in the table (the caller
  // rejects it with the not-found text and nothing runs).
  bool despachar(Llamada llamada);

  // Decodes and checks the arguments of a call; the error text names the key
  // and the command.
  static std::optional<std::string> validar(const comandos::Firma& firma, const json& args);

 private:
  Respuesta ejecutar(const comandos::Firma& firma, const Llamada& llamada) const;
  Respuesta ejecutar_cuerpo(const Cuerpo& cuerpo, const comandos::Firma& firma, const Llamada& llamada,
                            const json& args) const;
  Estados& estados_;
  std::map<std::string, Cuerpo, std::less<>> cuerpos_;
  std::vector<std::function<void(Estados&)>> epilogos_;
};

}  // namespace lib

/*
 * Carries a page's call from its name and JSON arguments to a registered body and back to an
 * answer. despachar finds the command's row, then runs ejecutar at once or on one of the task
 * lanes; ejecutar validates, runs the body and then the epilogues. Bodies read their arguments
 * through Argumentos, which relies on validar having checked them first. The body map and the
 * epilogue list are read without a lock from several threads, so both must be filled before calls
 * are dispatched.
 */
#include "base/despachador.hpp"

#include <cmath>
#include <limits>

#include "base/registro.hpp"
#include "base/tareas.hpp"

namespace lib {

using comandos::Tipo;

// Gives an empty channel when the key is absent, "__canal" is not an integer or the call has no
// sender. For {"__canal": 5}, each message goes out as al_canal(5, message).
Canal Argumentos::canal(std::string_view k) const {
  auto it = a_.find(std::string(k));
  if (it == a_.end() || !it->is_object()) return Canal();
  auto id = it->find("__canal");
  if (id == it->end() || !id->is_number_integer() || !llamada_.al_canal) return Canal();
  const std::int64_t n = id->get<std::int64_t>();
  // Copied into the closure, so the channel does not refer back to the call's own sender.
  auto enviar = llamada_.al_canal;
  return Canal([enviar, n](const json& m) { enviar(n, m); });
}

// Indexes without checking size or kind; problema_del_anclaje has to have accepted the value
// before.
std::array<double, 4> Argumentos::rectangulo(std::string_view k) const {
  const json& v = a_.at(std::string(k));
  if (v.is_array()) return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
  return {v.at("x").get<double>(), v.at("y").get<double>(), v.at("w").get<double>(), v.at("h").get<double>()};
}

std::string texto_no_encontrado(std::string_view comando) {
  return "el comando «" + std::string(comando) + "» no existe";
}

std::string texto_no_disponible(std::string_view comando) {
  return "«" + std::string(comando) + "» todavía no está disponible en esta versión de Nuvaro";
}

namespace {

// Reads four hexadecimal digits at `i`: "00e1" gives 225. The result is -1 for a short or
// malformed group, which neither alta nor baja accepts.
int hex4(std::string_view t, std::size_t i) {
  if (i + 4 > t.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = t[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool alta(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool baja(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Whether a value holds a text with a NUL anywhere (a lone surrogate arrives
// as one, see sin_sustitutos_sueltos).
bool lleva_nulo(const json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (v.is_array() || v.is_object()) {
    for (const auto& e : v)
      if (lleva_nulo(e)) return true;
  }
  return false;
}

}  // namespace

// Works on the raw JSON text, before it is parsed. Half of a surrogate pair becomes an escaped
// NUL, which lleva_nulo later finds, so the call gets a clear refusal for that argument. Text
// outside strings is copied untouched.
std::string sin_sustitutos_sueltos(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool en_texto = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (!en_texto) {
      if (c == '"') en_texto = true;
      out += c;
      continue;
    }
    if (c == '"') {
      en_texto = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= t.size()) {
      out += c;
      continue;
    }
    // Both characters are taken together, so an escaped quote does not end the string, and the
    // second backslash of an escaped pair does not start an escape of its own.
    if (t[i + 1] != 'u') {
      out.append(t, i, 2);
      ++i;
      continue;
    }
    const int v = hex4(t, i + 2);
    // Twelve characters make a pair, two escapes of six; the length test comes first so that the
    // reads after it stay inside the text.
    if (v >= 0 && alta(v) && i + 12 <= t.size() && t[i + 6] == '\\' && t[i + 7] == 'u' && baja(hex4(t, i + 8))) {
      out.append(t, i, 12);  // a whole pair
      i += 11;
    } else if (v >= 0 && (alta(v) || baja(v))) {
      out += "\\u0000";
      i += 5;
    } else {
      // An ordinary or malformed escape: its digits follow as plain characters, and the parser
      // judges them.
      out.append(t, i, 2);
      ++i;
    }
  }
  return out;
}

namespace {

bool es_del_tipo(const json& v, Tipo t) {
  switch (t) {
    case Tipo::Entero:
      // A parsed integer above the signed 64-bit maximum is held as unsigned, and reading it as
      // signed would wrap to a negative number.
      return v.is_number_integer() &&
             (v.is_number_unsigned() ? v.get<std::uint64_t>() <=
                                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                     : true);
    case Tipo::Natural:
      if (!v.is_number_integer()) return false;
      if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
      return v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    case Tipo::Numero: return v.is_number();
    case Tipo::Booleano: return v.is_boolean();
    case Tipo::Texto: return v.is_string();
    case Tipo::ListaDeEnteros:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!es_del_tipo(e, Tipo::Entero)) return false;
      return true;
    case Tipo::ListaDeTextos:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case Tipo::ListaDeRegistros:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_object()) return false;
      return true;
    case Tipo::Registro: return v.is_object();
    case Tipo::Anclaje: return v.is_object() || v.is_array();
    case Tipo::Canal: return v.is_object() && v.contains("__canal");
  }
  return false;
}

// Invalid UTF-8 is replaced, because the default handling would throw while the error message is
// being built.
std::string mostrar(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

bool es_numero_finito(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// What is wrong with a rectangle of the right outer kind (an object or a
// list): the four numbers, each present and finite; other keys are ignored.
std::optional<std::string> problema_del_anclaje(const json& v) {
  if (v.is_array()) {
    if (v.size() != 4)
      return "struct Anclaje lleva cuatro números [x, y, w, h], llegaron " + std::to_string(v.size()) + " elementos";
    for (std::size_t i = 0; i < 4; ++i)
      if (!es_numero_finito(v[i]))
        return "el elemento [" + std::to_string(i) + "] de struct Anclaje debe ser un número, llegó " + mostrar(v[i]);
    return std::nullopt;
  }
  for (const char* k : {"x", "y", "w", "h"}) {
    auto it = v.find(k);
    if (it == v.end()) return std::string("falta la clave «") + k + "» de struct Anclaje";
    if (!es_numero_finito(*it))
      return std::string("«") + k + "» de struct Anclaje debe ser un número, llegó " + mostrar(*it);
  }
  return std::nullopt;
}

// Static because a reference to it is returned. Arguments that are not an object count as none, so
// a command without required parameters still runs.
const json& vacio() {
  static const json o = json::object();
  return o;
}

}  // namespace

// Stops at the first problem in the row's order; keys the row does not name are ignored.
std::optional<std::string> Despachador::validar(const comandos::Firma& firma, const json& args) {
  const json& a = args.is_object() ? args : vacio();
  for (const auto& p : firma.parametros) {
    const std::string clave(p.clave);
    auto it = a.find(clave);
    // An explicit null is the same as a missing key: fine for an optional parameter, "falta la
    // clave requerida" for the others.
    const bool ausente = it == a.end() || it->is_null();
    auto no_valido = [&](const std::string& que) {
      return "argumento no válido «" + clave + "» del comando «" + std::string(firma.nombre) + "»: " + que;
    };
    if (ausente) {
      if (p.opcional) continue;
      return no_valido("falta la clave requerida «" + clave + "»");
    }
    if (!es_del_tipo(*it, p.tipo)) {
      return no_valido("se esperaba " + std::string(comandos::nombre_de_tipo(p.tipo)) + ", llegó " + mostrar(*it));
    }
    if (p.tipo == Tipo::Anclaje) {
      if (auto e = problema_del_anclaje(*it)) return no_valido(*e);
    }
    // Reaches into lists and objects too, so a bad text inside "cambios" refuses the call.
    if (p.tipo != Tipo::Canal && lleva_nulo(*it)) {
      return no_valido("el texto lleva un carácter que no es válido (un nulo o medio carácter)");
    }
  }
  return std::nullopt;
}

// A second registration under the same name replaces the first.
void Despachador::registrar(std::string_view nombre, Cuerpo cuerpo) {
  cuerpos_[std::string(nombre)] = std::move(cuerpo);
}

bool Despachador::tiene_cuerpo(std::string_view nombre) const {
  return cuerpos_.find(nombre) != cuerpos_.end();
}

void Despachador::tras_cada_comando(std::function<void(Estados&)> epilogo) {
  epilogos_.push_back(std::move(epilogo));
}

// Epilogues run whether the body succeeded or failed, but not when validation fails or no body
// exists. They finish before the answer is delivered, so a slow one delays it.
Respuesta Despachador::ejecutar(const comandos::Firma& firma, const Llamada& llamada) const {
  const json& args = llamada.args.is_object() ? llamada.args : vacio();
  if (auto e = validar(firma, args)) return {false, nullptr, *e};
  auto it = cuerpos_.find(firma.nombre);
  if (it == cuerpos_.end()) {
    return {false, nullptr, fallos::Fallo(texto_no_disponible(firma.nombre)).mensaje()};
  }
  Respuesta r = ejecutar_cuerpo(it->second, firma, llamada, args);
  for (const auto& epilogo : epilogos_) {
    // Each epilogue has its own guard: one that throws is logged, the rest still run and the
    // answer stands.
    try {
      epilogo(estados_);
    } catch (...) {
      registro::escribir("[pánico] " + tareas::texto_de_panico(firma.nombre, std::current_exception()));
    }
  }
  return r;
}

Respuesta Despachador::ejecutar_cuerpo(const Cuerpo& cuerpo, const comandos::Firma& firma, const Llamada& llamada,
                                       const json& args) const {
  // These live on the stack and refer to the call, so a body must not keep the context for later
  // work.
  Argumentos a(args, llamada);
  Contexto ctx{estados_, a, llamada.ventana};
  try {
    Salida s = cuerpo(ctx);
    if (s.ok()) return {true, std::move(s.valor()), {}};
    return {false, nullptr, s.error().mensaje()};
  } catch (const EstadoNoRegistrado& e) {
    return {false, nullptr,
            "el comando «" + std::string(firma.nombre) + "» necesita un estado que no está registrado (" +
                e.what() + ")"};
  } catch (...) {
    const std::string t = tareas::texto_de_panico(firma.nombre, std::current_exception());
    registro::escribir("[pánico] " + t);
    return {false, nullptr, fallos::Fallo(t).mensaje()};
  }
}

// True means the command exists and was run or queued, not that it succeeded; failures travel in
// the Respuesta. Synchronous commands answer on this thread before the return, the others from
// their lane.
bool Despachador::despachar(Llamada llamada) {
  const comandos::Firma* firma = comandos::buscar(llamada.comando);
  if (!firma) return false;
  if (firma->modo == comandos::Modo::Sync) {
    Respuesta r = ejecutar(*firma, llamada);
    if (llamada.responder) llamada.responder(std::move(r));
    return true;
  }
  auto& pool = firma->modo == comandos::Modo::Grabacion ? tareas::grabacion()
               : firma->modo == comandos::Modo::Larga   ? tareas::largas()
                                                        : tareas::asincronas();
  // The call is moved into the task because the parameter ends with this function. `firma` points
  // into the static table, but `this` is a bare pointer: the dispatcher must outlive its queued
  // tasks.
  pool.lanzar([this, firma, llamada = std::move(llamada)]() {
    Respuesta r = ejecutar(*firma, llamada);
    if (llamada.responder) llamada.responder(std::move(r));
  });
  return true;
}

}  // namespace lib

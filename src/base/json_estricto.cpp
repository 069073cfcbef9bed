/*
 * Parses JSON text strictly and reads typed fields from the result, reporting failures as texts.
 * leer feeds the text to Lector, which builds the value from the parser's events and stops at a
 * repeated key or a syntax error, leaving the reason in error_. Campos then takes fields from a
 * value: its getters check that it is an object, that the key is there when required, and that the
 * type fits, in that order.
 */
#include "base/json_estricto.hpp"

#include <set>
#include <vector>

namespace json_estricto {

namespace {

// Line and column (both 1-based) of the byte before `posicion` in `texto`.
std::string lugar(std::string_view texto, std::size_t posicion) {
  std::size_t linea = 1, columna = 0;
  const std::size_t fin = std::min(posicion, texto.size());
  for (std::size_t i = 0; i < fin; ++i) {
    if (texto[i] == '\n') {
      ++linea;
      columna = 0;
    } else {
      ++columna;
    }
  }
  return "at line " + std::to_string(linea) + " column " + std::to_string(columna);
}

// Builds the value like nlohmann's own DOM builder, remembering the keys of
// each open object so that a repeated one stops the parse.
class Lector : public nlohmann::json_sax<json> {
 public:
  explicit Lector(std::string_view texto) : texto_(texto) {}

  bool null() override { return poner(json(nullptr)); }
  bool boolean(bool v) override { return poner(json(v)); }
  bool number_integer(number_integer_t v) override { return poner(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return poner(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return poner(json(v)); }
  bool string(string_t& v) override { return poner(json(std::move(v))); }
  bool binary(binary_t& v) override { return poner(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    json* nuevo = colocar(json::object());
    // The pointer stays good while the child is open: its parent receives nothing more until the
    // child closes, so the storage doesn't move.
    pila_.push_back({nuevo, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    auto& marco = pila_.back();
    // Keys are compared after their escapes are decoded and per open object, so {"a":{"a":1}}
    // passes while {"a":1,"a":2} stops with "duplicate field `a`".
    if (!marco.claves.insert(k).second) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    marco.clave = k;
    return true;
  }
  bool end_object() override {
    pila_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    json* nuevo = colocar(json::array());
    pila_.push_back({nuevo, {}, {}});
    return true;
  }
  bool end_array() override {
    pila_.pop_back();
    return true;
  }

  bool parse_error(std::size_t posicion, const std::string&, const nlohmann::detail::exception& e) override {
    // `posicion` counts the bytes read, the offending one included.
    const std::string que = e.what();
    if (que.find("unexpected end of input") != std::string::npos || posicion > texto_.size()) {
      error_ = "EOF while parsing a value " + lugar(texto_, texto_.size());
    } else if (que.find("expected end of input") != std::string::npos) {
      error_ = "trailing characters " + lugar(texto_, posicion);
    } else {
      error_ = "expected value " + lugar(texto_, posicion);
    }
    return false;
  }

  json raiz;
  std::string error_;

 private:
  struct Marco {
    json* valor;
    std::set<std::string> claves;
    std::string clave;
  };

  json* colocar(json v) {
    if (pila_.empty()) {
      raiz = std::move(v);
      return &raiz;
    }
    auto& marco = pila_.back();
    if (marco.valor->is_array()) {
      marco.valor->push_back(std::move(v));
      return &marco.valor->back();
    }
    // Indexing creates the member, which then takes the value; key() has already refused a
    // repeated name, so nothing is overwritten.
    auto& sitio = (*marco.valor)[marco.clave];
    sitio = std::move(v);
    return &sitio;
  }
  bool poner(json v) {
    colocar(std::move(v));
    return true;
  }

  std::string_view texto_;
  std::vector<Marco> pila_;
};

}  // namespace

Resultado<json> leer(std::string_view texto) {
  Lector lector(texto);
  bool ok = false;
  try {
    ok = json::sax_parse(texto.begin(), texto.end(), &lector, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return error(std::string("expected value ") + lugar(texto, 0) + ": " + e.what());
  }
  if (!ok) {
    if (lector.error_.empty()) return error("expected value " + lugar(texto, 1));
    return error(lector.error_);
  }
  // raiz is a member, so without the move it would be copied.
  return std::move(lector.raiz);
}

std::string descripcion(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string tipo_invalido(const json& valor, std::string_view esperado) {
  return "invalid type: " + descripcion(valor) + ", expected " + std::string(esperado);
}

Hecho Campos::es_objeto() const {
  // Without this check a non-object would be reported as a missing field.
  if (!o_.is_object()) return error(tipo_invalido(o_, estructura_));
  return hecho();
}

Resultado<const json*> Campos::requerido(std::string_view clave) const {
  auto h = es_objeto();
  if (!h) return error(h.error());
  auto it = o_.find(std::string(clave));
  if (it == o_.end()) return error("missing field `" + std::string(clave) + "`");
  return &*it;
}

Resultado<std::string> Campos::texto(std::string_view clave) const {
  auto v = requerido(clave);
  if (!v) return error(v.error());
  if (!v.valor()->is_string()) return error(tipo_invalido(*v.valor(), "a string"));
  return v.valor()->get<std::string>();
}

Resultado<std::int64_t> Campos::entero(std::string_view clave) const {
  auto v = requerido(clave);
  if (!v) return error(v.error());
  const json& j = *v.valor();
  // is_number_integer is also true for unsigned values, so those above INT64_MAX are refused
  // instead of turning negative: 9223372036854775808 fails, and so does 1.0, which is a float.
  if (j.is_number_integer() && !(j.is_number_unsigned() && j.get<std::uint64_t>() > INT64_MAX))
    return j.get<std::int64_t>();
  return error(tipo_invalido(j, "i64"));
}

Resultado<double> Campos::numero(std::string_view clave) const {
  auto v = requerido(clave);
  if (!v) return error(v.error());
  // Integers count as numbers too: 3 reads as 3.0.
  if (!v.valor()->is_number()) return error(tipo_invalido(*v.valor(), "f64"));
  return v.valor()->get<double>();
}

Resultado<std::optional<std::string>> Campos::texto_o_nulo(std::string_view clave) const {
  auto h = es_objeto();
  if (!h) return error(h.error());
  auto it = o_.find(std::string(clave));
  // A missing key and a null both give an empty optional; in texto a null counts as present and
  // fails as the wrong type.
  if (it == o_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return error(tipo_invalido(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace json_estricto

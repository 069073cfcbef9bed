/*
 * Splits a model's JSON reply into one optional value per expected field, then turns single values
 * into a number list or a string. A caller finds a value by its position in the list of names it
 * passed, whichever of the two reply forms arrived.
 */
#include "inteligencia/respuestas.hpp"

#include "base/json_estricto.hpp"

namespace inteligencia {

Resultado<Campos> leer_respuesta_del_modelo(std::string_view texto, std::initializer_list<const char*> campos) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  const auto& v = j.valor();
  Campos out;
  if (v.is_object()) {
    for (const char* c : campos) {
      auto it = v.find(c);
      out.push_back(it == v.end() ? std::nullopt : std::optional<nlohmann::json>(*it));
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() > campos.size())
      return error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    // With two fields, the reply [5] gives 5 and then an empty optional.
    for (std::size_t i = 0; i < campos.size(); ++i)
      out.push_back(i < v.size() ? std::optional<nlohmann::json>(v[i]) : std::nullopt);
    return out;
  }
  return error(json_estricto::tipo_invalido(v, "a map"));
}

Resultado<std::vector<std::uint64_t>> numeros_del_campo(const std::optional<nlohmann::json>& v) {
  std::vector<std::uint64_t> out;
  if (!v) return out;
  if (!v->is_array()) return error(json_estricto::tipo_invalido(*v, "a sequence"));
  for (const auto& x : *v) {
    // The parser stores a whole number without a sign as unsigned, so -1 and 2.0 are both refused,
    // and one bad element fails the list.
    if (!x.is_number_unsigned()) return error(json_estricto::tipo_invalido(x, "u64"));
    out.push_back(x.get<std::uint64_t>());
  }
  return out;
}

Resultado<std::string> texto_del_campo(const std::optional<nlohmann::json>& v) {
  if (!v) return std::string();
  if (!v->is_string()) return error(json_estricto::tipo_invalido(*v, "a string"));
  return v->get<std::string>();
}

}  // namespace inteligencia

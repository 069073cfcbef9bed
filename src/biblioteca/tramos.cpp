/*
 * Converts muted stretches to and from JSON and words them as a Spanish note, with each bound
 * shifted by the offset and shown as a clock time.
 */
#include "biblioteca/tramos.hpp"

#include <cmath>
#include <cstdio>

namespace llamada {

void to_json(nlohmann::json& j, const Tramo& t) { j = nlohmann::json{{"desde", t.desde}, {"hasta", t.hasta}}; }
void from_json(const nlohmann::json& j, Tramo& t) {
  // `at` throws when a key is missing, as does a value that is not a number.
  t.desde = j.at("desde").get<double>();
  t.hasta = j.at("hasta").get<double>();
}

std::string reloj_de_nota(double s) {
  // Fractions are cut, not rounded: 3725.9 becomes 3725 and reads "1:02:05".
  long long v = s > 0 ? (long long)std::floor(s) : 0;
  char b[32];
  if (v < 3600) {
    std::snprintf(b, sizeof b, "%02lld:%02lld", v / 60, v % 60);
  } else {
    std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", v / 3600, (v / 60) % 60, v % 60);
  }
  return b;
}

std::optional<std::string> nota(const std::vector<Tramo>& tramos, double offset) {
  if (tramos.empty()) return std::nullopt;
  std::vector<std::string> partes;
  for (auto& t : tramos) partes.push_back(reloj_de_nota(offset + t.desde) + "–" + reloj_de_nota(offset + t.hasta));
  std::string lista = partes[0];
  // Joins as "a, b y c": only the last part gets " y ".
  for (std::size_t i = 1; i < partes.size(); ++i) lista += (i + 1 == partes.size() ? " y " : ", ") + partes[i];
  return "No se transcribió tu voz mientras la app de la llamada no usaba tu micrófono (" + lista +
         "): nadie en la llamada te oyó. El audio sigue guardado.";
}

}  // namespace llamada

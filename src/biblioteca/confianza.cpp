/*
 * Turns a word's tokens into one confidence and start time, and converts stored confidences to and
 * from JSON, rejecting objects whose p or t is missing or not numeric.
 */
#include "biblioteca/confianza.hpp"

#include <cmath>

#include "base/texto.hpp"

namespace confianza {

void to_json(nlohmann::json& j, const Palabra& w) {
  j = nlohmann::json::object();
  j["p"] = w.p;
  j["t"] = w.t;
}

void to_json(nlohmann::ordered_json& j, const Palabra& w) {
  j = nlohmann::ordered_json::object();
  j["p"] = w.p;
  j["t"] = w.t;
}

void from_json(const nlohmann::json& j, Palabra& w) {
  if (!j.is_object() || !j.contains("p") || !j.contains("t") || !j["p"].is_number() ||
      !j["t"].is_number())
    throw nlohmann::json::type_error::create(302, "invalid type: expected struct Palabra", &j);
  w.p = j["p"].get<double>();
  w.t = j["t"].get<double>();
}

// 0.125 becomes 12.5, rounds to 13 and gives 0.13.
double a_centesimas(double v) { return std::round(v * 100.0) / 100.0; }

void cerrar(std::vector<PalabraCruda>& palabras, std::string& bytes, std::vector<std::size_t>& indices,
            const std::vector<Ficha>& fichas) {
  if (bytes.empty()) return;
  std::vector<std::size_t> elegidas;
  for (std::size_t i : indices) {
    bool sirve = false;
    // U+FFFD counts as a letter, so a token holding undecodable bytes still weighs on the word.
    for (char32_t c : texto::codigos(fichas[i].texto))
      if (c == 0xFFFD || texto::es_alfanumerico(c)) {
        sirve = true;
        break;
      }
    if (sirve) elegidas.push_back(i);
  }
  if (elegidas.empty()) elegidas = indices;
  PalabraCruda w;
  w.p = 1.0f;
  // Tokens "ca" 0.9, "sa" 0.6 and "," 0.2 give 0.6, since the comma was left out above.
  for (std::size_t i : elegidas) w.p = std::min(w.p, fichas[i].p);
  w.t = elegidas.empty() ? 0 : fichas[elegidas.front()].t0;
  w.texto = texto::utf8_valido(bytes);
  palabras.push_back(std::move(w));
  bytes.clear();
  indices.clear();
}

}  // namespace confianza

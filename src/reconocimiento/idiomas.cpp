/*
 * Reads language choices and mixing modes from text and gives their canonical words. Both readers
 * trim blanks first, but an unknown language rejects the whole choice, whereas an unknown mode
 * falls back to Detectar.
 */
#include "reconocimiento/idiomas.hpp"

#include <vector>

namespace idiomas {

namespace {

std::string_view recortar(std::string_view s) {
  auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Marks the codes found and writes them in the order of CODIGOS, so order and duplicates do not
// matter: "en + es+en" gives "es+en". An empty piece, as in "es+", makes the choice invalid, and
// naming all the codes gives "auto".
std::optional<std::string> normalizar(std::string_view texto) {
  std::string_view t = recortar(texto);
  if (t == "auto") return std::string("auto");
  std::array<bool, CODIGOS.size()> presentes{};
  std::size_t i = 0;
  for (;;) {
    std::size_t j = t.find('+', i);
    std::string_view pieza = recortar(t.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    bool conocida = false;
    for (std::size_t k = 0; k < CODIGOS.size(); ++k)
      if (pieza == CODIGOS[k]) presentes[k] = conocida = true;
    if (!conocida) return std::nullopt;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  std::string out;
  std::size_t n = 0;
  for (std::size_t k = 0; k < CODIGOS.size(); ++k) {
    if (!presentes[k]) continue;
    if (!out.empty()) out += "+";
    out += CODIGOS[k];
    ++n;
  }
  if (n == CODIGOS.size()) return std::string("auto");
  return out;
}

Mezclas mezclas_de(std::optional<std::string_view> guardado) {
  if (!guardado) return Mezclas::Detectar;
  std::string_view v = recortar(*guardado);
  if (v == "rapido") return Mezclas::Rapido;
  if (v == "cadaTurno") return Mezclas::CadaTurno;
  return Mezclas::Detectar;
}

// These words must stay the ones mezclas_de recognises, or a stored mode would read back as
// Detectar.
std::string_view nombre(Mezclas m) {
  switch (m) {
    case Mezclas::CadaTurno: return "cadaTurno";
    case Mezclas::Rapido: return "rapido";
    default: return "detectar";
  }
}

}  // namespace idiomas

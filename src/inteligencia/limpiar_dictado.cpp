/*
 * Sends a dictated text to the local model with a fixed instruction, giving up at once when EN_USO
 * is taken and otherwise holding it until pedir_con_plazo returns.
 */
#include "inteligencia/limpiar_dictado.hpp"

#include <mutex>
#include <sstream>

#include "inteligencia/ejecutor.hpp"

namespace inteligencia {

namespace {

constexpr long PLAZO_S = 4;

std::uint64_t palabras(const std::string& texto) {
  std::istringstream in(texto);
  std::uint64_t n = 0;
  for (std::string p; in >> p;) ++n;
  return n;
}

}  // namespace

Resultado<std::string> limpiar_dictado(const std::filesystem::path& modelo, const std::string& texto) {
  std::unique_lock uso(EN_USO, std::try_to_lock);
  if (!uso.owns_lock()) return error(std::string(MODELO_OCUPADO));
  auto herramienta = ayudante();
  if (!herramienta) return error(falta_componente("kqqwen", "limpiar el dictado"));
  Pedido p;
  p.sistema = std::string(SISTEMA_DEL_DICTADO);
  p.usuario = texto;
  // Three tokens a word plus 16: ten words allow 46, and an empty text still gets 16.
  p.max_tokens = 3 * palabras(texto) + 16;
  p.temperatura = 0;
  p.json = false;
  return pedir_con_plazo(*herramienta, modelo, p, PLAZO_S);
}

}  // namespace inteligencia

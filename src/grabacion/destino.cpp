/*
 * Looks up a library folder's name by its id, giving none on a failed prepare, a failed step or no
 * row.
 */
#include "grabacion/destino.hpp"

#include "biblioteca/sentencia.hpp"

namespace destino {

std::optional<std::string> nombre(sqlite3* c, std::int64_t folder_id) {
  auto s = db::Sentencia::preparar(c, "SELECT name FROM folders WHERE id = ?1", folder_id);
  if (!s) return std::nullopt;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return std::nullopt;
  return s.valor().texto_o_nulo(0);
}

}  // namespace destino

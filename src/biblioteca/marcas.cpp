/*
 * Reads, adds and replaces the rows of `marks` that belong to one meeting, and writes a mark as
 * JSON. Neither writer opens a transaction, so a caller that needs all or nothing must hold one
 * around them.
 */
#include "biblioteca/marcas.hpp"

#include "biblioteca/sentencia.hpp"

namespace db {

void to_json(nlohmann::ordered_json& j, const Mark& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  j["atSeconds"] = m.at_seconds;
  j["note"] = m.note;
}

Resultado<std::vector<Mark>> marks_of(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(c, "SELECT id, at_seconds, note FROM marks WHERE meeting_id = ?1 ORDER BY at_seconds",
                               meeting_id);
  if (!s) return error(s.error());
  std::vector<Mark> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    out.push_back({s.valor().entero(0), s.valor().real(1), s.valor().texto(2)});
  }
  return out;
}

Hecho save_marks(sqlite3* c, std::int64_t meeting_id, const std::vector<double>& segundos) {
  auto s = Sentencia::preparar(c, "INSERT INTO marks (meeting_id, at_seconds) VALUES (?1, ?2)");
  if (!s) return error("no se pudo guardar la marca: " + s.error());
  for (double t : segundos) {
    // One prepared statement serves the whole list; SQLite refuses new bindings on a statement
    // that has been stepped until it is reset.
    s.valor().reiniciar();
    s.valor().bind(1, meeting_id).bind(2, t);
    auto r = s.valor().ejecutar();
    if (!r) return error("no se pudo guardar la marca: " + r.error());
  }
  return hecho();
}

Hecho fijar_marcas(sqlite3* c, std::int64_t meeting_id, const std::vector<double>& segundos) {
  // An empty list just leaves the meeting without marks. Notes go with the deleted rows, since the
  // inserts carry only meeting and time.
  auto r = ejecutar(c, "DELETE FROM marks WHERE meeting_id = ?1", meeting_id);
  if (!r) return error("no se pudo guardar las marcas: " + r.error());
  return save_marks(c, meeting_id, segundos);
}

}  // namespace db

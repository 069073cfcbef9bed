/*
 * Runs a full-text search as one ranked join stepped to its last row, and separately drives
 * db::precargar_turnos until it reports that nothing is left.
 */
#include "apoyo/busqueda_de_referencia.hpp"

#include "biblioteca/busqueda.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"
#include "biblioteca/sentencia.hpp"

namespace apoyo {

std::vector<std::int64_t> turnos_de_referencia(sqlite3* c, const std::string& coincidencia, const db::Filtro& filtro,
                                               std::string* fallo) {
  const std::string sql = std::string(
                              "SELECT turns_fts.rowid FROM turns_fts JOIN turns t ON t.id = turns_fts.rowid"
                              " JOIN meetings m ON m.id = t.meeting_id WHERE turns_fts MATCH ?6 AND ") +
                          db::CONDICION_DEL_FILTRO + " ORDER BY turns_fts.rank, turns_fts.rowid LIMIT ?7";
  std::vector<std::int64_t> out;
  auto s = db::Sentencia::preparar(c, sql);
  if (!s) {
    if (fallo) *fallo = s.error();
    return out;
  }
  db::ligar_filtro(s.valor(), filtro);
  // The filter binds its own parameters, so the text and the limit take 6 and 7.
  s.valor().bind(6, coincidencia).bind(7, static_cast<std::int64_t>(db::MAXIMO_DE_LA_BASE));
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) {
      if (fallo) *fallo = fila.error();
      // A step that fails midway drops the ids already gathered, so a partial list is not taken
      // for a full result.
      out.clear();
      return out;
    }
    if (!fila.valor()) break;
    out.push_back(s.valor().entero(0));
  }
  return out;
}

std::string leer_la_memoria_de_busqueda(db::Db& base) {
  // The cap turns a load that never reports its end into an error text instead of a hang.
  for (int paso = 0; paso < 100000; ++paso) {
    auto g = base.conn();
    auto r = db::precargar_turnos(g, 2000);
    if (!r) return r.error();
    if (r.valor()) return "";
  }
  return "la lectura previa no terminó";
}

}  // namespace apoyo

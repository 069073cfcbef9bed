/*
 * Writes and reads a meeting's saved questions as plain rows, passing the citations through as
 * text without parsing them. Database errors go back to the caller, with a prefix only on the
 * insert.
 */
#include "biblioteca/preguntas.hpp"

#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"

namespace db {

Hecho guardar_pregunta(sqlite3* c, std::int64_t meeting_id, const candado::Pregunta& p) {
  auto r = ejecutar(
      c, "INSERT INTO meeting_questions (meeting_id, pregunta, respuesta, citas, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      meeting_id, p.pregunta, p.respuesta, p.citas, p.creada);
  if (!r) return error("no se pudo guardar la pregunta: " + r.error());
  return hecho();
}

Resultado<std::vector<candado::Pregunta>> preguntas_de(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(
      c, "SELECT pregunta, respuesta, citas, created_at FROM meeting_questions WHERE meeting_id = ?1 ORDER BY id",
      meeting_id);
  if (!s) return error(s.error());
  std::vector<candado::Pregunta> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    const auto& f = s.valor();
    // Filled by position: the SELECT's column order has to follow the field order of `Pregunta`. A
    // failed step returns the error, not a partial list.
    out.push_back({f.texto(0), f.texto(1), f.es_nulo(2) ? std::string("[]") : f.texto(2), f.entero(3)});
  }
  return out;
}

}  // namespace db

/*
 * Adds up the totals from a given moment on with two aggregate queries and writes them as JSON. If
 * either query fails, the whole summary fails.
 */
#include "biblioteca/semana.hpp"

#include "biblioteca/sentencia.hpp"

namespace db {

void to_json(nlohmann::ordered_json& j, const Semana& s) {
  j = nlohmann::ordered_json::object();
  j["reuniones"] = s.reuniones;
  j["segundos"] = s.segundos;
  j["palabrasDictadas"] = s.palabras_dictadas;
}

Resultado<Semana> resumen_de_la_semana(sqlite3* c, std::int64_t desde) {
  const std::string falla = "no se pudo resumir la semana: ";
  Semana out;
  {
    // Only kind 'meeting' is counted, but the seconds of every kind are added: two meetings of 60
    // s and another kind of 30 s give 2 and 150. sum() over no rows is NULL, hence coalesce.
    auto s = Sentencia::preparar(c,
                                 "SELECT coalesce(sum(kind = 'meeting'), 0), coalesce(sum(audio_seconds), 0.0)"
                                 " FROM meetings WHERE started_at >= ?1 AND transcript_state <> 'grabando'"
                                 " AND id NOT IN (SELECT meeting_id FROM borrados_en_curso)",
                                 desde);
    if (!s) return error(falla + s.error());
    auto fila = s.valor().paso();
    if (!fila) return error(falla + fila.error());
    out.reuniones = s.valor().entero(0);
    out.segundos = s.valor().real(1);
  }
  auto p = consultar_entero(c, "SELECT coalesce(sum(palabras), 0) FROM palabras_dictadas WHERE at >= ?1", desde);
  if (!p) return error(falla + p.error());
  out.palabras_dictadas = p.valor();
  return out;
}

}  // namespace db

/*
 * Starts or restarts a meeting's re-transcription: it creates or resets the request row, replaces
 * the job of each listed take with a fresh queued one, then stores the context and refreshes the
 * meeting's state. Whether a request was already pending decides where each job's earlier state is
 * read from. An error midway leaves the previous steps done, for the caller's transaction to undo.
 */
#include <algorithm>

#include "base/reloj.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "biblioteca/sentencia.hpp"

namespace retranscripcion {

Resultado<bool> pedir(sqlite3* c, std::int64_t meeting_id, const std::vector<std::int64_t>& ords,
                      const std::string& contexto) {
  const bool repetida = en_curso(c, meeting_id);
  // A clock reading below zero is stored as 0.
  const std::int64_t ahora_ = std::max<std::int64_t>(ahora(), 0);
  if (repetida) {
    // Turns staged by the earlier attempt would otherwise be swapped in together with the new
    // ones.
    if (auto h = db::ejecutar(c, "DELETE FROM staged_turns WHERE meeting_id = ?1", meeting_id); !h)
      return error(h.error());
    if (auto h = db::ejecutar(c,
                              "UPDATE retranscriptions SET requested_at = ?1, discarded = 0, two_voices = 0, "
                              "model = NULL, prompt = NULL, repair_call = 0, unmute = 0 WHERE meeting_id = ?2",
                              ahora_, meeting_id);
        !h)
      return error("no se pudo pedir volver a transcribir: " + h.error());
  } else if (auto h = db::ejecutar(c, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, ?2)",
                                   meeting_id, ahora_);
             !h) {
    return error("no se pudo pedir volver a transcribir: " + h.error());
  }
  for (std::int64_t ord : ords) {
    auto s = db::Sentencia::preparar(
        c, "SELECT estado, error, estado_previo, error_previo FROM transcription_jobs WHERE meeting_id = ?1 AND take_ord = ?2",
        meeting_id, ord);
    if (!s) return error(s.error());
    auto f = s.valor().paso();
    if (!f) return error(f.error());
    std::optional<std::string> estado, fallo;
    if (f.valor()) {
      // On a repeat the job's current state belongs to the earlier request, so the saved pair is
      // carried forward. Reading column 0 again would save 'en cola' over the original state. A
      // take with no job keeps both as null.
      estado = s.valor().texto_o_nulo(repetida ? 2 : 0);
      fallo = s.valor().texto_o_nulo(repetida ? 3 : 1);
    }
    if (auto h = db::ejecutar(c, "DELETE FROM transcription_jobs WHERE meeting_id = ?1 AND take_ord = ?2", meeting_id, ord);
        !h)
      return error(h.error());
    if (auto h = db::ejecutar(c,
                              "INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at, estado_previo, error_previo)\n"
                              "VALUES (?1, ?2, 'en cola', ?3, ?4, ?5)",
                              meeting_id, ord, ahora_, estado, fallo);
        !h)
      return error("no se pudo encolar la toma: " + h.error());
  }
  std::optional<std::string> ctx = contexto;
  if (auto h = db::guardar_contexto_de_grabacion(c, meeting_id, ctx); !h) return error(h.error());
  if (auto h = cola::refrescar_estado(c, meeting_id); !h) return error(h.error());
  return repetida;
}

}  // namespace retranscripcion

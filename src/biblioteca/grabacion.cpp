/*
 * Writes the recording rows in meetings and folds a continuation into the recording it continues.
 * Capture notes are either appended straight to the stored column or gathered first in
 * NotasDeCaptura and then added one by one, skipping those already stored. pasar_tomas makes
 * several dependent writes and opens no transaction itself, so its caller must roll back when it
 * returns an error.
 */
#include "biblioteca/grabacion.hpp"

#include "biblioteca/cola.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "base/texto.hpp"

namespace db {

Hecho cerrar_grabacion(sqlite3* c, std::int64_t meeting_id, std::string_view titulo, std::string_view kind) {
  auto r = ejecutar(c, "UPDATE meetings SET title = ?2, kind = ?3 WHERE id = ?1", meeting_id, titulo, kind);
  if (!r) return error("no se pudo guardar la grabación: " + r.error());
  return hecho();
}

Hecho guardar_contexto_de_grabacion(sqlite3* c, std::int64_t meeting_id, const std::optional<std::string>& contexto) {
  // Stays empty for a missing or all-blank context, so saving one clears whatever was stored
  // before.
  std::optional<std::string> valor;
  if (contexto) {
    std::string t = texto::recortar_blancos(*contexto);
    if (!t.empty()) valor = std::move(t);
  }
  auto r = ejecutar(c, "UPDATE meetings SET context = ?1 WHERE id = ?2", valor, meeting_id);
  if (!r) return error("no se pudo guardar el contexto de la grabación: " + r.error());
  return hecho();
}

Hecho add_capture_note(sqlite3* c, std::int64_t meeting_id, std::string_view nota) {
  // The CASE is needed because in SQL NULL || text is NULL: without it the first note would be
  // lost.
  auto r = ejecutar(c,
                    "UPDATE meetings SET capture_note = CASE WHEN capture_note IS NULL THEN ?1 "
                    "ELSE capture_note || ' ' || ?1 END WHERE id = ?2",
                    nota, meeting_id);
  if (!r) return error("no se pudo anotar la captura: " + r.error());
  return hecho();
}

Hecho add_capture_note_una_vez(sqlite3* c, std::int64_t meeting_id, std::string_view nota) {
  // The check and the append are one statement. instr looks for the note anywhere in the text, so
  // a note that is part of a longer stored one counts as present.
  auto r = ejecutar(c,
                    "UPDATE meetings SET capture_note = CASE WHEN capture_note IS NULL THEN ?1 "
                    "ELSE capture_note || ' ' || ?1 END "
                    "WHERE id = ?2 AND (capture_note IS NULL OR instr(capture_note, ?1) = 0)",
                    nota, meeting_id);
  if (!r) return error("no se pudo anotar la captura: " + r.error());
  return hecho();
}

std::vector<std::int64_t> grabaciones_en_curso(sqlite3* c) {
  return enteros_de(Sentencia::preparar(c, "SELECT id FROM meetings WHERE transcript_state = 'grabando' ORDER BY id"))
      .valor_o({});
}

std::optional<std::int64_t> la_que_continua(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(c, "SELECT continues FROM meetings WHERE id = ?1", meeting_id);
  if (!s) return std::nullopt;
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return std::nullopt;
  return s.valor().entero_o_nulo(0);
}

// Takes are renumbered and marks shifted to follow what the destination already holds. With 2
// takes lasting 60 seconds there, the continuation's take 1 becomes take 3 and its mark at second
// 5 moves to second 65.
Resultado<std::vector<std::int64_t>> pasar_tomas(sqlite3* c, std::int64_t cont, std::int64_t destino) {
  auto n = consultar_entero(c, "SELECT coalesce(max(ord), 0) FROM takes WHERE meeting_id = ?1", destino);
  if (!n) return error(n.error());
  // Both offsets, the highest ord and this duration, must be read before any take moves;
  // afterwards they would include the continuation's own takes.
  auto base = duracion_total(c, destino);
  if (!base) return error(base.error());
  auto pegar = [](Hecho r) -> Hecho {
    if (!r) return error("no se pudo pegar la continuación: " + r.error());
    return hecho();
  };
  auto r = pegar(
      ejecutar(c, "UPDATE takes SET meeting_id = ?1, ord = ord + ?2 WHERE meeting_id = ?3", destino, n.valor(), cont));
  // Each step runs only if the one before it succeeded, and the first error is the one returned.
  if (r)
    r = pegar(ejecutar(c, "UPDATE marks SET meeting_id = ?1, at_seconds = at_seconds + ?2 WHERE meeting_id = ?3",
                       destino, base.valor(), cont));
  if (r)
    r = pegar(ejecutar(c,
                       "UPDATE avisos_de_grabacion SET meeting_id = ?1, desde_toma = desde_toma + ?2 "
                       "WHERE meeting_id = ?3",
                       destino, n.valor(), cont));
  if (!r) return error(r.error());
  // Measured again now that the takes have moved, so the stored length covers both recordings.
  auto total = duracion_total(c, destino);
  if (!total) return error(total.error());
  // The paths come from take 1. If the destination had no takes, the offset was 0 and the
  // continuation's first take now supplies them.
  r = pegar(ejecutar(c,
                     "UPDATE meetings SET audio_seconds = ?1, "
                     "audio_path = (SELECT mic_path FROM takes WHERE meeting_id = ?2 AND ord = 1), "
                     "system_audio_path = (SELECT sys_path FROM takes WHERE meeting_id = ?2 AND ord = 1) "
                     "WHERE id = ?2",
                     total.valor(), destino));
  if (!r) return error(r.error());
  std::vector<std::int64_t> ords;
  {
    // n still holds the highest ord from before the move, so the takes above it are the ones just
    // moved.
    auto s = Sentencia::preparar(c, "SELECT ord FROM takes WHERE meeting_id = ?1 AND ord > ?2 ORDER BY ord", destino,
                                 n.valor());
    if (!s) return error("no se pudo pegar la continuación: " + s.error());
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) return error("no se pudo pegar la continuación: " + fila.error());
      if (!fila.valor()) break;
      ords.push_back(s.valor().entero(0));
    }
  }
  auto q = cola::encolar_en(c, destino, ords);
  if (!q) return error(q.error());
  // Deleted last, once its takes, marks and notices belong to the destination and no longer refer
  // to this row.
  r = pegar(ejecutar(c, "DELETE FROM meetings WHERE id = ?1", cont));
  if (!r) return error(r.error());
  return ords;
}

// Joins with a blank, as the SQL in add_capture_note does, so notes gathered in memory read like
// those appended in the table.
void anotar(std::optional<std::string>& notas, const std::optional<std::string>& nota) {
  if (!nota) return;
  if (!notas)
    notas = *nota;
  else
    *notas += " " + *nota;
}

void NotasDeCaptura::anotar(const std::optional<std::string>& nota) {
  if (!nota || nota->empty()) return;
  // Compares whole notices, unlike the stored-text check: a notice contained in a longer one is
  // still gathered here.
  for (const auto& f : frases)
    if (f == *nota) return;
  frases.push_back(*nota);
}

std::optional<std::string> NotasDeCaptura::juntas() const {
  std::optional<std::string> out;
  // The db:: is required: inside the struct, plain anotar would name the member function.
  for (const auto& f : frases) db::anotar(out, f);
  return out;
}

Hecho add_capture_notes_una_vez(sqlite3* c, std::int64_t meeting_id, const NotasDeCaptura& notas) {
  // Stops at the first failure, with the earlier notices already written unless the caller rolls
  // back. Running it again is harmless, since stored notices are skipped.
  for (const auto& f : notas.frases)
    if (auto h = add_capture_note_una_vez(c, meeting_id, f); !h) return h;
  return hecho();
}

}  // namespace db

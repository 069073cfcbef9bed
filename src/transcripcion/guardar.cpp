// Storing one job's result, inside the worker's transaction.
#include <cmath>
#include <cstdio>

#include "transcripcion/trabajador.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "biblioteca/retranscripcion.hpp"

namespace cola {

namespace {

// The removals that count as discarded: echoes and redone turns are not.
std::int64_t descartados(const asr::Transcript& t) {
  // The first operand is widened so that the whole sum, taken left to right, is done in 64 bits.
  return std::int64_t(t.etiquetas_de_sonido) + t.vacios + t.muletillas + t.copias_del_prompt + t.repeticiones +
         t.otro_alfabeto + t.sin_confianza;
}

}  // namespace

// Checks that the job is still running, fixes the take's length if it was unknown, places the
// turns after the earlier takes, stores them, then closes the job. An error can come after some
// rows were written, so the caller's transaction has to roll them back. Answers the number of
// turns and whether they were set aside.
Resultado<std::pair<std::uint64_t, bool>> guardar_en(sqlite3* c, const Trabajo& t, const ResultadoDeToma& r) {
  {
    // A job that was deleted gives no row and one in another state gives 0; both, like a failed
    // query, end here before anything is written.
    auto s = db::Sentencia::preparar(c, "SELECT estado = 'transcribiendo' FROM transcription_jobs WHERE id = ?1", t.id);
    if (!s) return error(YA_NO_EN_MARCHA);
    auto f = s.valor().paso();
    if (!f || !f.valor() || s.valor().entero(0) == 0) return error(YA_NO_EN_MARCHA);
  }
  auto tomas = db::takes_of(c, t.meeting_id);
  if (!tomas) return error(tomas.error());
  // Points into the list held by `tomas`, so it must not be used once that list is loaded again
  // below.
  const db::Take* toma = nullptr;
  for (const auto& k : tomas.valor())
    if (k.ord == t.take_ord) toma = &k;
  if (!toma) return error(TOMA_NO_EXISTE);

  if (toma->seconds == 0) {
    // Stored before its length was known: its start was noted at its end.
    const double d = r.transcript.segundos_de_audio;
    // With an end noted at 1000 and 90.4 seconds of audio, the start becomes 1000 - 90 = 910.
    const std::int64_t inicio = toma->started_at - std::llround(d);
    if (auto h = db::ejecutar(c, "UPDATE takes SET seconds = ?1, started_at = ?2 WHERE meeting_id = ?3 AND ord = ?4", d,
                              inicio, t.meeting_id, t.take_ord);
        !h)
      return error("no se pudo anotar la duración de la toma: " + h.error());
    // The meeting begins with its first take, so a later take's corrected start leaves the
    // meeting's alone.
    if (t.take_ord == 1)
      if (auto h = db::ejecutar(c, "UPDATE meetings SET started_at = ?1 WHERE id = ?2", inicio, t.meeting_id); !h)
        return error("no se pudo anotar cuándo empezó la grabación: " + h.error());
    tomas = db::takes_of(c, t.meeting_id);
    if (!tomas) return error(tomas.error());
  }
  // Turn times count from the start of their take; the offset moves them onto the meeting's
  // timeline. After takes of 60 and 30 seconds, a turn at 5 in the third lands at 95.
  double offset = 0;
  for (const auto& k : tomas.valor())
    if (k.ord < t.take_ord) offset += k.seconds;

  // Read once, so that the place of storage, the swap below and the answer all agree.
  const bool aparte = retranscripcion::en_curso(c, t.meeting_id);
  auto total = db::duracion_total(c, t.meeting_id);
  if (!total) return error(total.error());
  auto n = aparte ? guardar_aparte(c, t, r, offset, total.valor())
                  : guardar_en_el_transcript(c, t, r, offset, total.valor());
  if (!n) return error(n.error());
  // Closed before the meeting's state is read below, so that the reading comes after this job's
  // change. An error text left on the job is cleared too.
  if (auto h = db::ejecutar(c, "UPDATE transcription_jobs SET estado = ?1, error = NULL WHERE id = ?2", LISTA, t.id);
      !h)
    return error("no se pudo cerrar la transcripción: " + h.error());
  // The swap waits until the whole meeting is ready; while other takes are pending, the new turns
  // stay staged.
  if (aparte && estado_de(c, t.meeting_id) == Estado::lista)
    if (auto h = retranscripcion::sustituir(c, t.meeting_id); !h) return error(h.error());
  if (auto h = refrescar_estado(c, t.meeting_id); !h) return error(h.error());
  return std::pair{n.valor(), aparte};
}

Resultado<std::uint64_t> guardar_en_el_transcript(sqlite3* c, const Trabajo& t, const ResultadoDeToma& r,
                                                  double offset, double total) {
  if (auto h = db::insertar_turnos(c, t.meeting_id, r.transcript.segments, offset); !h) return error(h.error());
  // The total length is replaced, while discards add up over the takes. One take with two voices
  // makes the kind 'meeting', and a later one without them does not undo it. A missing model keeps
  // the stored one, and the prompt is taken from take 1 alone.
  if (auto h = db::ejecutar(c,
                            "UPDATE meetings SET audio_seconds = ?1, discarded = discarded + ?2, kind = CASE WHEN ?3 "
                            "THEN 'meeting' ELSE kind END, model = coalesce(?4, model), prompt = CASE WHEN ?5 = 1 THEN "
                            "?6 ELSE prompt END WHERE id = ?7",
                            total, descartados(r.transcript), r.dos_voces, r.modelo, t.take_ord, r.prompt,
                            t.meeting_id);
      !h)
    return error("no se pudo actualizar la grabación: " + h.error());
  // A notice the meeting's note already has (an earlier take's, before a
  // pause) is not said again.
  if (auto h = db::add_capture_notes_una_vez(c, t.meeting_id, r.notas); !h) return error(h.error());
  return std::uint64_t(r.transcript.segments.size());
}

// Stages the take's turns in their own table, leaving the meeting's present turns, model and
// prompt as they are.
Resultado<std::uint64_t> guardar_aparte(sqlite3* c, const Trabajo& t, const ResultadoDeToma& r, double offset,
                                        double total) {
  // Clearing this take's staged turns first keeps a repeated run from doubling them; other takes'
  // rows stay.
  if (auto h = db::ejecutar(c, "DELETE FROM staged_turns WHERE meeting_id = ?1 AND take_ord = ?2", t.meeting_id,
                            t.take_ord);
      !h)
    return error(h.error());
  auto s = db::Sentencia::preparar(c,
                                   "INSERT INTO staged_turns (meeting_id, take_ord, start_s, end_s, text, speaker, "
                                   "words) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!s) return error(s.error());
  for (const auto& seg : r.transcript.segments) {
    auto& st = s.valor();
    // The one statement serves every segment, and SQLite refuses new bindings on a statement that
    // has run and was not reset.
    st.reiniciar();
    st.bind(1, t.meeting_id)
        .bind(2, t.take_ord)
        .bind(3, seg.start + offset)
        .bind(4, seg.end + offset)
        .bind(5, seg.text)
        .bind(6, seg.speaker)
        .bind(7, db::palabras_en_columna(seg.words));
    if (auto h = st.ejecutar(); !h) return error("no se pudo preparar un turno: " + h.error());
  }
  // Follows the same merging rules as the direct path, but on the re-transcription's own row; two
  // voices, once seen, stay noted.
  if (auto h = db::ejecutar(c,
                            "UPDATE retranscriptions SET discarded = discarded + ?1, two_voices = two_voices OR ?2, "
                            "model = coalesce(?3, model), prompt = CASE WHEN ?4 = 1 THEN ?5 ELSE prompt END WHERE "
                            "meeting_id = ?6",
                            descartados(r.transcript), r.dos_voces, r.modelo, t.take_ord, r.prompt, t.meeting_id);
      !h)
    return error("no se pudo anotar la re-transcripción: " + h.error());
  // The length describes the audio rather than either transcript, so it goes straight to the
  // meeting.
  if (auto h = db::ejecutar(c, "UPDATE meetings SET audio_seconds = ?1 WHERE id = ?2", total, t.meeting_id); !h)
    return error("no se pudo actualizar la grabación: " + h.error());
  if (auto h = db::add_capture_notes_una_vez(c, t.meeting_id, r.notas); !h) return error(h.error());
  return std::uint64_t(r.transcript.segments.size());
}

// Lists echoes and redone turns as well, which `descartados` leaves out, so these figures can add
// up to more than the stored count. An unknown model shows as "?".
std::string linea_de_lo_guardado(const Trabajo& t, const ResultadoDeToma& r, std::uint64_t n, bool aparte,
                                 std::string_view sufijo) {
  const auto& x = r.transcript;
  const std::string seg = texto::decimal(x.segundos_de_audio, 1);
  auto u = [](std::uint32_t v) { return std::to_string(v); };
  return "[cola] toma " + std::to_string(t.take_ord) + " de la grabación " + std::to_string(t.meeting_id) +
         " guardada" + (aparte ? " aparte, para sustituir" : "") + std::string(sufijo) + ": " + std::to_string(n) +
         " turnos · " + seg + "s · dos voces: " + (r.dos_voces ? "true" : "false") +
         " · modelo: " + r.modelo.value_or("?") + " · descartes: etiquetas de sonido " + u(x.etiquetas_de_sonido) +
         " · vacíos " + u(x.vacios) + " · muletillas " + u(x.muletillas) + " · repeticiones " + u(x.repeticiones) +
         " · ecos " + u(x.ecos) + " · otro alfabeto " + u(x.otro_alfabeto) + " · rehechos " + u(x.rehechos) +
         " · copias del prompt " + u(x.copias_del_prompt) + " · sin confianza " + u(x.sin_confianza);
}

void anotar_lo_guardado(const Trabajo& t, const ResultadoDeToma& r, std::uint64_t n, bool aparte,
                        std::string_view sufijo) {
  registro::escribir(linea_de_lo_guardado(t, r, n, aparte, sufijo));
}

// Averages this job's audio-to-work ratio with the stored one, half and half, so older jobs fade
// by half each time. For 600 of audio in 30 of work the ratio is 20; with 10 stored, the result is
// 10 + 5 = 15.
std::optional<double> nueva_velocidad(std::optional<std::string_view> guardada, double audio, double trabajo) {
  // Too short a sample gives no new speed; the bound on the work also keeps the divisor away from
  // zero.
  if (audio < 5 || trabajo < 1) return std::nullopt;
  const double ahora = 0.5 * audio / trabajo;
  if (guardada) {
    // Stored text that doesn't parse, or isn't positive, counts as no stored speed.
    if (auto viejo = texto::leer_decimal(*guardada); viejo && *viejo > 0) return ahora + 0.5 * *viejo;
  }
  // Without an earlier speed, 20 stands in for it: half of that is the 10 added here.
  return ahora + 10.0;
}

}  // namespace cola

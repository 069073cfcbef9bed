/*
 * Stores, carries and finally applies a meeting's pending re-transcription, which lives in its
 * retranscriptions row and its staged_turns. en_curso_de loads both into an EnCurso, a_json turns
 * that into JSON, de_texto and de_json read it back, and devolver_lo_preparado writes it to the
 * tables again. sustituir ends the process: it swaps the staged turns in, carries over the names
 * the user gave, and clears the request. It makes many separate changes and opens no transaction,
 * so it depends on the caller's to keep them together.
 */
#include "biblioteca/retranscripcion.hpp"

#include <map>
#include <utility>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "base/json_estricto.hpp"
#include "biblioteca/tramos.hpp"
#include "base/registro.hpp"

namespace retranscripcion {

namespace {

using oj = nlohmann::ordered_json;

constexpr const char* NO_SE_SUSTITUYO = "no se pudo sustituir la transcripción: ";

// Whether the query yields a row. A failed query also answers false, so callers cannot tell an
// error from no row.
bool fila(sqlite3* c, const char* sql, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, sql, meeting_id);
  if (!s) return false;
  auto f = s.valor().paso();
  return f.ok() && f.valor();
}

// The first column as a flag. A missing row and a failed query both read as false, so a meeting
// without a request has none of its options set.
bool bandera(sqlite3* c, const char* sql, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, sql, meeting_id);
  if (!s) return false;
  auto f = s.valor().paso();
  return f.ok() && f.valor() && s.valor().entero(0) != 0;
}

// Puts the prefix before an error's text and lets success through, so each database step can say
// which action failed.
Hecho paso(Hecho r, const char* prefijo) {
  if (!r) return error(prefijo + r.error());
  return hecho();
}

// Fields are read one by one and the first that fails ends the reading with its error, so a
// half-read turn is never returned.
Resultado<Preparado> preparado_de_json(const nlohmann::json& j) {
  json_estricto::Campos c(j, "struct Preparado");
  Preparado p;
  auto ord = c.entero("take_ord");
  if (!ord) return error(ord.error());
  p.take_ord = ord.valor();
  auto a = c.numero("start");
  if (!a) return error(a.error());
  p.start = a.valor();
  auto b = c.numero("end");
  if (!b) return error(b.error());
  p.end = b.valor();
  auto t = c.texto("text");
  if (!t) return error(t.error());
  p.text = std::move(t.valor());
  auto s = c.texto_o_nulo("speaker");
  if (!s) return error(s.error());
  p.speaker = std::move(s.valor());
  auto w = c.texto_o_nulo("words");
  if (!w) return error(w.error());
  p.words = std::move(w.valor());
  return p;
}

}  // namespace

void to_json(oj& j, const Preparado& p) {
  // An ordered_json object keeps insertion order, so the order of these assignments is the order
  // of the keys in the output.
  j = oj::object();
  j["take_ord"] = p.take_ord;
  j["start"] = p.start;
  j["end"] = p.end;
  j["text"] = p.text;
  // An absent value is written as an explicit null, so the key is present either way.
  j["speaker"] = p.speaker ? oj(*p.speaker) : oj(nullptr);
  j["words"] = p.words ? oj(*p.words) : oj(nullptr);
}

void to_json(oj& j, const EnCurso& e) {
  j = oj::object();
  j["prompt"] = e.prompt ? oj(*e.prompt) : oj(nullptr);
  // Created before the loop so that a request with no staged turns yet still writes an empty
  // array; de_json refuses a missing key or a null here.
  j["preparados"] = oj::array();
  for (const auto& p : e.preparados) j["preparados"].push_back(oj(p));
}

// The null written for no request is what de_texto turns back into an empty optional.
oj a_json(const std::optional<EnCurso>& e) { return e ? oj(*e) : oj(nullptr); }

Resultado<EnCurso> de_json(const nlohmann::json& j) {
  json_estricto::Campos c(j, "struct EnCurso");
  EnCurso e;
  auto prompt = c.texto_o_nulo("prompt");
  if (!prompt) return error(prompt.error());
  e.prompt = std::move(prompt.valor());
  auto lista = c.requerido("preparados");
  if (!lista) return error(lista.error());
  // An empty array is valid and gives no turns. One bad element below rejects the whole value.
  if (!lista.valor()->is_array()) return error(json_estricto::tipo_invalido(*lista.valor(), "a sequence"));
  for (const auto& x : *lista.valor()) {
    auto p = preparado_de_json(x);
    if (!p) return error(p.error());
    e.preparados.push_back(std::move(p.valor()));
  }
  return e;
}

Resultado<std::optional<EnCurso>> de_texto(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  // A null is a valid answer meaning that no request was pending, unlike text that fails to parse,
  // which is an error.
  if (j.valor().is_null()) return std::optional<EnCurso>();
  auto e = de_json(j.valor());
  if (!e) return error(e.error());
  return std::optional<EnCurso>(std::move(e.valor()));
}

bool en_curso(sqlite3* c, std::int64_t meeting_id) {
  return fila(c, "SELECT 1 FROM retranscriptions WHERE meeting_id = ?1", meeting_id);
}

bool con_tu_voz(sqlite3* c, std::int64_t meeting_id) {
  return bandera(c, "SELECT unmute FROM retranscriptions WHERE meeting_id = ?1", meeting_id);
}

bool reparar_llamada(sqlite3* c, std::int64_t meeting_id) {
  return bandera(c, "SELECT repair_call FROM retranscriptions WHERE meeting_id = ?1", meeting_id);
}

// An UPDATE, so it creates no request: with none pending it matches no row.
Hecho devolver_tu_voz(sqlite3* c, std::int64_t meeting_id, bool activo) {
  return paso(db::ejecutar(c, "UPDATE retranscriptions SET unmute = ?1 WHERE meeting_id = ?2", activo, meeting_id),
              "no se pudo anotar que se transcriba también tu voz sin llamada: ");
}

Resultado<std::optional<EnCurso>> en_curso_de(sqlite3* c, std::int64_t meeting_id) {
  EnCurso e;
  {
    auto s = db::Sentencia::preparar(c, "SELECT prompt FROM retranscriptions WHERE meeting_id = ?1", meeting_id);
    if (!s) return error(s.error());
    auto f = s.valor().paso();
    if (!f) return error(f.error());
    // Without a request row the answer is empty and staged turns are not looked at.
    if (!f.valor()) return std::optional<EnCurso>();
    e.prompt = s.valor().texto_o_nulo(0);
  }
  // The same order in which sustituir numbers the turns, so the list shows them as they will
  // appear in the transcript.
  auto s = db::Sentencia::preparar(
      c, "SELECT take_ord, start_s, end_s, text, speaker, words FROM staged_turns WHERE meeting_id = ?1 ORDER BY take_ord, id",
      meeting_id);
  if (!s) return error(s.error());
  auto& st = s.valor();
  while (true) {
    auto f = st.paso();
    if (!f) return error(f.error());
    if (!f.valor()) break;
    // Filled by position: the SELECT's columns must stay in the order of Preparado's fields.
    e.preparados.push_back({st.entero(0), st.real(1), st.real(2), st.texto(3), st.texto_o_nulo(4), st.texto_o_nulo(5)});
  }
  return std::optional<EnCurso>(std::move(e));
}

// The request row must exist beforehand, because the prompt is set with an UPDATE that would match
// nothing. Turns already staged are not cleared, so restoring over them would add to them.
Hecho devolver_lo_preparado(sqlite3* c, std::int64_t meeting_id, const EnCurso& e) {
  auto r = paso(db::ejecutar(c, "UPDATE retranscriptions SET prompt = ?1 WHERE meeting_id = ?2", e.prompt, meeting_id),
                "no se pudo retomar la re-transcripción: ");
  if (!r) return r;
  // Inserted in list order: sustituir breaks ties within a take by id, so ids that grow with each
  // insert keep the turns in sequence.
  for (const auto& p : e.preparados) {
    r = paso(db::ejecutar(c,
                          "INSERT INTO staged_turns (meeting_id, take_ord, start_s, end_s, text, speaker, words) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          meeting_id, p.take_ord, p.start, p.end, p.text, p.speaker, p.words),
             "no se pudo retomar un turno preparado: ");
    if (!r) return r;
  }
  return hecho();
}

bool se_calla(sqlite3* c, std::int64_t meeting_id) {
  // A setting that was never stored differs from "false" too, so silencing is on by default; the
  // request's own flag can still switch it off for one meeting.
  return db::get_setting(c, "silencioEnLaLlamada") != std::optional<std::string>("false") &&
         !con_tu_voz(c, meeting_id);
}

// Builds each take's note again and deletes that exact text from the capture note, so the offset
// must match the one the note was written with.
Hecho quitar_las_notas(sqlite3* c, std::int64_t meeting_id) {
  constexpr const char* NO_SE_QUITO = "no se pudo quitar la nota de la llamada: ";
  auto tomas = db::takes_of(c, meeting_id);
  if (!tomas) return error(tomas.error());  // the reading's own text
  double offset = 0;
  for (const auto& t : tomas.valor()) {
    auto nota = llamada::nota(db::silenciado_de(c, meeting_id, t.ord), offset);
    // Added before the skip below, so a take without a note still shifts the later ones: after
    // takes of 600 and 300 seconds, the third is worked out with offset 900.
    offset += t.seconds;
    if (!nota) continue;
    // Cutting a note out of the middle leaves two spaces, which become one: "a NOTE b" turns into
    // "a  b" and then "a b". If nothing else remains, the trimmed text is empty and the column
    // becomes NULL.
    auto r = paso(db::ejecutar(c,
                               "UPDATE meetings SET capture_note = nullif(trim(replace(replace(capture_note, ?1, ''), "
                               "'  ', ' ')), '') WHERE id = ?2",
                               *nota, meeting_id),
                  NO_SE_QUITO);
    if (!r) return r;
  }
  return hecho();
}

// The order of the steps matters: the names are read before the old turns are deleted, and the
// request row is used by steps 5 and 7 before step 9 removes it.
Hecho sustituir(sqlite3* c, std::int64_t meeting_id) {
  // 1. The names the user gave each recognised label: the name on most of
  // its turns, ties going to the smaller name.
  std::vector<std::pair<std::string, std::string>> nombres;
  {
    auto s = db::Sentencia::preparar(c,
                                     "SELECT speaker, speaker_corrected, count(*) AS n FROM turns "
                                     "WHERE meeting_id = ?1 AND speaker IS NOT NULL AND speaker_corrected IS NOT NULL "
                                     "GROUP BY speaker, speaker_corrected ORDER BY n DESC, speaker_corrected",
                                     meeting_id);
    if (!s) return error(NO_SE_SUSTITUYO + s.error());
    std::map<std::string, bool> visto;
    while (true) {
      auto f = s.valor().paso();
      if (!f) return error(NO_SE_SUSTITUYO + f.error());
      if (!f.valor()) break;
      std::string etiqueta = s.valor().texto(0);
      // Rows come with the highest count first, so the first one seen for a label wins: with "Ana"
      // on 5 turns and "Eva" on 2, the "Eva" row finds the label taken and is ignored.
      if (visto.emplace(etiqueta, true).second) nombres.emplace_back(etiqueta, s.valor().texto(1));
    }
  }

  // 2-3. The staged turns replace the transcript, numbered from 0 in take
  // order, then staged order; corrections go with the old turns.
  auto r = paso(db::ejecutar(c, "DELETE FROM turns WHERE meeting_id = ?1", meeting_id), NO_SE_SUSTITUYO);
  if (!r) return r;
  // sqlite3_changes reports the latest completed change, so it must be read before the next
  // statement runs.
  const int borrados = sqlite3_changes(c);
  // Take 0 with ids 7 and 9 and take 1 with id 8 become ord 0, 1 and 2, in the order 7, 9, 8.
  r = paso(db::ejecutar(c,
                        "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker, words) "
                        "SELECT meeting_id, ROW_NUMBER() OVER (ORDER BY take_ord, id) - 1, start_s, end_s, text, "
                        "speaker, words FROM staged_turns WHERE meeting_id = ?1",
                        meeting_id),
           NO_SE_SUSTITUYO);
  if (!r) return r;
  const int insertados = sqlite3_changes(c);

  // 4. The kept names go back onto the new turns of their label.
  for (const auto& [etiqueta, nombre] : nombres) {
    // The ids are gathered first, so the loop that updates turns does not run while a query is
    // still reading the same table. A label missing from the new turns gives an empty list.
    std::vector<std::int64_t> ids;
    {
      auto s = db::Sentencia::preparar(c, "SELECT id FROM turns WHERE meeting_id = ?1 AND speaker = ?2", meeting_id,
                                       etiqueta);
      if (!s) return error(s.error());
      while (true) {
        auto f = s.valor().paso();
        if (!f) return error(f.error());
        if (!f.valor()) break;
        ids.push_back(s.valor().entero(0));
      }
    }
    for (std::int64_t id : ids) {
      r = paso(db::ejecutar(c, "UPDATE turns SET speaker_corrected = ?1 WHERE id = ?2", nombre, id),
               "no se pudo conservar un nombre: ");
      if (!r) return r;
      // The name is also recorded as a correction of the new turn, since the old turn's record
      // does not carry over.
      r = db::anotar_correccion(c, meeting_id, id, db::Campo::speaker, etiqueta, nombre);
      if (!r) return r;
    }
  }

  // 5. The request's counters become the meeting's; a "meeting" never goes
  // back to "note", an unknown model keeps the old one.
  r = paso(db::ejecutar(c,
                        "UPDATE meetings SET discarded = (SELECT discarded FROM retranscriptions WHERE meeting_id = ?1), "
                        "kind = CASE WHEN (SELECT two_voices FROM retranscriptions WHERE meeting_id = ?1) THEN "
                        "'meeting' ELSE kind END, "
                        "model = coalesce((SELECT model FROM retranscriptions WHERE meeting_id = ?1), model), "
                        "prompt = (SELECT prompt FROM retranscriptions WHERE meeting_id = ?1) WHERE id = ?1",
                        meeting_id),
           NO_SE_SUSTITUYO);
  if (!r) return r;

  // 6. The summary described the old transcript.
  r = paso(db::ejecutar(c, "DELETE FROM digests WHERE meeting_id = ?1", meeting_id), NO_SE_SUSTITUYO);
  if (!r) return r;
  const bool resumen_borrado = sqlite3_changes(c) > 0;

  // 7-8. The voice was transcribed where it had been left out.
  const bool tu_voz = con_tu_voz(c, meeting_id);
  if (!se_calla(c, meeting_id)) {
    r = quitar_las_notas(c, meeting_id);
    if (!r) return r;
  }
  if (tu_voz) {
    r = paso(db::ejecutar(c, "UPDATE takes SET muted = NULL WHERE meeting_id = ?1", meeting_id), NO_SE_SUSTITUYO);
    if (!r) return r;
  }

  // 9-11. Nothing pending is left.
  for (const char* sql : {"DELETE FROM staged_turns WHERE meeting_id = ?1",
                          "DELETE FROM retranscriptions WHERE meeting_id = ?1",
                          "UPDATE transcription_jobs SET estado_previo = NULL, error_previo = NULL WHERE meeting_id = ?1"}) {
    r = paso(db::ejecutar(c, sql, meeting_id), NO_SE_SUSTITUYO);
    if (!r) return r;
  }

  // Written before the caller commits, so the line remains in the log even if the transaction is
  // rolled back afterwards.
  registro::escribir("[cola] la grabación " + std::to_string(meeting_id) + " se re-transcribió entera: " +
                     std::to_string(borrados) + " turnos se cambian por " + std::to_string(insertados) +
                     " · nombres conservados: " + std::to_string(nombres.size()) +
                     " · resumen borrado: " + (resumen_borrado ? "true" : "false"));
  return hecho();
}

}  // namespace retranscripcion

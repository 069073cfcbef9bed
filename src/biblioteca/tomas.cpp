/*
 * Stores the takes of a meeting in `takes` and keeps the copies of their data in the `meetings`
 * row in step. A new take goes from add_take (own transaction) or fijar_tomas through
 * anadir_toma_en, which picks the ord, inserts the row, copies the paths of take 1 to the meeting
 * and sums the seconds again. Readers go through takes_of, in ord order. Because a path can stand
 * both in the meeting row and in a take, the path queries look at both tables and must not count
 * or list it twice.
 */
#include "biblioteca/tomas.hpp"
#include "base/json.hpp"

#include <algorithm>

#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/texto.hpp"

namespace db {

namespace {

// Paths are stored as text; bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> texto_de_ruta(const std::optional<std::filesystem::path>& p) {
  // No path stays none, so the column gets NULL and not an empty string.
  if (!p) return std::nullopt;
  return texto::utf8_valido(p->native());
}

// Text for the `muted` column, which silenciado_de reads back: one stretch from 1.5 to 4 becomes
// [{"desde":1.5,"hasta":4.0}]. A take with no stretches stores NULL, not "[]".
std::optional<std::string> silencio_en_columna(const std::vector<llamada::Tramo>& tramos) {
  if (tramos.empty()) return std::nullopt;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& t : tramos) a.push_back({{"desde", t.desde}, {"hasta", t.hasta}});
  return a.dump();
}


}  // namespace

// These words are stored in takes.source and written to JSON, and origen_de must read each one
// back, so a new origin needs a line in both functions.
const char* texto_de(Origen o) {
  switch (o) {
    case Origen::pausa:
      return "pausa";
    case Origen::continuacion:
      return "continuacion";
    case Origen::archivo:
      return "archivo";
    case Origen::grabacion:
      break;
  }
  return "grabacion";
}

Origen origen_de(std::string_view t) {
  if (t == "pausa") return Origen::pausa;
  if (t == "continuacion") return Origen::continuacion;
  if (t == "archivo") return Origen::archivo;
  return Origen::grabacion;
}

void to_json(nlohmann::ordered_json& j, const Take& t) {
  j = nlohmann::ordered_json::object();
  j["ord"] = t.ord;
  j["micPath"] = o_nulo(t.mic_path);
  j["sysPath"] = o_nulo(t.sys_path);
  j["seconds"] = t.seconds;
  j["startedAt"] = t.started_at;
  j["source"] = texto_de(t.source);
}

// A meeting listed in borrados_en_curso counts as gone although its row is still there. A failing
// query also answers false.
bool existe_grabacion(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(
      c, "SELECT 1 FROM meetings WHERE id = ?1 AND id NOT IN (SELECT meeting_id FROM borrados_en_curso)", meeting_id);
  if (!s) return false;
  auto fila = s.valor().paso();
  return fila && fila.valor();
}

// A step that fails midway drops the rows already read and returns the error, so callers get the
// full list or none. A meeting without takes gives an empty list, not an error.
Resultado<std::vector<Take>> takes_of(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(
      c, "SELECT ord, mic_path, sys_path, seconds, started_at, source FROM takes WHERE meeting_id = ?1 ORDER BY ord",
      meeting_id);
  if (!s) return error(s.error());
  std::vector<Take> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    auto& st = s.valor();
    out.push_back(
        {st.entero(0), st.texto_o_nulo(1), st.texto_o_nulo(2), st.real(3), st.entero(4), origen_de(st.texto(5))});
  }
  return out;
}

Resultado<Take> insertar_toma(sqlite3* c, std::int64_t meeting_id, std::int64_t ord, const NuevaToma& t) {
  // The returned take holds the path text as stored, after any invalid bytes were replaced, so
  // that anadir_toma_en copies the same text to the meeting row. The muted stretches go only to
  // the column: Take has no field for them.
  Take out{ord, texto_de_ruta(t.mic_path), texto_de_ruta(t.sys_path), t.seconds, t.started_at, t.source};
  auto r = ejecutar(c,
                    "INSERT INTO takes (meeting_id, ord, mic_path, sys_path, seconds, started_at, source, muted) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    meeting_id, ord, out.mic_path, out.sys_path, t.seconds, t.started_at, texto_de(t.source),
                    silencio_en_columna(t.muted));
  if (!r) return error("no se pudo guardar la toma: " + r.error());
  return out;
}

// Makes up to four writes and reads that belong together: the ord, the row, the mirrored paths and
// the total. It opens no transaction, so after an error the caller has to roll back, or a take may
// stay without its mirror or its seconds.
Resultado<Take> anadir_toma_en(sqlite3* c, std::int64_t meeting_id, const NuevaToma& t) {
  // Ords start at 1: with no takes max is NULL, coalesce gives 0 and the new ord is 1; after takes
  // 1 and 2 it is 3.
  auto ord = consultar_entero(c, "SELECT coalesce(max(ord), 0) + 1 FROM takes WHERE meeting_id = ?1", meeting_id);
  if (!ord) return error(ord.error());
  auto toma = insertar_toma(c, meeting_id, ord.valor(), t);
  if (!toma) return toma;
  // Only the first take is mirrored; later ones leave the meeting's paths alone.
  if (ord.valor() == 1) {
    auto r = ejecutar(c, "UPDATE meetings SET audio_path = ?1, system_audio_path = ?2 WHERE id = ?3",
                      toma.valor().mic_path, toma.valor().sys_path, meeting_id);
    if (!r) return error("no se pudo registrar el audio de la toma: " + r.error());
  }
  // Summed from the rows, the new one included, and not added to the old value: takes of 60 and
  // 30.5 seconds store 90.5. It must therefore come after the insert.
  auto total = duracion_total(c, meeting_id);
  if (!total) return error(total.error());
  auto r = ejecutar(c, "UPDATE meetings SET audio_seconds = ?1 WHERE id = ?2", total.valor(), meeting_id);
  if (!r) return error("no se pudo actualizar la duración: " + r.error());
  return toma;
}

Resultado<Take> add_take(sqlite3* c, std::int64_t meeting_id, const NuevaToma& t) {
  // Checked before writing, so a meeting whose deletion has begun gets no new take.
  if (!existe_grabacion(c, meeting_id)) return error(YA_NO_EXISTE);
  return en_transaccion(c, [&] { return anadir_toma_en(c, meeting_id, t); });
}

Resultado<std::vector<std::int64_t>> fijar_tomas(sqlite3* c, std::int64_t meeting_id,
                                                 const std::vector<NuevaToma>& tomas) {
  // With the old rows gone, anadir_toma_en starts again at ord 1 and fills the mirror from the
  // first new take. The reset below matters when `tomas` is empty: nothing else would clear the
  // old paths and duration.
  auto r = ejecutar(c, "DELETE FROM takes WHERE meeting_id = ?1", meeting_id);
  if (r)
    r = ejecutar(c, "UPDATE meetings SET audio_path = NULL, system_audio_path = NULL, audio_seconds = 0 WHERE id = ?1",
                 meeting_id);
  if (!r) return error("no se pudo rehacer las tomas: " + r.error());
  std::vector<std::int64_t> ords;
  for (const auto& t : tomas) {
    // An error here leaves the delete and the earlier takes written; undoing them is up to the
    // caller's transaction.
    auto toma = anadir_toma_en(c, meeting_id, t);
    if (!toma) return error(toma.error());
    ords.push_back(toma.valor().ord);
  }
  return ords;
}

Resultado<double> duracion_total(sqlite3* c, std::int64_t meeting_id) {
  auto tomas = takes_of(c, meeting_id);
  if (!tomas) return error(tomas.error());
  double total = 0;
  for (const auto& t : tomas.valor()) total += t.seconds;
  return total;
}

std::vector<llamada::Tramo> silenciado_de(sqlite3* c, std::int64_t meeting_id, std::int64_t ord) {
  auto s = Sentencia::preparar(c, "SELECT muted FROM takes WHERE meeting_id = ?1 AND ord = ?2", meeting_id, ord);
  if (!s) return {};
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return {};
  auto texto = s.valor().texto_o_nulo(0);
  if (!texto) return {};
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // tests.
  nlohmann::json doc = nlohmann::json::parse(*texto, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<llamada::Tramo> out;
  for (const auto& el : doc) {
    // Both forms are read: {"desde":1,"hasta":2} and the pair [1,2]. One element of another shape,
    // or with a bound that is not a number, empties the whole result instead of being skipped.
    const nlohmann::json *d = nullptr, *h = nullptr;
    if (el.is_object() && el.contains("desde") && el.contains("hasta")) {
      d = &el.at("desde"), h = &el.at("hasta");
    } else if (el.is_array() && el.size() == 2) {
      d = &el[0], h = &el[1];
    } else {
      return {};
    }
    if (!d->is_number() || !h->is_number()) return {};
    out.push_back({d->get<double>(), h->get<double>()});
  }
  return out;
}

std::vector<std::string> rutas_de_las_tomas(const std::vector<Take>& tomas) {
  std::vector<std::string> out;
  for (const auto& t : tomas) {
    if (t.mic_path) out.push_back(*t.mic_path);
    if (t.sys_path) out.push_back(*t.sys_path);
  }
  return out;
}

// Tracks come by take, microphone before system; a take with one path gives one track.
std::vector<Pista> audio_paths_of(sqlite3* c, std::int64_t meeting_id) {
  auto tomas = takes_of(c, meeting_id);
  if (!tomas) return {};
  std::vector<Pista> out;
  for (const auto& t : tomas.valor()) {
    if (t.mic_path) out.push_back({"mic", *t.mic_path, t.ord});
    if (t.sys_path) out.push_back({"system", *t.sys_path, t.ord});
  }
  return out;
}

// UNION yields each meeting id once, even when the path is in the meeting row and in its first
// take.
std::vector<std::int64_t> grabaciones_con_audio(sqlite3* c, const std::string& ruta) {
  auto s = Sentencia::preparar(c,
                               "SELECT id FROM meetings WHERE audio_path = ?1 OR system_audio_path = ?1 "
                               "UNION SELECT meeting_id FROM takes WHERE mic_path = ?1 OR sys_path = ?1",
                               ruta);
  return enteros_de(std::move(s)).valor_o({});
}

// UNION removes duplicates, so a path held by both the meeting and a take appears once. The join
// with `meetings` leaves out takes whose meeting row is gone and supplies the columns the
// conditions test.
Resultado<std::vector<std::string>> rutas_de_audio(sqlite3* c, CuyasRutas cuales) {
  // Each condition is a constant of this file; callers only pick one.
  const char* sql = nullptr;
  switch (cuales) {
    case CuyasRutas::todas:
      sql =
          "SELECT audio_path FROM meetings WHERE audio_path IS NOT NULL "
          "UNION SELECT system_audio_path FROM meetings WHERE system_audio_path IS NOT NULL "
          "UNION SELECT t.mic_path FROM takes t JOIN meetings m ON m.id = t.meeting_id WHERE t.mic_path IS NOT NULL "
          "UNION SELECT t.sys_path FROM takes t JOIN meetings m ON m.id = t.meeting_id WHERE t.sys_path IS NOT NULL";
      break;
    case CuyasRutas::sin_candado:
      sql =
          "SELECT audio_path FROM meetings WHERE audio_path IS NOT NULL AND locked = 0 "
          "UNION SELECT system_audio_path FROM meetings WHERE system_audio_path IS NOT NULL AND locked = 0 "
          "UNION SELECT t.mic_path FROM takes t JOIN meetings m ON m.id = t.meeting_id "
          "WHERE t.mic_path IS NOT NULL AND m.locked = 0 "
          "UNION SELECT t.sys_path FROM takes t JOIN meetings m ON m.id = t.meeting_id "
          "WHERE t.sys_path IS NOT NULL AND m.locked = 0";
      break;
    case CuyasRutas::fuera_de_grabacion:
      sql =
          "SELECT audio_path FROM meetings WHERE audio_path IS NOT NULL AND transcript_state <> 'grabando' "
          "UNION SELECT system_audio_path FROM meetings "
          "WHERE system_audio_path IS NOT NULL AND transcript_state <> 'grabando' "
          "UNION SELECT t.mic_path FROM takes t JOIN meetings m ON m.id = t.meeting_id "
          "WHERE t.mic_path IS NOT NULL AND m.transcript_state <> 'grabando' "
          "UNION SELECT t.sys_path FROM takes t JOIN meetings m ON m.id = t.meeting_id "
          "WHERE t.sys_path IS NOT NULL AND m.transcript_state <> 'grabando'";
      break;
  }
  return textos_de(Sentencia::preparar(c, sql));
}

// Runs four separate updates without opening a transaction, so an error after the first leaves
// earlier ones in place unless the caller rolls back.
Resultado<std::int64_t> reemplazar_ruta_de_audio(sqlite3* c, const std::string& vieja, const std::string& nueva) {
  const char* sqls[] = {
      "UPDATE meetings SET audio_path = ?2 WHERE audio_path = ?1",
      "UPDATE meetings SET system_audio_path = ?2 WHERE system_audio_path = ?1",
      "UPDATE takes SET mic_path = ?2 WHERE mic_path = ?1",
      "UPDATE takes SET sys_path = ?2 WHERE sys_path = ?1",
  };
  std::int64_t n[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    auto r = ejecutar(c, sqls[i], vieja, nueva);
    if (!r) return error("no se pudo actualizar la ruta del audio: " + r.error());
    // Read straight after each update, since the next one overwrites the count.
    n[i] = sqlite3_changes(c);
  }
  // The meeting row repeats take 1, so adding all four would count that track twice. A microphone
  // path in the meeting and in take 1 gives n = {1, 0, 1, 0} and the answer 1; shared by takes 1
  // and 2 it gives {1, 0, 2, 0} and 2.
  return std::max(n[0], n[2]) + std::max(n[1], n[3]);
}

}  // namespace db

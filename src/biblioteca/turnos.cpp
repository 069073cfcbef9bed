/*
 * Writes recognised segments as turns, applies text corrections to them and reads and writes the
 * correction log. An edit runs from edit_turn_en, which compares the new text with the one shown,
 * through corregir_texto, which sets the `corrected` column, to anotar_correccion, which adds the
 * log row; `turns.text` is left untouched throughout. corrections_of reads the log back from the
 * database, while correcciones_de_json reads one from JSON text and stops at the first invalid
 * entry.
 */
#include "biblioteca/turnos.hpp"

#include "biblioteca/db.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/json_estricto.hpp"
#include "base/reloj.hpp"
#include "base/texto.hpp"

namespace db {

namespace {

// The stored and exported word for a field; campo_de_json and corrections_of must know the same
// words.
const char* texto_de(Campo c) { return c == Campo::speaker ? "speaker" : "text"; }

// One body for both JSON types, so the ordered and the plain form cannot drift apart.
template <class J>
void volcar(J& j, const Correccion& c) {
  j = J::object();
  j["turn"] = c.turn;
  j["field"] = texto_de(c.field);
  j["before"] = c.before;
  j["after"] = c.after;
  j["at"] = c.at;
}

// Matches exactly, case included: "Text" is an error and not a default.
Resultado<Campo> campo_de_json(const nlohmann::json& v) {
  if (!v.is_string()) return error(json_estricto::tipo_invalido(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "text") return Campo::text;
  if (s == "speaker") return Campo::speaker;
  return error("unknown variant `" + s + "`, expected `text` or `speaker`");
}

Resultado<Correccion> correccion_de_json(const nlohmann::json& el) {
  Correccion c;
  // The short form is [turn, field, before, after, at], for example [3, "text", "ola", "hola",
  // 1700]. Every element's type is checked before `get` is called on it.
  if (el.is_array()) {
    // The same five values in field order.
    if (el.size() != 5)
      return error("invalid length " + std::to_string(el.size()) + ", expected struct Correccion with 5 elements");
    if (!el[0].is_number_integer()) return error(json_estricto::tipo_invalido(el[0], "i64"));
    auto f = campo_de_json(el[1]);
    if (!f) return error(f.error());
    for (int i : {2, 3})
      if (!el[i].is_string()) return error(json_estricto::tipo_invalido(el[i], "a string"));
    if (!el[4].is_number_integer()) return error(json_estricto::tipo_invalido(el[4], "i64"));
    return Correccion{el[0].get<std::int64_t>(), f.valor(), el[2].get<std::string>(), el[3].get<std::string>(),
                      el[4].get<std::int64_t>()};
  }
  json_estricto::Campos campos(el, "struct Correccion");
  if (auto o = campos.es_objeto(); !o) return error(o.error());
  auto turn = campos.entero("turn");
  if (!turn) return error(turn.error());
  auto field = campos.requerido("field");
  if (!field) return error(field.error());
  auto f = campo_de_json(*field.valor());
  if (!f) return error(f.error());
  auto before = campos.texto("before");
  if (!before) return error(before.error());
  auto after = campos.texto("after");
  if (!after) return error(after.error());
  auto at = campos.entero("at");
  if (!at) return error(at.error());
  return Correccion{turn.valor(), f.valor(), before.valor(), after.valor(), at.valor()};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Correccion& c) { volcar(j, c); }
void to_json(nlohmann::json& j, const Correccion& c) { volcar(j, c); }

// All or nothing: one bad element fails the whole list. An empty array is valid and gives no
// corrections.
Resultado<std::vector<Correccion>> correcciones_de_json(std::string_view texto) {
  auto doc = json_estricto::leer(texto);
  if (!doc) return error(doc.error());
  if (!doc.valor().is_array()) return error(json_estricto::tipo_invalido(doc.valor(), "a sequence"));
  std::vector<Correccion> out;
  for (const auto& el : doc.valor()) {
    auto c = correccion_de_json(el);
    if (!c) return error(c.error());
    out.push_back(std::move(c.valor()));
  }
  return out;
}

Hecho insertar_turnos(sqlite3* c, std::int64_t meeting_id, const std::vector<asr::Segment>& segmentos, double offset) {
  // Turn ords start at 0, unlike take ords: with no turns it is -1 + 1 = 0, and after a last ord
  // of 4 it is 5.
  auto primero = consultar_entero(c, "SELECT coalesce(max(ord), -1) + 1 FROM turns WHERE meeting_id = ?1", meeting_id);
  if (!primero) return error(primero.error());
  auto s = Sentencia::preparar(
      c,
      "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker, words) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!s) return error(s.error());
  std::int64_t ord = primero.valor();
  for (const auto& seg : segmentos) {
    auto& st = s.valor();
    // One prepared statement serves all segments; SQLite refuses new bindings on a statement that
    // has been stepped until it is reset.
    st.reiniciar();
    st.bind(1, meeting_id)
        .bind(2, ord++)
        .bind(3, offset + seg.start)
        .bind(4, offset + seg.end)
        .bind(5, seg.text)
        .bind(6, seg.speaker)
        .bind(7, palabras_en_columna(seg.words));
    auto r = st.ejecutar();
    if (!r) return error("no se pudo guardar un turno: " + r.error());
  }
  return hecho();
}

Hecho edit_turn_en(sqlite3* c, std::int64_t turn_id, std::string_view texto) {
  // Collapsed before both checks, so text of blanks alone is refused and a change in spacing alone
  // may count as no change.
  const std::string nuevo = texto::colapsar_blancos(texto);
  if (nuevo.empty()) return error(TURNO_VACIO);
  auto s = Sentencia::preparar(c, "SELECT meeting_id, text, corrected FROM turns WHERE id = ?1", turn_id);
  if (!s) return error(TURNO_NO_EXISTE);
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return error(TURNO_NO_EXISTE);
  const std::int64_t meeting_id = s.valor().entero(0);
  const std::string transcrito = s.valor().texto(1);
  // The shown text is the correction if there is one, otherwise the recognised text.
  const std::string actual = s.valor().texto_o_nulo(2).value_or(transcrito);
  // Releases the SELECT, which stopped at its first row and would still hold its read open, before
  // the same row is updated. The values needed were copied above.
  s = Sentencia();
  if (nuevo == actual) return hecho();
  return corregir_texto(c, meeting_id, turn_id, transcrito, actual, nuevo);
}

Hecho corregir_texto(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id, std::string_view transcrito,
                     std::string_view actual, std::string_view nuevo) {
  // Going back to the recognised text clears the column but is still logged: recognised "ola",
  // shown "hola", new "ola" stores NULL and logs "hola" to "ola".
  std::optional<std::string_view> guardar;
  if (nuevo != transcrito) guardar = nuevo;
  auto r = ejecutar(c, "UPDATE turns SET corrected = ?1 WHERE id = ?2", guardar, turn_id);
  if (!r) return error("no se pudo corregir el turno: " + r.error());
  return anotar_correccion(c, meeting_id, turn_id, Campo::text, actual, nuevo);
}

Hecho anotar_correccion(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id, Campo campo, std::string_view antes,
                        std::string_view despues) {
  // The shown text or name this replaces leaves the index, and must leave
  // the log file too.
  sin_rastro(c);
  auto r = ejecutar(c,
                    "INSERT INTO corrections (meeting_id, turn_id, field, before, after, at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    meeting_id, turn_id, texto_de(campo), antes, despues, ahora());
  if (!r) return error("no se pudo anotar la corrección: " + r.error());
  return hecho();
}

Resultado<std::vector<Correccion>> corrections_of(sqlite3* c, std::int64_t meeting_id) {
  // The log refers to turns by row id; the join turns that into the ord. Ordering by the log's own
  // id gives the order of insertion, even for equal times.
  auto s = Sentencia::preparar(c,
                               "SELECT t.ord, c.field, c.before, c.after, c.at FROM corrections c "
                               "JOIN turns t ON t.id = c.turn_id WHERE c.meeting_id = ?1 ORDER BY c.id",
                               meeting_id);
  if (!s) return error(s.error());
  std::vector<Correccion> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    auto& st = s.valor();
    // Any stored field other than "speaker" reads as text.
    out.push_back({st.entero(0), st.texto(1) == "speaker" ? Campo::speaker : Campo::text, st.texto(2), st.texto(3),
                   st.entero(4)});
  }
  return out;
}

}  // namespace db

/*
 * Stores a meeting's turns and the history of the corrections made to them. An edit runs from
 * edit_turn_en through corregir_texto, which changes `corrected` and leaves the transcribed `text`
 * alone, to anotar_correccion, which adds the history row. corrections_of reads that history back,
 * and the JSON functions carry the same five values out and in. Several of these steps write more
 * than once without starting a transaction, so a caller that needs all or nothing must hold one
 * around the call.
 */
#include "db/turnos.hpp"

#include <set>

#include "db/reunion.hpp"
#include "db/sentencia.hpp"
#include "reloj/reloj.hpp"
#include "texto/unicode.hpp"

namespace db {

namespace {

// These words go both into the JSON and into the `field` column, where corrections_of compares
// them, so changing one would affect stored rows.
const char* texto_de(Campo c) { return c == Campo::speaker ? "speaker" : "text"; }

// One template serves both JSON types, so the two forms cannot drift apart; only the ordered type
// keeps the keys in this order.
template <class J>
void volcar(J& j, const Correccion& c) {
  j = J::object();
  j["turn"] = c.turn;
  j["field"] = texto_de(c.field);
  j["before"] = c.before;
  j["after"] = c.after;
  j["at"] = c.at;
}

Resultado<Campo> campo_de_json(const nlohmann::json& v) {
  if (!v.is_string()) return error("\"field\" debe ser un texto: \"text\" o \"speaker\"");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "text") return Campo::text;
  if (s == "speaker") return Campo::speaker;
  return error("\"field\" debe ser \"text\" o \"speaker\", no " + s);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Correccion& c) { volcar(j, c); }
void to_json(nlohmann::json& j, const Correccion& c) { volcar(j, c); }

// Each correction may be an object or a list of five values in the order turn, field, before,
// after, at, as in [3, "text", "ola", "hola", 5]. One bad element refuses the whole text.
Resultado<std::vector<Correccion>> correcciones_de_json(std::string_view texto) {
  // nlohmann keeps the last of two equal keys silently; the parse callback
  // sees every key, so a repeated one is caught here.
  std::vector<std::set<std::string>> abiertos;
  std::optional<std::string> repetida;
  auto vigilar = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
    using E = nlohmann::json::parse_event_t;
    // One set of keys for each open object, innermost last: {"a":1,"a":2} is a repeat, while the
    // same key in two neighbouring objects is not. Only the first repeat is kept for the message.
    if (ev == E::object_start) abiertos.emplace_back();
    else if (ev == E::object_end && !abiertos.empty()) abiertos.pop_back();
    else if (ev == E::key && !abiertos.empty() && !abiertos.back().insert(v.get<std::string>()).second && !repetida)
      repetida = v.get<std::string>();
    // Answering false would make the parser drop the value from the document.
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(texto.begin(), texto.end(), vigilar);
  } catch (const nlohmann::json::exception& e) {
    return error(e.what());
  }
  if (repetida) return error("clave repetida: " + *repetida);
  if (!doc.is_array()) return error("se esperaba una lista de correcciones");
  std::vector<Correccion> out;
  // get throws when a value has the wrong type, such as a text for `turn`; the catch below turns
  // that into an ordinary error.
  try {
    for (const auto& el : doc) {
      Correccion c;
      if (el.is_array()) {
        // Must come before the indexing below: reading past the end of a const JSON array is
        // undefined.
        if (el.size() != 5) return error("una corrección en forma de lista lleva 5 valores");
        c.turn = el[0].get<std::int64_t>();
        auto f = campo_de_json(el[1]);
        if (!f) return error(f.error());
        c.field = f.valor();
        c.before = el[2].get<std::string>();
        c.after = el[3].get<std::string>();
        c.at = el[4].get<std::int64_t>();
      } else if (el.is_object()) {
        for (const char* k : {"turn", "field", "before", "after", "at"})
          if (!el.contains(k)) return error(std::string("falta la clave ") + k);
        c.turn = el.at("turn").get<std::int64_t>();
        auto f = campo_de_json(el.at("field"));
        if (!f) return error(f.error());
        c.field = f.valor();
        c.before = el.at("before").get<std::string>();
        c.after = el.at("after").get<std::string>();
        c.at = el.at("at").get<std::int64_t>();
      } else {
        return error("una corrección es un objeto o una lista");
      }
      out.push_back(std::move(c));
    }
  } catch (const nlohmann::json::exception& e) {
    return error(e.what());
  }
  return out;
}

// Numbering goes on from the meeting's last turn: after a highest `ord` of 4 the next is 5, and
// with no turns -1 + 1 gives 0. The offset shifts both times, so with 60 a segment from 1.5 to 3
// is stored as 61.5 to 63. A failure midway returns at once, with the earlier rows already
// inserted.
Hecho insertar_turnos(sqlite3* c, std::int64_t meeting_id, const std::vector<asr::Segment>& segmentos,
                      double offset) {
  auto primero = consultar_entero(c, "SELECT coalesce(max(ord), -1) + 1 FROM turns WHERE meeting_id = ?1", meeting_id);
  if (!primero) return error(primero.error());
  auto s = Sentencia::preparar(
      c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker, words) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!s) return error(s.error());
  std::int64_t ord = primero.valor();
  for (const auto& seg : segmentos) {
    auto& st = s.valor();
    // The one prepared statement serves every segment, and SQLite refuses new values on a
    // statement that has run and not been reset.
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

// The new text is compared, after its blanks are collapsed, with the text in force: the correction
// if there is one, else the transcription. When they are equal nothing is written and the history
// gets no row. A failed query is answered like a missing turn.
Hecho edit_turn_en(sqlite3* c, std::int64_t turn_id, std::string_view texto) {
  const std::string nuevo = texto::colapsar_blancos(texto);
  if (nuevo.empty()) return error(TURNO_VACIO);
  auto s = Sentencia::preparar(c, "SELECT meeting_id, text, corrected FROM turns WHERE id = ?1", turn_id);
  if (!s) return error(TURNO_NO_EXISTE);
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return error(TURNO_NO_EXISTE);
  const std::int64_t meeting_id = s.valor().entero(0);
  const std::string transcrito = s.valor().texto(1);
  const std::string actual = s.valor().texto_o_nulo(2).value_or(transcrito);
  // Lets go of the SELECT before the UPDATE on the same table; the values needed later are already
  // in strings of their own.
  s = Sentencia();
  if (nuevo == actual) return hecho();
  return corregir_texto(c, meeting_id, turn_id, transcrito, actual, nuevo);
}

// Going back to the transcribed text stores no correction instead of a copy of it. With "ola"
// transcribed, "hola" in force and "ola" as the new text, `corrected` is emptied and the history
// notes "hola" to "ola".
Hecho corregir_texto(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id, std::string_view transcrito,
                     std::string_view actual, std::string_view nuevo) {
  std::optional<std::string_view> guardar;
  if (nuevo != transcrito) guardar = nuevo;
  auto r = ejecutar(c, "UPDATE turns SET corrected = ?1 WHERE id = ?2", guardar, turn_id);
  if (!r) return error("no se pudo corregir el turno: " + r.error());
  return anotar_correccion(c, meeting_id, turn_id, Campo::text, actual, nuevo);
}

Hecho anotar_correccion(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id, Campo campo,
                        std::string_view antes, std::string_view despues) {
  auto r = ejecutar(c,
                    "INSERT INTO corrections (meeting_id, turn_id, field, before, after, at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    meeting_id, turn_id, texto_de(campo), antes, despues, ahora());
  if (!r) return error("no se pudo anotar la corrección: " + r.error());
  return hecho();
}

// `turn` in the result is the turn's `ord`, not its id, so it is looked up through the join; a
// correction whose turn has no row is therefore left out. Rows come in order of correction id.
Resultado<std::vector<Correccion>> corrections_of(sqlite3* c, std::int64_t meeting_id) {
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
    out.push_back({st.entero(0), st.texto(1) == "speaker" ? Campo::speaker : Campo::text, st.texto(2), st.texto(3),
                   st.entero(4)});
  }
  return out;
}

}  // namespace db

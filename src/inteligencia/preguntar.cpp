/*
 * Answers a question from the stored transcripts. ask_meetings reduces the question to search
 * terms, buscar_pasajes ranks matching turns through the full-text index, and responder numbers
 * them for the model and turns the numbers it cites back into passages. That numbering is the link
 * between prompt and sources, so the passage list must not change in between. The database
 * connection is held only for the settings and the search, not while the model works.
 */
#include "inteligencia/preguntar.hpp"

#include <algorithm>
#include <set>

#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "inteligencia/ejecutor.hpp"
#include "inteligencia/respuestas.hpp"

namespace inteligencia {

const char* const SISTEMA_DE_LA_BIBLIOTECA =
    "Respondes preguntas sobre las reuniones y notas de una persona usando SOLO los fragmentos numerados que se te "
    "dan. Si la respuesta no está en los fragmentos, lo dices sin adivinar. Respondes en el idioma de la pregunta, en "
    "1 a 4 frases, y citas los números de los fragmentos que usaste. Respondes solo JSON: {\"respuesta\": \"...\", "
    "\"fuentes\": [n]}";

namespace {

using oj = nlohmann::ordered_json;

// Compared byte for byte with the lower-cased terms.
const std::set<std::string_view>& palabras_vacias() {
  static const std::set<std::string_view> p = {
      "que",      "qué",     "los",     "las",      "del",     "una",      "uno",     "unos",     "unas",
      "por",      "para",    "con",     "sin",      "sobre",   "entre",    "como",    "cómo",     "cuál",
      "cual",     "cuáles",  "cuando",  "cuándo",   "donde",   "dónde",    "quién",   "quien",    "quiénes",
      "cuánto",   "cuanto",  "cuántos", "hay",      "fue",     "era",      "son",     "está",     "esta",
      "este",     "esto",    "eso",     "esa",      "ese",     "ellos",    "ella",    "él",       "nos",
      "les",      "mis",     "sus",     "tus",      "dijo",    "dije",     "dijimos", "dijeron",  "habló",
      "hablamos", "hablaron", "hablé",  "reunión",  "reuniones", "llamada", "nota",   "notas",    "algo",
      "alguien",  "todo",    "todos",   "más",      "muy",     "pero",     "también", "tiene",    "tengo",
      "tenemos",  "the",     "and",     "what",     "who",     "when",     "where",   "which",    "did",
      "does",     "was",     "were",    "about",    "with",    "from",     "that",    "this",     "meeting"};
  return p;
}

// Accented letters and "ñ" count as part of a word; spaces, hyphens, apostrophes and "¿" end one.
bool de_palabra(char32_t c) {
  return (c < 0x80 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
         texto::es_alfabetico(c) || texto::es_numerico(c);
}

}  // namespace

oj a_json(const Pasaje& p) {
  oj j = oj::object();
  j["meetingId"] = p.meeting_id;
  j["titulo"] = p.titulo;
  j["startedAt"] = p.started_at;
  j["turnId"] = p.turn_id;
  j["start"] = p.start;
  // The key stays present as null when the turn has no speaker, so every source has the same
  // shape.
  j["hablante"] = p.hablante ? oj(*p.hablante) : oj(nullptr);
  j["texto"] = p.texto;
  return j;
}

oj a_json(const Respuesta& r) {
  oj j = oj::object();
  j["respuesta"] = r.respuesta;
  j["fuentes"] = oj::array();
  for (const auto& p : r.fuentes) j["fuentes"].push_back(a_json(p));
  return j;
}

std::vector<std::string> terminos_de(std::string_view pregunta) {
  // "¿Qué dijo Ana del presupuesto de Ana?" gives "ana" and "presupuesto": "qué", "dijo" and "del"
  // are stop words, "de" is too short and the second "ana" is already there.
  std::vector<std::string> out;
  std::string actual;
  auto cerrar = [&] {
    if (actual.empty()) return;
    std::string t = texto::minusculas(actual);
    actual.clear();
    // Length is counted in characters, not bytes, so "él" is two and is dropped. Lower-casing
    // comes first because the stop words are stored in lower case.
    if (texto::longitud(t) < 3 || palabras_vacias().count(t)) return;
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  };
  for (const char32_t c : texto::codigos(pregunta)) {
    if (de_palabra(c)) {
      texto::anadir_utf8(actual, c);
    } else {
      cerrar();
    }
  }
  // Closes a word that runs to the end of the question, with no separator after it.
  cerrar();
  return out;
}

std::string consulta_de(const std::vector<std::string>& terminos) {
  std::string q;
  for (const auto& t : terminos) {
    if (!q.empty()) q += " OR ";
    std::string limpio;
    for (char c : t)
      if (c != '"') limpio += c;
    // Quoting makes the index read a term as plain text, even one spelled like an operator; a
    // quote inside would end it early, hence the removal above. The star matches beginnings, so
    // "ana" also finds "anabel".
    q += "\"" + limpio + "\"*";
  }
  return q;
}

// Locked meetings and those being deleted are excluded inside the query, before the limit, so they
// never use up one of the 40 places. The ranked rows are then cut to the byte budget.
Resultado<std::vector<Pasaje>> buscar_pasajes(sqlite3* c, const std::vector<std::string>& terminos) {
  std::vector<Pasaje> out;
  // Without terms there is nothing to match; responder turns the empty list into the fixed answer.
  if (terminos.empty()) return out;
  // The index's own order (equal ranks by row id, as the index gives them),
  // written so that only the best 40 are kept while every match is ranked:
  // the index ordering by rank alone would sort every match of a common
  // word, a block of memory each.
  auto s = db::Sentencia::preparar(
      c,
      "SELECT t.meeting_id, m.title, m.started_at, t.id, t.start_s, coalesce(t.speaker_corrected, t.speaker), "
      "coalesce(t.corrected, t.text) FROM turns_fts f JOIN turns t ON t.id = f.rowid JOIN meetings m ON m.id = "
      "t.meeting_id WHERE turns_fts MATCH ?1 AND m.locked = 0 AND m.id NOT IN (SELECT meeting_id FROM "
      "borrados_en_curso) ORDER BY rank, f.rowid LIMIT ?2",
      consulta_de(terminos), PASAJES_BUSCADOS);
  if (!s) return error(s.error());
  std::size_t gasto = 0;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    const auto& f = s.valor();
    // Filled by position: the column order of the SELECT and the field order of Pasaje must change
    // together.
    Pasaje p{f.entero(0), f.texto(1), f.entero(2), f.entero(3), f.real(4), f.texto_o_nulo(5), f.texto(6)};
    // Counts bytes of title and text plus a flat 40; the speaker's name is not measured. With
    // 11,900 spent, a passage of 100 bytes costs 140 and would reach 12,040, so reading stops
    // there.
    const std::size_t cuesta = p.titulo.size() + p.texto.size() + 40;
    // The best passage goes whatever it costs; reading stops at the first
    // later one that does not fit.
    if (!out.empty() && gasto + cuesta > PRESUPUESTO_DE_PASAJES) break;
    gasto += cuesta;
    out.push_back(std::move(p));
  }
  return out;
}

Resultado<Respuesta> responder(const std::filesystem::path& modelo, const std::string& pregunta,
                               const std::vector<Pasaje>& pasajes, const Contextos& k) {
  // The model is not asked when there is nothing to show it.
  if (pasajes.empty()) return Respuesta{NADA_EN_TUS_REUNIONES, {}};
  std::string lineas;
  for (std::size_t i = 0; i < pasajes.size(); ++i) {
    const auto& p = pasajes[i];
    if (i) lineas += '\n';
    // The number is the position in pasajes, counted from 0, and gives lines such as "[0]
    // «Presupuesto» — Ana: …". The speaker part is left out when unknown.
    lineas += "[" + std::to_string(i) + "] «" + p.titulo + "» — " + (p.hablante ? *p.hablante + ": " : "") + p.texto;
  }
  const std::string usuario = "Fragmentos:\n" + lineas + "\n\nPregunta: " + pregunta;
  auto t = pedir(modelo, Pedido{SISTEMA_DE_LA_BIBLIOTECA, con_contexto(k, usuario), 500, 0.2f, true});
  if (!t) return error(t.error());
  // The values come back in the order of the names asked for: 0 is the answer, 1 the sources. A
  // reply of the wrong shape is logged by category and answered with one general message, while a
  // failure of the runner keeps its own text.
  auto leido = leer_respuesta_del_modelo(t.valor(), {"respuesta", "fuentes"});
  if (!leido) return error(respuesta_ilegible(categoria_de_lectura(leido.error())));
  auto texto_ = texto_del_campo(leido.valor()[0]);
  if (!texto_) return error(respuesta_ilegible(categoria_de_lectura(texto_.error())));
  auto numeros = numeros_del_campo(leido.valor()[1]);
  if (!numeros) return error(respuesta_ilegible(categoria_de_lectura(numeros.error())));

  Respuesta r;
  for (const auto n : numeros.valor()) {
    // The model may cite a number it was never given; that one is skipped and the answer kept.
    // With three passages, [2, 0, 2, 9] yields passages 2 and 0, in the order cited and without
    // the repeat.
    if (n >= pasajes.size()) continue;
    const auto& p = pasajes[n];
    if (std::find(r.fuentes.begin(), r.fuentes.end(), p) == r.fuentes.end()) r.fuentes.push_back(p);
  }
  r.respuesta = texto::recortar_blancos(texto_.valor());
  // An answer of nothing but blanks becomes the fixed text, so the user never gets an empty one.
  if (r.respuesta.empty()) r.respuesta = NADA_EN_TUS_REUNIONES;
  return r;
}

Resultado<Respuesta> ask_meetings(Estados& estados, std::string_view entrada) {
  auto falla = [](const std::string& t) { return error(fallos::humanizar(t)); };
  // Checked before the question, so a missing model is reported even when the question is empty.
  auto modelo = modelo_local(estados);
  if (!modelo) return error(modelo.error());
  const std::string pregunta = texto::colapsar_blancos(entrada);
  if (pregunta.empty()) return falla("escribe una pregunta");

  Contextos k;
  std::vector<Pasaje> pasajes;
  {
    // Lives only in this block: the connection is given up before the model call, which may last
    // minutes.
    auto g = estados.obtener<db::Db>().conn();
    k.profile = db::get_setting(g, "profile").value_or("");
    k.vocabulary = db::get_setting(g, "vocabulary").value_or("");
    auto r = buscar_pasajes(g, terminos_de(pregunta));
    if (!r) return falla(r.error());
    pasajes = std::move(r).valor();
  }
  // The lambda borrows the locals by reference, which works because the result is taken here,
  // before they go out of scope.
  auto tarea = tareas::en_bloqueo([&] { return responder(modelo.valor(), pregunta, pasajes, k); });
  // Two layers of failure: this one is the background job itself, the next one the answer it
  // produced.
  if (!tarea) return falla("la pregunta falló: " + tarea.error());
  auto r = std::move(tarea).valor();
  if (!r) return falla(r.error());
  return r;
}

void registrar_comandos_de_la_biblioteca(lib::Despachador& d) {
  d.registrar("ask_meetings", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = ask_meetings(ctx.estados, ctx.args.texto("question"));
    // ask_meetings has already worded the message for the user, so it is passed on unchanged.
    if (!r) return lib::Salida(error_de(fallos::Fallo::tal_cual(r.error())));
    return lib::json(a_json(r.valor()));
  });
}

}  // namespace inteligencia

/*
 * Answers a question about one meeting with a local language model and keeps the answer next to
 * the meeting. ask_meeting copies the turns out while it holds the database connection, ends that
 * hold, and runs preguntar_a_la_reunion as a blocking task. A transcript over the byte budget
 * first goes through a selecting pass, part by part. The model cites turns by their position in
 * the list it was shown, and these positions become start times and speakers before anything is
 * saved. Replies are read strictly first and by a looser salvage after that. Saving takes the
 * connection a second time, so the meeting's state is checked again.
 */
#include "inteligencia/preguntas.hpp"

#include <algorithm>
#include <chrono>
#include <compare>
#include <set>

#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/json_estricto.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/preguntas.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "inteligencia/ejecutor.hpp"
#include "inteligencia/preguntar.hpp"
#include "inteligencia/respuestas.hpp"

namespace inteligencia {

// The key "turnos" must stay in step with the one senalados reads back. The limit of 20 is only a
// request here; preguntar_a_la_reunion enforces it with MAXIMO_DE_SENALADOS.
const char* const SISTEMA_DE_SENALAR =
    "Te doy una parte de una reunión, con sus turnos numerados, y una pregunta sobre la reunión completa. Señalas "
    "los turnos de ESTA parte que sirven para responderla, también los que dan el contexto necesario: quién estaba, "
    "quién se fue o volvió, qué pasó justo antes o después. «Tú» es quien grabó; «Ellos» puede ser varias personas, "
    "así que fíjate en los nombres que se dicen. Solo los 20 más importantes, nunca más. Si en esta parte no hay "
    "nada que sirva, lista vacía. Respondes solo JSON: {\"turnos\": [n]}";

// rescatar searches the reply for the two key names literally, and the fixed sentence for "nothing
// was said" must match NO_SE_HABLO byte for byte, because the reply is compared with that
// constant.
const char* const SISTEMA_DE_RESPONDER =
    "Respondes preguntas sobre UNA reunión usando solo sus turnos numerados. El hablante «Tú» es quien grabó y "
    "quien te pregunta: háblale de tú («tú mandas el contrato hoy»); si el contexto dice cómo se llama, «Tú» es esa "
    "persona. «Ellos» puede ser una o varias personas del otro lado de la llamada: usa los nombres que se dicen, los "
    "saludos y quién entra o sale para saber quién habla, y si no se puede saber con certeza, dilo. Si la respuesta "
    "está solo en parte, di lo que sí se habló en vez de descartarla. Respondes en el idioma de la pregunta, en 1 a 5 "
    "frases, concretas y sin relleno, y citas los números de los turnos que usaste (máximo 8). No menciones números "
    "de turno en la respuesta: van aparte, en la lista. Solo si en los turnos no hay nada relacionado, respondes "
    "exactamente «No se habló de eso en esta reunión.» y no citas nada. Respondes solo JSON: {\"respuesta\": \"...\", "
    "\"turnos\": [n]}";

namespace {

using json = nlohmann::json;
using oj = nlohmann::ordered_json;

// Counted for each part, not for the whole meeting, so a long transcript can yield more picks in
// total.
constexpr std::size_t MAXIMO_DE_SENALADOS = 20;
constexpr std::size_t MAXIMO_DE_CITAS = 8;

// The bracketed number is the one the model has to cite, so the caller decides what it means: a
// position in the whole meeting when selecting, a position in the kept turns when answering.
std::string linea(std::size_t n, const TurnoCitable& t) {
  std::string s = "[" + std::to_string(n) + "] ";
  if (t.speaker) s += *t.speaker + ": ";
  return s + t.text;
}

// The numbers run along with the iterator from `primero`. A part covering turns 40 to 54 is
// printed as [40] to [54], so the picks need no translating afterwards.
template <class It>
std::string lineas(It desde, It hasta, std::size_t primero) {
  std::string s;
  for (auto it = desde; it != hasta; ++it, ++primero) {
    if (!s.empty()) s += '\n';
    s += linea(primero, *it);
  }
  return s;
}

using Contestacion = std::pair<std::string, std::vector<Cita>>;
Contestacion sin_respuesta() { return {NO_SE_HABLO, {}}; }

// The answer salvaged from a reply that does not read as JSON: the string
// after the key "respuesta", as far as it goes, and the numbers after
// "turnos".
std::optional<std::pair<std::string, std::vector<std::uint64_t>>> rescatar(std::string_view r) {
  const auto clave = r.find("\"respuesta\"");
  if (clave == std::string_view::npos) return std::nullopt;
  // The key with its two quotes is 11 characters long, so the search starts just past it and the
  // next quote is the one that opens the value.
  const auto abre = r.find('"', clave + 11);
  if (abre == std::string_view::npos) return std::nullopt;
  std::string valor;
  bool cerrado = false;
  for (std::size_t i = abre + 1; i < r.size(); ++i) {
    if (r[i] == '\\') {
      // A reply cut off right after a backslash keeps the text read so far and drops the
      // backslash.
      if (i + 1 >= r.size()) break;
      // Taking the character after the backslash and stepping over it keeps an escaped quote from
      // ending the string early.
      valor += r[i + 1] == 'n' ? '\n' : r[i + 1];
      ++i;
    } else if (r[i] == '"') {
      cerrado = true;
      break;
    } else {
      valor += r[i];
    }
  }
  // Text without a closing quote is kept, as the reply may have run out of room. Without a closing
  // quote and with nothing but blanks there is no answer to save, while a closed empty string
  // still counts as one.
  if (!cerrado && texto::recortar_blancos(valor).empty()) return std::nullopt;
  std::vector<std::uint64_t> turnos;
  // The numbers are read from the key to the end of the reply, so an unclosed list still gives its
  // numbers. If the key is absent the answer stands without citations.
  if (auto t = r.find("\"turnos\""); t != std::string_view::npos) turnos = numeros_en(r.substr(t));
  return std::make_pair(std::move(valor), std::move(turnos));
}

Resultado<std::vector<std::uint64_t>> senalados(const std::filesystem::path& modelo, const std::string& pregunta,
                                                const std::vector<TurnoCitable>& turnos, std::size_t desde,
                                                std::size_t hasta, const Contextos& k) {
  // Numbering starts at `desde`, which makes the returned numbers positions in the whole meeting.
  const std::string usuario =
      "Parte de la reunión:\n" + lineas(turnos.begin() + desde, turnos.begin() + hasta, desde) + "\n\nPregunta: " +
      pregunta;
  auto t = pedir(modelo, Pedido{SISTEMA_DE_SENALAR, con_contexto(k, usuario), 400, 0.0f, true});
  if (!t) return error(t.error());
  auto leido = leer_respuesta_del_modelo(t.valor(), {"turnos"});
  // A reply in the wrong shape is not a failure: whatever digits it holds are taken as picks, and
  // the caller discards those outside the part. Only a failed request returns an error.
  if (!leido) return numeros_en(t.valor());
  auto n = numeros_del_campo(leido.valor()[0]);
  if (!n) return numeros_en(t.valor());
  return n;
}

}  // namespace

oj a_json(const Cita& c) {
  oj j = oj::object();
  j["start"] = c.start;
  // A missing speaker is written as null rather than left out; citas_de reads the same key back as
  // text or null.
  j["hablante"] = c.hablante ? oj(*c.hablante) : oj(nullptr);
  return j;
}

oj a_json(const PreguntaGuardada& p) {
  oj j = oj::object();
  j["pregunta"] = p.pregunta;
  j["respuesta"] = p.respuesta;
  j["citas"] = oj::array();
  for (const auto& c : p.citas) j["citas"].push_back(a_json(c));
  j["creada"] = p.creada;
  return j;
}

// One malformed element fails the whole list, so a caller gets either all the citations or an
// error, not a shortened list.
Resultado<std::vector<Cita>> citas_de(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  if (!j.valor().is_array()) return error(json_estricto::tipo_invalido(j.valor(), "a sequence"));
  std::vector<Cita> out;
  for (const auto& x : j.valor()) {
    json_estricto::Campos c(x, "struct Cita");
    if (auto h = c.es_objeto(); !h) return error(h.error());
    Cita cita;
    auto s = c.numero("start");
    if (!s) return error(s.error());
    cita.start = s.valor();
    auto h = c.texto_o_nulo("hablante");
    if (!h) return error(h.error());
    cita.hablante = std::move(h).valor();
    out.push_back(std::move(cita));
  }
  return out;
}

// The fixed addition gives even an empty turn a size above zero. The splitting in
// preguntar_a_la_reunion relies on that when it takes a sum of 0 to mean that the part has no
// turns yet.
std::size_t tamano(const TurnoCitable& t) { return t.text.size() + 16; }

// Only digits matter, so signs and points merely separate: "-3" yields 3, and "2.5" yields 2 and
// 5.
std::vector<std::uint64_t> numeros_en(std::string_view texto) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i < texto.size()) {
    if (texto[i] < '0' || texto[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t n = 0;
    bool cabe = true;
    for (; i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i) {
      const std::uint64_t d = static_cast<std::uint64_t>(texto[i] - '0');
      // Tests whether n * 10 + d would overflow before computing it. 18446744073709551615 still
      // fits; with a last digit of 6 it does not. The loop goes on through the digits of a run
      // that is too long, so that its tail is not taken for a new number.
      if (n > (UINT64_MAX - d) / 10) cabe = false;
      if (cabe) n = n * 10 + d;
    }
    if (cabe) out.push_back(n);
  }
  return out;
}

std::string sin_referencias_a_turnos(std::string_view entrada) {
  const std::string recortado = texto::recortar_blancos(entrada);
  // Bracketed groups of digits, commas and blanks (also "[]") go.
  std::string sin_corchetes;
  std::string_view s = recortado;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto abre = s.find('[', i);
    if (abre == std::string_view::npos) {
      sin_corchetes.append(s.substr(i));
      break;
    }
    sin_corchetes.append(s.substr(i, abre - i));
    const auto cierra = s.find(']', abre + 1);
    // "[3, 5]" qualifies and "[sic]" does not. The test over an empty range is true, which is why
    // "[]" qualifies as well.
    const bool solo_numeros =
        cierra != std::string_view::npos &&
        std::all_of(s.begin() + abre + 1, s.begin() + cierra, [](char c) { return (c >= '0' && c <= '9') || c == ',' || c == ' '; });
    if (solo_numeros) {
      i = cierra + 1;
    } else {
      sin_corchetes += '[';
      // Only the bracket itself is copied, and the scan resumes right after it, so a group nested
      // inside is still found: "[a [4]]" becomes "[a ]".
      i = abre + 1;
    }
  }
  // Sentences about the turns go.
  std::string frases;
  std::string_view resto = sin_corchetes;
  while (!resto.empty()) {
    // Each piece keeps its own full stop or line break. A point inside a number such as 3.5 also
    // splits, but pieces that stay are joined again unchanged.
    const auto fin = resto.find_first_of(".\n");
    const std::string_view pieza = resto.substr(0, fin == std::string_view::npos ? resto.size() : fin + 1);
    resto.remove_prefix(pieza.size());
    const std::string minus = texto::minusculas(texto::recortar_blancos(pieza));
    bool sobre_turnos = false;
    // Only the start of a piece is compared, in lower case. In "Se firma hoy. Los turnos 3 y 4 lo
    // dicen." the second sentence goes, while one that mentions turns further on stays.
    for (const char* p : {"los turnos", "turnos usados", "turnos citados", "se usaron los turnos"})
      sobre_turnos = sobre_turnos || minus.rfind(p, 0) == 0;
    if (!sobre_turnos) frases.append(pieza);
  }
  std::string out = texto::colapsar_blancos(frases);
  // Taking out a group leaves its blank in front of the punctuation: "Hoy [3], dijo" has become
  // "Hoy , dijo" by now and ends as "Hoy, dijo".
  for (const auto& [de, a] : {std::pair<std::string_view, std::string_view>{" ,", ","}, {" .", "."}}) {
    std::string r;
    std::size_t desde = 0;
    for (auto p = out.find(de); p != std::string::npos; p = out.find(de, desde)) {
      r.append(out, desde, p - desde);
      r.append(a);
      desde = p + de.size();
    }
    r.append(out, desde, std::string::npos);
    out = std::move(r);
  }
  return out;
}

// A meeting within the budget takes one request. A longer one takes a request for each part and,
// if turns were picked and fit, a last one to answer. A failed request ends the question, and
// picks from earlier parts are lost.
Resultado<Contestacion> preguntar_a_la_reunion(const std::filesystem::path& modelo, const std::string& pregunta,
                                            const std::vector<TurnoCitable>& turnos, const Contextos& k) {
  if (turnos.empty()) return sin_respuesta();
  std::size_t total = 0;
  for (const auto& t : turnos) total += tamano(t);

  std::vector<std::size_t> seleccion;
  if (total <= PRESUPUESTO_DE_TURNOS) {
    for (std::size_t i = 0; i < turnos.size(); ++i) seleccion.push_back(i);
  } else {
    // Parts of at most the budget, in order; a turn larger than the budget
    // makes a part of its own.
    std::vector<std::pair<std::size_t, std::size_t>> partes;
    std::size_t inicio = 0, suma = 0;
    for (std::size_t i = 0; i < turnos.size(); ++i) {
      // With a budget of 12000, turns of size 7000, 6000 and 5000 give the parts [0, 1) and [1,
      // 3). The test for a sum of 0 keeps a turn over the budget from leaving an empty part before
      // it.
      if (suma != 0 && suma + tamano(turnos[i]) > PRESUPUESTO_DE_TURNOS) {
        partes.push_back({inicio, i});
        inicio = i;
        suma = 0;
      }
      suma += tamano(turnos[i]);
    }
    // The last part is still open when the loop ends. It cannot be empty, because `inicio` is
    // always the index of an existing turn.
    partes.push_back({inicio, turnos.size()});

    // A set, because the neighbourhoods of nearby picks overlap; it drops the repeats and returns
    // the turns in meeting order.
    std::set<std::size_t> elegidos;
    for (const auto& [desde, hasta] : partes) {
      auto picks = senalados(modelo, pregunta, turnos, desde, hasta, k);
      if (!picks) return error(picks.error());
      std::size_t contados = 0;
      for (const auto n : picks.valor()) {
        // The model may name turns it was not shown. These are dropped before the count, so they
        // do not use up the limit, and the arithmetic below can rely on a position within the
        // part.
        if (n < desde || n >= hasta) continue;
        if (++contados > MAXIMO_DE_SENALADOS) break;
        const std::size_t p = static_cast<std::size_t>(n);
        // Each pick brings up to two neighbours on either side without leaving the part. In the
        // part [40, 55), pick 41 adds turns 40 to 43 and pick 54 adds 52 to 54. Comparing before
        // subtracting keeps the unsigned value from wrapping below zero.
        const std::size_t a = p >= desde + 2 ? p - 2 : desde;
        const std::size_t b = std::min(hasta - 1, p + 2);
        for (std::size_t x = a; x <= b; ++x) elegidos.insert(x);
      }
    }
    seleccion.assign(elegidos.begin(), elegidos.end());
  }

  // The earliest turns that fit the budget.
  std::vector<TurnoCitable> guardados;
  std::size_t suma = 0;
  for (const auto i : seleccion) {
    // Stops at the first turn that does not fit instead of trying smaller ones later, so what is
    // kept is an unbroken beginning of the selection.
    if (suma + tamano(turnos[i]) > PRESUPUESTO_DE_TURNOS) break;
    suma += tamano(turnos[i]);
    guardados.push_back(turnos[i]);
  }
  // With nothing selected, or nothing kept, the answering request is not made at all.
  if (guardados.empty()) return sin_respuesta();

  // Numbering restarts at 0, so a cited number is an index into `guardados`, not into `turnos`. If
  // turns 40, 41 and 90 were kept, a citation of 2 means turn 90.
  const std::string usuario =
      "Turnos de la reunión:\n" + lineas(guardados.begin(), guardados.end(), 0) + "\n\nPregunta: " + pregunta;
  auto t = pedir(modelo, Pedido{SISTEMA_DE_RESPONDER, con_contexto(k, usuario), 900, 0.1f, true});
  if (!t) return error(t.error());

  std::string respuesta;
  std::vector<std::uint64_t> citados;
  auto leido = leer_respuesta_del_modelo(t.valor(), {"respuesta", "turnos"});
  Resultado<std::string> r = leido ? texto_del_campo(leido.valor()[0]) : Resultado<std::string>(error(leido.error()));
  // The errors are chained: `n` holds a value only if the reply, its answer text and its numbers
  // could all be read, and otherwise carries the first error. That makes the single test below
  // enough, and field 1 is touched only after field 0 was read.
  Resultado<std::vector<std::uint64_t>> n =
      r ? numeros_del_campo(leido.valor()[1]) : Resultado<std::vector<std::uint64_t>>(error(r.error()));
  if (n) {
    respuesta = std::move(r).valor();
    citados = std::move(n).valor();
  } else if (auto salvado = rescatar(t.valor())) {
    respuesta = std::move(salvado->first);
    citados = std::move(salvado->second);
  } else {
    // Reached when the salvage found nothing either. The error carries a category of the strict
    // reading's fault, not the reply itself.
    return error(respuesta_ilegible(categoria_de_lectura(n.error())));
  }

  respuesta = sin_referencias_a_turnos(respuesta);
  // Compared after the cleaning, since a reply made only of remarks about turns is empty by now.
  // Citations the model gave along with the fixed sentence are dropped.
  if (respuesta.empty() || respuesta == NO_SE_HABLO) return sin_respuesta();
  std::vector<Cita> citas;
  for (const auto c : citados) {
    // A number beyond the kept turns points at nothing and is skipped without failing the answer.
    if (c >= guardados.size()) continue;
    Cita cita{guardados[c].start, guardados[c].speaker};
    // Citations are equal when start and speaker are both equal, so a turn cited twice appears
    // once and does not use up the limit.
    if (std::find(citas.begin(), citas.end(), cita) != citas.end()) continue;
    citas.push_back(std::move(cita));
    // The limit applies before the sort: the first 8 distinct citations in the model's order are
    // kept, and only then put in order of time.
    if (citas.size() == MAXIMO_DE_CITAS) break;
  }
  // strong_order ranks all doubles, NaN included, whereas a plain < would break the ordering that
  // the sort requires.
  std::stable_sort(citas.begin(), citas.end(),
                   [](const Cita& a, const Cita& b) { return std::strong_order(a.start, b.start) < 0; });
  return Contestacion{std::move(respuesta), std::move(citas)};
}

Resultado<std::vector<PreguntaGuardada>> preguntas_de(sqlite3* c, std::int64_t meeting_id) {
  auto filas = db::preguntas_de(c, meeting_id);
  if (!filas) return error(filas.error());
  std::vector<PreguntaGuardada> out;
  for (const auto& f : filas.valor()) {
    auto citas = citas_de(f.citas);
    out.push_back({f.pregunta, f.respuesta, citas ? std::move(citas).valor() : std::vector<Cita>{}, f.creada});
  }
  return out;
}

Hecho guardar_pregunta(sqlite3* c, std::int64_t meeting_id, const PreguntaGuardada& p) {
  oj citas = oj::array();
  for (const auto& x : p.citas) citas.push_back(a_json(x));
  std::string texto;
  // dump throws when a string is not valid UTF-8. The exception becomes an ordinary error here,
  // before anything is written.
  try {
    texto = citas.dump();
  } catch (const std::exception& e) {
    return error(std::string(e.what()));
  }
  return db::guardar_pregunta(c, meeting_id, candado::Pregunta{p.pregunta, p.respuesta, texto, p.creada});
}

Resultado<PreguntaGuardada> ask_meeting(Estados& estados, std::int64_t id, std::string_view entrada) {
  // Errors from modelo_local and contenido_abierto go back as they come; the others in this
  // function pass through here.
  auto falla = [](const std::string& t) { return error(fallos::humanizar(t)); };
  auto modelo = modelo_local(estados);
  if (!modelo) return error(modelo.error());
  const std::string pregunta = texto::colapsar_blancos(entrada);
  if (pregunta.empty()) return falla("escribe una pregunta");

  std::vector<TurnoCitable> turnos;
  Contextos k;
  bool con_candado = false;
  {
    // The enclosing block ends the hold on the connection before the model starts. What the model
    // needs is therefore copied into `turnos` and `k`, not referred to.
    auto g = estados.obtener<db::Db>().conn();
    if (retranscripcion::en_curso(g, id)) return falla(retranscripcion::SE_ESTA_RETRANSCRIBIENDO);
    auto r = db::contenido_abierto(estados, g, id, "Desbloquea para ver");
    if (!r) return error(r.error());
    const auto& m = r.valor().meeting;
    con_candado = m.locked;
    auto ks = contextos_de(g, estados, m);
    if (!ks) return falla(ks.error());
    k = std::move(ks).valor();
    // For a locked meeting the speakers are taken from the turns just opened, replacing what
    // contextos_de put there.
    if (m.locked) k.speakers = db::hablantes_de(m.turns);
    for (const auto& t : m.turns) turnos.push_back({t.text, t.speaker, t.start});
  }
  if (turnos.empty()) return falla("esta grabación no tiene transcripción a la que preguntarle");

  // The lambda borrows local variables, so its result has to be collected before this function
  // returns, as the next lines do.
  auto tarea = tareas::en_bloqueo([&] { return preguntar_a_la_reunion(modelo.valor(), pregunta, turnos, k); });
  // Two failures are told apart: this one is the task itself breaking down, the one below is an
  // error reported by preguntar_a_la_reunion.
  if (!tarea) return falla("la pregunta falló: " + tarea.error());
  auto respuesta = std::move(tarea).valor();
  if (!respuesta) return falla(respuesta.error());

  const auto ahora = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Seconds since 1970; a clock set before that year is recorded as 0.
  PreguntaGuardada p{pregunta, std::move(respuesta.valor().first), std::move(respuesta.valor().second),
                     ahora < 0 ? 0 : static_cast<std::int64_t>(ahora)};
  // Uses the state from when the turns were read, so an answer drawn from a locked meeting is not
  // stored even if the lock was removed in the meantime.
  if (!con_candado) {
    auto g = estados.obtener<db::Db>().conn();
    // Deleted or locked while the model worked: the answer is shown, not kept.
    auto m = db::get(g, id);
    if (m && !m.valor().locked) {
      if (auto h = inteligencia::guardar_pregunta(g, id, p); !h) return falla(h.error());
    }
  }
  return p;
}

Resultado<std::vector<PreguntaGuardada>> list_meeting_questions(Estados& estados, std::int64_t id) {
  auto g = estados.obtener<db::Db>().conn();
  auto m = db::get(g, id);
  if (!m) return error(fallos::humanizar(m.error()));
  if (!m.valor().locked) {
    auto r = inteligencia::preguntas_de(g, id);
    if (!r) return error(fallos::humanizar(r.error()));
    return r;
  }
  // For a locked meeting the questions come from its package instead of from the table rows read
  // above.
  auto paquete = candado::de(estados).paquete_si_esta_abierta(g, id, true);
  if (!paquete) return error(paquete.error());
  std::vector<PreguntaGuardada> out;
  // No package gives an empty list rather than an error.
  if (!paquete.valor()) return out;
  for (const auto& f : paquete.valor()->preguntas) {
    auto citas = citas_de(f.citas);
    out.push_back({f.pregunta, f.respuesta, citas ? std::move(citas).valor() : std::vector<Cita>{}, f.creada});
  }
  return out;
}

void registrar_comandos_de_preguntas(lib::Despachador& d) {
  // Messages here are already the user's: a second pass could wrap them again.
  auto ya_dicho = [](const std::string& t) { return lib::Salida(error_de(fallos::Fallo::tal_cual(t))); };
  d.registrar("ask_meeting", [ya_dicho](lib::Contexto& ctx) -> lib::Salida {
    auto r = ask_meeting(ctx.estados, ctx.args.entero("id"), ctx.args.texto("question"));
    if (!r) return ya_dicho(r.error());
    return lib::json(a_json(r.valor()));
  });
  d.registrar("list_meeting_questions", [ya_dicho](lib::Contexto& ctx) -> lib::Salida {
    auto r = list_meeting_questions(ctx.estados, ctx.args.entero("id"));
    if (!r) return ya_dicho(r.error());
    // Starts as an array so that a meeting without questions is sent as [] and not as null.
    oj lista = oj::array();
    for (const auto& p : r.valor()) lista.push_back(a_json(p));
    return lib::json(lista);
  });
  // One call to this function thus registers both sets of commands.
  registrar_comandos_de_la_biblioteca(d);
}

}  // namespace inteligencia

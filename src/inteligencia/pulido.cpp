/*
 * Proposes corrections for misheard words in a transcript and later writes the ones that were
 * chosen. polish_transcript copies the turns out and calls pulir, which sends flagged turns with
 * their neighbours to the model in groups, adds fragments that resemble known terms, filters the
 * model's changes and merges both lists in turn order. Nothing is written at that stage.
 * apply_polish receives the chosen fragments by turn id and looks for each one again in the text
 * as it then stands. Within a run, turns are known by position; between proposing and applying, by
 * id.
 */
#include "inteligencia/pulido.hpp"

#include <algorithm>
#include <set>

#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/json_estricto.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/comandos_reuniones.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/solo_lectura.hpp"
#include "biblioteca/turnos.hpp"
#include "reconocimiento/cleanup.hpp"

namespace inteligencia {

// un_cambio reads the keys named here: "turno", "de" and "a" are required and "motivo" may be
// absent. The number [n] is the one linea_de prints.
const char* const SISTEMA_DEL_PULIDO =
    "Revisas una transcripción automática buscando SOLO errores de reconocimiento: fragmentos en otro alfabeto (por "
    "ejemplo caracteres chinos o japoneses en una conversación en español), palabras que no existen o nombres mal "
    "escritos. Corriges únicamente cuando el contexto dice qué debía decir: un nombre o término de la lista, un "
    "hablante, algo de la carpeta o de la nota, o lo que se dice alrededor. Todo fragmento en otro alfabeto es un "
    "error: casi siempre son palabras de la conversación que se oyeron mal (un saludo, un agradecimiento, un «sí»); "
    "propón qué se dijo según lo que va antes y después. En lo demás, si no estás seguro, no lo cambias. No corriges "
    "gramática, estilo, muletillas ni puntuación. Cada turno va numerado como [n]. Respondes solo JSON: "
    "{\"cambios\": [{\"turno\": n, \"de\": \"fragmento exacto como aparece\", \"a\": \"cómo debía decir\", "
    "\"motivo\": \"por qué, en pocas palabras\"}]}. Si no hay nada que corregir: {\"cambios\": []}";

// "turnId", "de" and "a" are the keys cambios_elegidos reads back. "turno" here holds the turn's
// whole text, unlike the field of the same name in Cambio, which is a number.
void to_json(nlohmann::ordered_json& j, const Propuesta& p) {
  j = nlohmann::ordered_json::object();
  j["turnId"] = p.turn_id;
  j["de"] = p.de;
  j["a"] = p.a;
  j["motivo"] = p.motivo;
  j["turno"] = p.turno;
  j["por"] = p.por;
}

namespace {

using json = nlohmann::json;

// Longer fragments from the model are discarded in pulir, which limits it to corrections of a few
// words instead of rewritten passages.
constexpr std::size_t DE_MAS_LARGO = 80;   // characters
constexpr std::size_t A_MAS_LARGO = 120;   // characters
constexpr unsigned DIVISOR_DE_PROPUESTAS = 6;
// Stands in the prompt where turns between two windows were left out.
constexpr const char* HUECO = "…";
constexpr const char* SIN_TRANSCRIPCION = "esta grabación no tiene transcripción que pulir";

// For the log only: which kind of fault made the reply unreadable.
int tipo_de_fallo(const std::string& e) {
  // The kind is told from the wording of the error, so these strings have to follow the messages
  // json_estricto produces.
  if (e.find("EOF while parsing") != std::string::npos) return 3;
  if (e.find("invalid type") != std::string::npos || e.rfind("missing field", 0) == 0 ||
      e.find("duplicate field") != std::string::npos)
    return 2;
  return 1;
}

Resultado<Cambio> un_cambio(const json& o) {
  json_estricto::Campos c(o, "struct Cambio");
  if (auto h = c.es_objeto(); !h) return error(h.error());
  auto turno = c.requerido("turno");
  if (!turno) return error(turno.error());
  const json& n = *turno.valor();
  // "turno" is a count from 0: a negative or fractional number is a fault.
  if (!n.is_number_integer() || (!n.is_number_unsigned() && n.get<std::int64_t>() < 0))
    return error(json_estricto::tipo_invalido(n, "u64"));
  auto de = c.texto("de");
  if (!de) return error(de.error());
  auto a = c.texto("a");
  if (!a) return error(a.error());
  std::string motivo;
  // An absent reason is left empty, but one of the wrong type fails the change like any other
  // field.
  if (o.contains("motivo")) {
    auto m = c.texto("motivo");
    if (!m) return error(m.error());
    motivo = std::move(m).valor();
  }
  return Cambio{n.get<std::uint64_t>(), std::move(de).valor(), std::move(a).valor(), std::move(motivo)};
}

bool contiene(std::string_view pajar, std::string_view aguja) { return pajar.find(aguja) != std::string_view::npos; }

}  // namespace

Resultado<std::vector<Cambio>> leer_cambios(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  const json& o = j.valor();
  if (!o.is_object()) return error(json_estricto::tipo_invalido(o, "struct Cambios"));
  std::vector<Cambio> out;
  auto it = o.find("cambios");
  // An object without the key means no changes. A malformed entry, by contrast, fails the whole
  // reply.
  if (it == o.end()) return out;
  if (!it->is_array()) return error(json_estricto::tipo_invalido(*it, "a sequence"));
  for (const auto& e : *it) {
    auto c = un_cambio(e);
    if (!c) return error(c.error());
    out.push_back(std::move(c).valor());
  }
  return out;
}

// Turns the flags into ranges of positions, inclusive at both ends, each flagged turn with one
// neighbour on either side. With ten turns, flags at 3 and 6 give 2-4 and 5-7, which touch and
// become 2-7; flags at 3 and 7 give 2-4 and 6-8, which stay apart.
std::vector<std::pair<std::size_t, std::size_t>> ventanas(const std::vector<bool>& banderas) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t n = banderas.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!banderas[i]) continue;
    const std::size_t desde = i == 0 ? 0 : i - 1;
    const std::size_t hasta = std::min(i + 1, n - 1);
    // Merging ranges that overlap or touch keeps a turn from being sent twice and a gap mark from
    // appearing where nothing is missing.
    if (!out.empty() && desde <= out.back().second + 1)
      out.back().second = std::max(out.back().second, hasta);
    else
      out.emplace_back(desde, hasta);
  }
  return out;
}

// Prints the position in the full list even when only an extract is sent, so the number in a reply
// indexes `turnos` directly.
std::string linea_de(const TurnoParaPulir& t, std::size_t i) {
  std::string s = "[" + std::to_string(i) + "] ";
  if (t.hablante) s += *t.hablante + ": ";
  return s + t.texto;
}

// Packs the windows into groups, one request each, with sizes in bytes of the printed lines.
// Windows share a group while they fit; one that does not fit opens a new group and is split
// between turns if it is too long by itself.
std::vector<Grupo> grupos(const std::vector<TurnoParaPulir>& turnos,
                          const std::vector<std::pair<std::size_t, std::size_t>>& vs, std::size_t presupuesto) {
  std::vector<Grupo> out;
  std::size_t corriendo = 0;
  for (const auto& [desde, hasta] : vs) {
    std::size_t tamano = 0;
    for (std::size_t i = desde; i <= hasta; ++i) tamano += linea_de(turnos[i], i).size() + 1;
    // The 4 bytes are the gap mark, three in UTF-8, and its line break. With a budget of 100 and
    // 39 bytes used, a window of 50 brings the sum to 93; a further one of 10 would need 107 and
    // opens a new group.
    if (!out.empty() && corriendo + tamano + 4 <= presupuesto) {
      // An empty entry stands for the gap; pedido_de_pulido prints it as HUECO and skips it when
      // gathering hints.
      out.back().push_back(std::nullopt);
      for (std::size_t i = desde; i <= hasta; ++i) out.back().push_back(i);
      corriendo += tamano + 4;
      continue;
    }
    out.emplace_back();
    corriendo = 0;
    for (std::size_t i = desde; i <= hasta; ++i) {
      const std::size_t largo = linea_de(turnos[i], i).size();
      // A turn longer than the budget still goes out, in a group of its own. The test for 0
      // prevents an empty group before it.
      if (corriendo != 0 && corriendo + largo + 1 > presupuesto) {
        out.emplace_back();
        corriendo = 0;
      }
      out.back().push_back(i);
      // The line break is counted only between lines, not before the first.
      corriendo += largo + (corriendo != 0 ? 1 : 0);
    }
  }
  return out;
}

Pedido pedido_de_pulido(const std::vector<TurnoParaPulir>& turnos, const Grupo& g, bool completo,
                        const std::vector<std::string>& terminos, const Contextos& k) {
  std::string transcripcion;
  for (std::size_t e = 0; e < g.size(); ++e) {
    if (e) transcripcion += '\n';
    transcripcion += g[e] ? linea_de(turnos[*g[e]], *g[e]) : std::string(HUECO);
  }
  std::string usuario;
  if (completo) {
    usuario = "Transcripción:\n" + transcripcion;
  } else {
    // An extract also carries hints: for each of its turns with doubtful fragments, a line with
    // the same number and the fragments in quotes, such as [12] «uno», «dos». A complete
    // transcript is sent without them.
    std::vector<std::string> pistas;
    for (const auto& e : g) {
      if (!e) continue;
      auto d = dudas(turnos[*e], terminos);
      if (!d || d->empty()) continue;
      std::string linea = "[" + std::to_string(*e) + "] ";
      for (std::size_t i = 0; i < d->size(); ++i) linea += (i ? ", «" : "«") + std::string((*d)[i]) + "»";
      pistas.push_back(std::move(linea));
    }
    usuario = std::string(AVISO_DE_EXTRACTO) + "\n\nTranscripción:\n" + transcripcion;
    if (!pistas.empty()) {
      usuario += "\n\n" + std::string(ENCABEZADO_DE_DUDAS) + "\n";
      for (std::size_t i = 0; i < pistas.size(); ++i) usuario += (i ? "\n" : "") + pistas[i];
    }
  }
  return Pedido{SISTEMA_DEL_PULIDO, con_contexto(k, usuario), 1200, 0.0f, true};
}

Resultado<std::vector<Propuesta>> pulir(const std::filesystem::path& modelo, const std::vector<TurnoParaPulir>& turnos,
                                        const Contextos& k) {
  const auto banderas = por_revisar(turnos, k);
  // True only if all turns are flagged. The whole transcript then goes out under its own budget
  // and without the notice that it is an extract.
  const bool completo = std::all_of(banderas.begin(), banderas.end(), [](bool b) { return b; });
  auto terminos = terminos_de_la_lista(k);
  std::vector<Cambio> cambios;
  for (const auto& g : grupos(turnos, ventanas(banderas), completo ? PRESUPUESTO_COMPLETO : PRESUPUESTO_PARCIAL)) {
    // A failed request or an unreadable reply ends the run, and changes gathered from earlier
    // groups are not returned.
    auto t = pedir(modelo, pedido_de_pulido(turnos, g, completo, terminos, k));
    if (!t) return error(t.error());
    auto c = leer_cambios(t.valor());
    if (!c) return error(respuesta_ilegible(tipo_de_fallo(c.error())));
    for (auto& x : c.valor()) cambios.push_back(std::move(x));
  }

  // Each proposal keeps its turn's number for the merge and the order.
  std::vector<std::pair<std::size_t, Propuesta>> lista;
  terminos = terminos_de_la_lista(k);
  // These proposals do not depend on the model and look at all the turns, flagged or not. A turn
  // can receive one for each term.
  for (std::size_t i = 0; i < turnos.size(); ++i)
    for (const auto& m : terminos)
      if (auto f = fragmento_parecido(turnos[i].texto, m, DIVISOR_DE_PROPUESTAS))
        lista.push_back({i, Propuesta{turnos[i].id, std::string(*f), m,
                                      "se parece a «" + m + "», de tus nombres y términos", turnos[i].texto,
                                      "contexto"}});

  // The words known from the vocabulary, the profile, the folder, the meeting and the speakers. A
  // change by the model can be justified by bringing in one of them.
  std::set<std::string> del_contexto;
  auto sumar = [&](std::string_view s) {
    for (auto& w : palabras(s)) del_contexto.insert(std::move(w));
  };
  std::string vocabulario = k.vocabulary;
  std::replace_if(vocabulario.begin(), vocabulario.end(), [](char c) { return c == '\n' || c == ','; }, ' ');
  sumar(vocabulario);
  sumar(k.profile);
  if (k.folder_context) sumar(*k.folder_context);
  if (k.meeting_context) sumar(*k.meeting_context);
  for (const auto& h : k.speakers) sumar(h);

  const auto revisar = por_revisar(turnos, k);
  std::vector<std::pair<std::size_t, Propuesta>> del_modelo;
  for (const auto& c : cambios) {
    // The model also sees unflagged neighbours, sent only as context, and may return a number that
    // does not exist. Changes to either are dropped.
    if (c.turno >= turnos.size() || !revisar[c.turno]) continue;
    const std::string de = texto::recortar_blancos(c.de);
    const std::string a = texto::recortar_blancos(c.a);
    if (de.empty() || a.empty() || de == a) continue;
    if (texto::longitud(de) > DE_MAS_LARGO || texto::longitud(a) > A_MAS_LARGO) continue;
    const auto& turno = turnos[c.turno];
    // The fragment must appear exactly as quoted, because apply_polish finds the place to change
    // by searching for that text.
    if (!contiene(turno.texto, de)) continue;
    // A change needs one of two grounds. Either it replaces foreign script with text that has
    // none, or it introduces a context word the fragment lacked. Turning "plan kubernetis" into
    // "plan kubernetes" passes if "kubernetes" is a context word; "plan" proves nothing, as it was
    // there before.
    const bool por_alfabeto = cleanup::escritura_ajena(de) && !cleanup::escritura_ajena(a);
    const auto palabras_de = palabras(de);
    bool por_contexto = false;
    for (const auto& w : palabras(a))
      por_contexto = por_contexto || (del_contexto.count(w) &&
                                      std::find(palabras_de.begin(), palabras_de.end(), w) == palabras_de.end());
    if (!por_alfabeto && !por_contexto) continue;
    // When the model gives two corrections for the same fragment of a turn, the first one stays.
    const bool repetido = std::any_of(del_modelo.begin(), del_modelo.end(),
                                      [&](const auto& p) { return p.first == c.turno && p.second.de == de; });
    if (repetido) continue;
    del_modelo.push_back({c.turno, Propuesta{turno.id, de, a, texto::recortar_blancos(c.motivo), turno.texto,
                                             por_contexto ? "contexto" : "alfabeto"}});
  }

  // A model proposal gives way when its fragment contains, or is contained in, one already listed
  // for the same turn. The list grows in this loop, so the model's own proposals are checked
  // against each other too. Applying both of an overlapping pair could leave the second fragment
  // nowhere to be found.
  for (auto& p : del_modelo) {
    const bool tapado = std::any_of(lista.begin(), lista.end(), [&](const auto& q) {
      return q.first == p.first && (contiene(q.second.de, p.second.de) || contiene(p.second.de, q.second.de));
    });
    if (!tapado) lista.push_back(std::move(p));
  }
  // Stable, so within one turn the proposals from the term list stay ahead of the model's.
  std::stable_sort(lista.begin(), lista.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Propuesta> out;
  out.reserve(lista.size());
  for (auto& [_, p] : lista) out.push_back(std::move(p));
  return out;
}

Resultado<std::vector<Propuesta>> polish_transcript(Estados& estados, std::int64_t id) {
  auto falla = [](const std::string& t) { return error(fallos::humanizar(t)); };
  auto modelo = modelo_local(estados);
  if (!modelo) return error(modelo.error());
  std::vector<TurnoParaPulir> turnos;
  Contextos k;
  {
    // Held only inside this block. The turns and contexts are copied so that the model can run
    // without the connection.
    auto g = estados.obtener<db::Db>().conn();
    // Checked before the model runs, so that no time goes into proposals that could not be
    // applied.
    if (auto h = solo_lectura::exigir_edicion(g); !h) return falla(h.error());
    if (retranscripcion::en_curso(g, id)) return falla(retranscripcion::SE_ESTA_RETRANSCRIBIENDO);
    auto r = db::contenido_abierto(estados, g, id, db::CERRADA_CON_CANDADO);
    if (!r) return falla(r.error());
    const auto& m = r.valor().meeting;
    auto ks = contextos_de(g, estados, m);
    if (!ks) return falla(ks.error());
    k = std::move(ks).valor();
    // The speakers of a locked meeting come from its opened turns, in place of those set by
    // contextos_de.
    if (m.locked) k.speakers = db::hablantes_de(m.turns);
    for (const auto& t : m.turns) {
      TurnoParaPulir p{t.text, t.speaker, std::nullopt, t.id};
      // A corrected turn's confidences belong to the words it no longer shows.
      if (!t.original) p.confianzas = t.words;
      turnos.push_back(std::move(p));
    }
  }
  if (turnos.empty()) return falla(SIN_TRANSCRIPCION);
  auto tarea = tareas::en_bloqueo([&] { return pulir(modelo.valor(), turnos, k); });
  if (!tarea) return falla("el pulido falló: " + tarea.error());
  auto r = std::move(tarea).valor();
  if (!r) return falla(r.error());
  return r;
}

Resultado<std::vector<CambioElegido>> cambios_elegidos(const nlohmann::ordered_json& lista) {
  std::vector<CambioElegido> out;
  // The copy into plain json is needed because the error helper and the field reader work on that
  // type, not on the ordered one.
  if (!lista.is_array()) return error(json_estricto::tipo_invalido(json(lista), "a sequence"));
  for (const auto& e : lista) {
    const json o(e);
    json_estricto::Campos c(o, "struct CambioElegido");
    // One bad entry rejects the whole list, so a selection is not applied in part because some of
    // it was unreadable.
    if (auto h = c.es_objeto(); !h) return error(h.error());
    auto t = c.entero("turnId");
    if (!t) return error(t.error());
    auto de = c.texto("de");
    if (!de) return error(de.error());
    auto a = c.texto("a");
    if (!a) return error(a.error());
    out.push_back({t.valor(), std::move(de).valor(), std::move(a).valor()});
  }
  return out;
}

// Returns the number of turns changed, not of fragments replaced: two corrections in one turn
// count once.
Resultado<std::uint64_t> apply_polish(Estados& estados, std::int64_t id, const std::vector<CambioElegido>& cambios) {
  auto falla = [](const std::string& t) { return error(fallos::humanizar(t)); };
  auto g = estados.obtener<db::Db>().conn();
  if (auto h = solo_lectura::exigir_edicion(g); !h) return falla(h.error());
  if (retranscripcion::en_curso(g, id)) return falla(retranscripcion::SE_ESTA_RETRANSCRIBIENDO);
  std::uint64_t cambiados = 0;
  auto h = db::editar(estados, g, id, [&](sqlite3* c) -> Hecho {
    cambiados = 0;
    // Runs parallel to `cambios`: reales[i] is the stored id for cambios[i]. All ids are resolved
    // before the first edit, so one that cannot be resolved stops the call with no turn touched.
    std::vector<std::int64_t> reales;
    for (const auto& x : cambios) {
      auto r = candado::turno_real(c, id, x.turn_id);
      if (!r) return error(r.error());
      reales.push_back(r.valor());
    }
    // The text is read inside the edit, so the fragments are searched for in what is stored now
    // and not in what the proposals were made from.
    auto m = db::get(c, id);
    if (!m) return error(m.error());
    for (const auto& turno : m.valor().turns) {
      std::string texto = turno.text;
      bool alguno = false, todos = true;
      // The changes for one turn build on each other in the order given, each replacing the first
      // occurrence of its fragment in the working copy. The loop ends at the first one not found.
      for (std::size_t i = 0; i < cambios.size() && todos; ++i) {
        if (reales[i] != turno.id) continue;
        alguno = true;
        const auto donde = texto.find(cambios[i].de);
        // A fragment gone since the proposal (edited by hand meanwhile)
        // leaves the whole turn as it is.
        if (donde == std::string::npos) todos = false;
        else texto.replace(donde, cambios[i].de.size(), cambios[i].a);
      }
      // All or nothing for each turn: a missing fragment discards the working copy, while other
      // turns are still saved.
      if (!alguno || !todos) continue;
      // An error here makes the whole call fail, so no count is returned for the turns before it.
      if (auto e = db::edit_turn_en(c, turno.id, texto); !e) return e;
      ++cambiados;
    }
    return hecho();
  });
  if (!h) return falla(h.error());
  return cambiados;
}

}  // namespace inteligencia

/*
 * Answers the commands on a single meeting: reading it, renaming or deleting it, and editing its
 * turns, speakers and marks. Reads of speakers and marks come from the tables or, for an open
 * locked meeting, from its decrypted bundle. Edits of the transcript first pass the read-only and
 * re-transcription checks. `editar` then runs the change as a step, in a transaction or with the
 * lock opened around it. Items read from a bundle carry negative ids, and the sign picks the path
 * when one comes back.
 */
#include "biblioteca/comandos_reuniones.hpp"

#include <algorithm>
#include <cmath>

#include "biblioteca/borrado.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/etiquetas.hpp"
#include "biblioteca/marcas.hpp"
#include "biblioteca/oradores.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "biblioteca/solo_lectura.hpp"

namespace db {

namespace {

using lib::Contexto;
using lib::json;
using lib::Salida;

using lib::a_json;
using lib::falla;

// The transcript-edit checks in their order: read-only mode, then a pending
// re-transcription.
Hecho puede_editar(sqlite3* c, std::optional<std::int64_t> meeting_id) {
  auto r = solo_lectura::exigir_edicion(c);
  if (!r) return r;
  // Without a meeting id only the read-only check applies.
  if (meeting_id && retranscripcion::en_curso(c, *meeting_id)) return error(retranscripcion::SE_ESTA_RETRANSCRIBIENDO);
  return hecho();
}

}  // namespace

// Runs `paso` on a meeting whether it is locked or not, so the step can be written once against
// the plain tables. A locked meeting needs the keys of an open door, and without them nothing is
// changed. The step must use the connection it is handed and report failure through its result.
Hecho editar(Estados& estados, sqlite3* c, std::int64_t meeting_id, const candado::PasoDeEdicion& paso) {
  auto bloqueada = candado::tiene_candado(c, meeting_id);
  if (!bloqueada) return error(bloqueada.error());
  if (bloqueada.valor()) {
    auto& candados = candado::de(estados);
    std::optional<candado::Llaves> llaves = candados.llaves_si_esta_abierta(c, meeting_id);
    if (!llaves) return error(CERRADA_CON_CANDADO);
    auto r = candados.con_el_candado_abierto(c, *llaves, meeting_id, paso);
    // The result is held in `r` so that the keys are wiped after a failed step as well as after a
    // good one.
    llaves->borrar();
    return r;
  }
  return en_transaccion(c, [&] { return paso(c); });
}

namespace {

Salida get_meeting(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  auto g = ctx.estados.obtener<Db>().conn();
  auto r = contenido_de(ctx.estados, g, id);
  if (!r) return falla(r.error());
  Meeting& m = r.valor().meeting;
  // A job the worker gave up on while the row still says it is running.
  if (auto cola = ctx.estados.buscar<cola::Cola>()) {
    // Changes the reply only, and gives the page the failure text that the database never
    // received.
    if (auto atorada = cola->atorada(g, id)) {
      m.transcript_state = "fallida";
      m.transcript_error = atorada->second;
    }
  }
  return a_json(m);
}

Salida rename_meeting_cmd(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  const std::string titulo = ctx.args.texto("title");
  auto g = ctx.estados.obtener<Db>().conn();
  auto r = rename_meeting(g, id, titulo);
  if (!r) return falla(r.error());
  return json(r.valor());
}

// Off the main loop (the long lane): a meeting of many hours takes seconds
// to leave the search index, in steps that let everyone else use the library
// between them.
Salida delete_meeting(Contexto& ctx) {
  // No connection is taken here: holding one would keep everyone else out between the steps of the
  // deletion.
  if (auto r = borrar_reunion(ctx.estados, ctx.args.entero("id")); !r) return falla(r.error());
  return json(nullptr);
}

Salida edit_turn(Contexto& ctx) {
  const std::int64_t turn_id = ctx.args.entero("turnId");
  const std::string texto = ctx.args.texto("text");
  const std::optional<std::int64_t> meeting_id = ctx.args.entero_opt("meetingId");
  auto g = ctx.estados.obtener<Db>().conn();
  Hecho r = hecho();
  // An id of 0 or more is a row of `turns`, and its meeting is looked up from it. A negative one
  // comes from a bundle, means nothing without its meeting, and has to be turned into a row id
  // while the lock is open.
  if (turn_id >= 0) {
    r = solo_lectura::exigir_edicion(g);
    if (r) {
      auto m = consultar_entero(g, "SELECT meeting_id FROM turns WHERE id = ?1", turn_id);
      // If the lookup finds no turn this check is skipped, and `edit_turn_en` is left to deal with
      // the id.
      if (m && retranscripcion::en_curso(g, m.valor())) r = error(retranscripcion::SE_ESTA_RETRANSCRIBIENDO);
    }
    if (r) r = en_transaccion(g.get(), [&] { return edit_turn_en(g, turn_id, texto); });
  } else {
    if (!meeting_id) return falla(QUITA_EL_CANDADO);
    r = puede_editar(g, meeting_id);
    if (r)
      r = editar(ctx.estados, g, *meeting_id, [&](sqlite3* c) -> Hecho {
        // Resolved inside the step because the bundle's turns have rows to point to only while the
        // lock is open.
        auto real = candado::turno_real(c, *meeting_id, turn_id);
        if (!real) return error(real.error());
        return edit_turn_en(c, real.valor(), texto);
      });
  }
  if (!r) return falla(r.error());
  return json(nullptr);
}

Salida list_speakers(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  auto g = ctx.estados.obtener<Db>().conn();
  auto m = get(g, id);
  if (!m) return falla(m.error());
  auto paquete = candado::de(ctx.estados).paquete_si_esta_abierta(g, id, m.valor().locked);
  if (!paquete) return falla(paquete.error());
  ListaDeHablantes lista;
  // Three outcomes: an error has already returned, an empty value means reading the tables, and a
  // value is the decrypted bundle.
  if (!paquete.valor()) {
    auto s = speakers_of(g, id);
    if (!s) return falla(s.error());
    lista = std::move(s.valor());
  } else {
    for (const auto& t : paquete.valor()->turnos) {
      // A corrected name wins over the detected one, so both spellings count as one speaker. Turns
      // with neither are not counted.
      const std::optional<std::string>& nombre = t.speaker_corrected ? t.speaker_corrected : t.speaker;
      if (!nombre) continue;
      auto it = std::find_if(lista.begin(), lista.end(), [&](const auto& p) { return p.first == *nombre; });
      if (it != lista.end())
        ++it->second;
      else
        lista.emplace_back(*nombre, 1);
    }
    // Most turns first. The sort is stable, so ties keep the order of first appearance: A 3, B 5,
    // C 3 becomes B, A, C.
    std::stable_sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  json out = json::array();
  for (const auto& [nombre, n] : lista) out.push_back(json::array({nombre, n}));
  return out;
}

// rename_speaker and replace_in_meeting: the edit checks, then the step on
// every turn of the meeting, all or nothing.
template <class Paso>
Salida sobre_todos_los_turnos(Contexto& ctx, Paso paso) {
  const std::int64_t id = ctx.args.entero("id");
  const std::string desde = ctx.args.texto("from");
  const std::string hacia = ctx.args.texto("to");
  auto g = ctx.estados.obtener<Db>().conn();
  auto r = puede_editar(g, id);
  std::int64_t n = 0;
  if (r)
    r = editar(ctx.estados, g, id, [&](sqlite3* c) -> Hecho {
      // `editar` reports only success or failure, so the count of changes leaves through `n`. It
      // is sent only if the whole edit succeeded.
      auto k = paso(c, id, desde, hacia);
      if (!k) return error(k.error());
      n = k.valor();
      return hecho();
    });
  if (!r) return falla(r.error());
  return json(n);
}

Salida list_marks(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  auto g = ctx.estados.obtener<Db>().conn();
  auto m = get(g, id);
  if (!m) return falla(m.error());
  auto paquete = candado::de(ctx.estados).paquete_si_esta_abierta(g, id, m.valor().locked);
  if (!paquete) return falla(paquete.error());
  std::vector<Mark> marcas;
  if (!paquete.valor()) {
    auto r = marks_of(g, id);
    if (!r) return falla(r.error());
    marcas = std::move(r.valor());
  } else {
    // Bundle marks have no row id, so each gets the complement of its position: 0 becomes -1, 1
    // becomes -2. That is always negative and cannot be confused with a row id; `delete_mark`
    // reverses it.
    const auto& lista = paquete.valor()->marcas;
    for (std::size_t i = 0; i < lista.size(); ++i)
      marcas.push_back({~static_cast<std::int64_t>(i), lista[i].at_seconds, lista[i].note});
  }
  return a_json(marcas);
}

Salida delete_mark(Contexto& ctx) {
  const std::int64_t mark_id = ctx.args.entero("markId");
  const std::optional<std::int64_t> meeting_id = ctx.args.entero_opt("meetingId");
  const std::optional<double> at = ctx.args.numero_opt("atSeconds");
  auto g = ctx.estados.obtener<Db>().conn();
  if (mark_id >= 0) {
    // Deleting an id that is no longer there is not an error in SQL, so repeating the command also
    // succeeds.
    auto r = ejecutar(g, "DELETE FROM marks WHERE id = ?1", mark_id);
    if (!r) return falla("no se pudo borrar la marca: " + r.error());
    return json(nullptr);
  }
  if (!meeting_id) return falla(QUITA_EL_CANDADO);
  if (!at) return falla(LISTA_CAMBIO);
  auto r = editar(ctx.estados, g, *meeting_id, [&](sqlite3* c) -> Hecho {
    // The complement undoes itself: -1 gives 0 and -3 gives 2. As `mark_id` is negative here, the
    // position is never below zero and only the upper end needs a check.
    const std::int64_t pos = ~mark_id;
    // Relies on `marks_of` giving the marks in the same order as the bundle that `list_marks`
    // numbered.
    auto marcas = marks_of(c, *meeting_id);
    if (!marcas) return error(marcas.error());
    const auto& lista = marcas.valor();
    // A position goes stale when marks are added or removed after the page read them, so the time
    // must match too, within a millionth of a second. Position 2 sent with 30.0 is refused if the
    // mark now there is at 45.0. Negating the `<` makes a NaN count as a mismatch.
    if (pos >= static_cast<std::int64_t>(lista.size()) ||
        !(std::fabs(lista[static_cast<std::size_t>(pos)].at_seconds - *at) < 0.000001))
      return error(LISTA_CAMBIO);
    auto b = ejecutar(c, "DELETE FROM marks WHERE id = ?1", lista[static_cast<std::size_t>(pos)].id);
    if (!b) return error("no se pudo borrar la marca: " + b.error());
    return hecho();
  });
  if (!r) return falla(r.error());
  return json(nullptr);
}

// A mark belongs to the recording in progress; until recording sessions exist
// in this build there is never one.
}  // namespace

void registrar_comandos_de_reuniones(lib::Despachador& d) {
  d.registrar("get_meeting", get_meeting);
  d.registrar("rename_meeting", rename_meeting_cmd);
  d.registrar("delete_meeting", delete_meeting);
  d.registrar("edit_turn", edit_turn);
  d.registrar("list_speakers", list_speakers);
  // Both commands share one body and differ only in the function passed, which must take the
  // connection, the meeting and the two texts and answer how much it changed.
  d.registrar("rename_speaker", [](Contexto& ctx) { return sobre_todos_los_turnos(ctx, rename_speaker_en); });
  d.registrar("replace_in_meeting", [](Contexto& ctx) { return sobre_todos_los_turnos(ctx, replace_in_meeting_en); });
  d.registrar("list_marks", list_marks);
  d.registrar("delete_mark", delete_mark);
}

}  // namespace db

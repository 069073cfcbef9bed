/*
 * Handles requests to transcribe a recorded meeting again, to change its context and languages,
 * and to check whether its call track is sped up. The two that write validate the languages first,
 * then check the state of the meeting's jobs and save under the library connection; the queue is
 * told only after that connection's block has ended. The check collects its paths from the
 * library, then decodes outside that block through tareas::en_bloqueo. The commands at the end
 * translate arguments and errors for the dispatcher.
 */
#include "transcripcion/retranscribir.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/comandos_reuniones.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/solo_lectura.hpp"
#include "grabacion/sesion.hpp"
#include "reconocimiento/idiomas.hpp"
#include "reconocimiento/models.hpp"
#include "transcripcion/aviso.hpp"
#include "transcripcion/trabajador.hpp"

namespace llamada_acelerada {

// Consumes the sources and decodes them one after another, stopping at the first that shows the
// pattern. A source that cannot be decoded is passed over, so none means "not found in what could
// be read".
std::optional<Patron> buscar_el_patron(std::vector<audio::AudioALeer> fuentes) {
  for (auto& f : fuentes) {
    auto m = std::move(f).decodificar();
    if (!m) continue;
    if (auto p = detectar(m.valor())) return p;
  }
  return std::nullopt;
}

}  // namespace llamada_acelerada

namespace retranscripcion {

namespace {

// A user's language choice: none when blank, the canonical form when valid.
Resultado<std::optional<std::string>> idiomas_dados(const std::optional<std::string>& dado) {
  if (!dado) return std::optional<std::string>();
  const std::string t = texto::recortar_blancos(*dado);
  if (t.empty()) return std::optional<std::string>();
  // Trimmed first, so surrounding blanks do not matter; a text that does not normalise is refused
  // rather than dropped.
  auto n = idiomas::normalizar(t);
  if (!n) return error("idiomas desconocidos: " + t);
  return n;
}

// Counts the meeting's jobs in one state. A query that fails counts as 0.
std::int64_t trabajos_en(sqlite3* c, std::int64_t meeting_id, const char* estado) {
  auto s = db::Sentencia::preparar(c, "SELECT count(*) FROM transcription_jobs WHERE meeting_id = ?1 AND estado = ?2",
                                   meeting_id, estado);
  if (!s) return 0;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return 0;
  return s.valor().entero(0);
}

// The answer is reversed from what the name suggests: none means the model is there, a text is the
// error to show. A hook set in the app's state replaces the check entirely.
std::optional<std::string> exigir_modelo(Estados& estados) {
  auto& eng = enganches_de(estados);
  if (eng.exigir_modelo) return eng.exigir_modelo(estados);
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return datos.error();
  if (auto m = models::exigir_modelo(datos.valor(), estados); !m) return m.error();
  return std::nullopt;
}

}  // namespace

// Refusals run from the general (languages, model, locked app, recording under way) to those that
// need the meeting's row. Each comes before the first write, so a refused request changes nothing.
Hecho retranscribe_meeting(Estados& estados, const Pedido& p) {
  auto lenguas = idiomas_dados(p.idiomas);
  if (!lenguas) return error(lenguas.error());
  if (auto m = exigir_modelo(estados)) return error(*m);
  if (cola::bloqueada(estados)) return error(BLOQUEADA);
  // A meeting that is being recorded into right now would gain a take during the request.
  if (continuando_en(estados) == p.id) return error(GRABANDO_EN_ESTA);
  std::size_t tomas = 0;
  bool repetida = false;
  {
    auto g = estados.obtener<db::Db>().conn();
    if (auto h = solo_lectura::exigir_edicion(g); !h) return h;
    auto& candados = candado::de(estados);
    // Fetched before the row is read: a locked meeting can go on only with its keys in hand.
    std::optional<candado::Llaves> llaves = candados.llaves_de_la_grabacion(g, p.id);
    auto m = db::get(g, p.id);
    if (!m) return error(m.error());
    const db::Meeting& r = m.valor();
    if (r.locked && !llaves) return error(CERRADA);
    if (trabajos_en(g, p.id, cola::TRANSCRIBIENDO) > 0) return error(EN_LA_COLA);
    // Waiting jobs block the request only when none has failed. Three waiting takes are refused;
    // one failed and two waiting are accepted.
    if (trabajos_en(g, p.id, cola::FALLIDA) == 0 && trabajos_en(g, p.id, cola::EN_COLA) > 0) return error(EN_LA_COLA);
    if (r.takes.empty()) return error(SIN_AUDIO);
    if (r.audio_borrado_el) return error(AUDIO_BORRADO);
    std::vector<std::int64_t> ords;
    for (const auto& t : r.takes) ords.push_back(t.ord);
    tomas = ords.size();
    // The request, its options and the languages are one write: a failure
    // anywhere leaves the meeting and its jobs exactly as they were.
    auto paso = [&](sqlite3* c) -> Hecho {
      auto x = pedir(c, p.id, ords, p.contexto.value_or(""));
      if (!x) return error(x.error());
      repetida = x.valor();
      // An UPDATE adds no row, so it has to come after pedir.
      if (auto h = db::ejecutar(c, "UPDATE retranscriptions SET repair_call = ?1 WHERE meeting_id = ?2",
                                std::int64_t(p.reparar_llamada ? 1 : 0), p.id);
          !h)
        return error("no se pudo anotar que se repare la llamada: " + h.error());
      if (auto h = devolver_tu_voz(c, p.id, p.con_tu_voz); !h) return h;
      return idiomas::guardar_de_grabacion(c, p.id, lenguas.valor());
    };
    Hecho h = hecho();
    if (r.locked) {
      // A locked meeting is written through its keys, which are erased as soon as the write
      // returns, whether or not it succeeded. Others use a plain transaction around the same
      // steps.
      h = candados.con_el_candado_abierto(g, *llaves, p.id, paso);
      llaves->borrar();
    } else {
      h = db::en_transaccion(g, [&] { return paso(g); });
    }
    if (!h) return h;
    registro::escribir("[cola] se vuelve a transcribir la grabación " + std::to_string(p.id) + ": " +
                       std::to_string(tomas) + " toma(s) · repetida: " + (repetida ? "true" : "false"));
  }
  // Told after the write has succeeded and the connection's block has closed, so the queue finds
  // the saved request when it wakes.
  cola::avisar(estados, p.id, cola::Estado::pendiente);
  cola::despertar(estados);
  return hecho();
}

// What happens depends on the meeting's jobs: with one being transcribed or waiting, the text and
// languages are just saved; with a failed one and none running, they are saved and the recording
// is retried; with none of these, the change is refused.
Hecho set_meeting_context(Estados& estados, std::int64_t id, const std::optional<std::string>& contexto,
                          const std::optional<std::string>& dados) {
  auto lenguas = idiomas_dados(dados);
  if (!lenguas) return error(lenguas.error());
  bool reencolar = false;
  {
    auto g = estados.obtener<db::Db>().conn();
    // Like every change to a meeting, refused in read-only mode first.
    if (auto h = solo_lectura::exigir_edicion(g); !h) return h;
    if (trabajos_en(g, id, cola::TRANSCRIBIENDO) > 0) {
    } else if (trabajos_en(g, id, cola::FALLIDA) > 0) {
      reencolar = true;
    } else if (trabajos_en(g, id, cola::EN_COLA) == 0) {
      return error(YA_TRANSCRITA);
    }
    auto escribir = [&](sqlite3* c) -> Hecho { return db::guardar_contexto_de_grabacion(c, id, contexto); };
    if (auto h = db::editar(estados, g, id, escribir); !h) return h;
    if (auto h = idiomas::guardar_de_grabacion(g, id, lenguas.valor()); !h) return h;
  }
  // Last, so that the retry starts with the new context and languages already stored.
  if (reencolar) return cola::reintentar_grabacion(estados, id);
  return hecho();
}

// Answers false both when no call track exists on disk and when none shows the pattern. A track
// that is present but cannot be prepared is an error instead.
Resultado<bool> llamada_acelerada(Estados& estados, std::int64_t id) {
  std::vector<std::string> pistas;
  {
    auto g = estados.obtener<db::Db>().conn();
    auto m = db::get(g, id);
    if (!m) return error(m.error());
    for (const auto& t : m.valor().takes) {
      // Takes without a call track, or whose file is gone, are skipped so the others can still be
      // checked.
      if (!t.sys_path) continue;
      struct stat st {};
      if (::stat(t.sys_path->c_str(), &st) != 0) continue;
      pistas.push_back(*t.sys_path);
    }
  }
  // An encrypted track is read through the library's key.
  std::vector<audio::AudioALeer> fuentes;
  for (const auto& p : pistas) {
    auto a = audio::AudioALeer::preparar(estados, p);
    if (!a) return error(a.error());
    fuentes.push_back(std::move(a.valor()));
  }
  if (fuentes.empty()) return false;
  // Decoding consumes each source, hence the move into a mutable lambda. An outer error means the
  // task failed; an empty value inside means no pattern.
  auto r = tareas::en_bloqueo([f = std::move(fuentes)]() mutable { return ::llamada_acelerada::buscar_el_patron(std::move(f)); });
  if (!r) return error("no se pudo revisar la pista de la llamada: " + r.error());
  if (!r.valor()) return false;
  const auto& p = *r.valor();
  registro::escribir(::texto::formato(
      "[reparar] la grabación %lld tiene la llamada acelerada: ×%.2f · %zu ciclos · %g %% de relleno",
      static_cast<long long>(id), p.factor, p.ciclos, p.relleno * 100));
  return true;
}

// Optional flags left out count as false, so a plain request neither repairs the call nor asks for
// the user's voice. The two commands that write answer null on success, the check answers a
// boolean.
void registrar_comandos_de_retranscripcion(lib::Despachador& d) {
  d.registrar("retranscribe_meeting", [](lib::Contexto& ctx) -> lib::Salida {
    Pedido p;
    p.id = ctx.args.entero("id");
    p.contexto = ctx.args.texto_opt("context");
    p.idiomas = ctx.args.texto_opt("languages");
    p.reparar_llamada = ctx.args.booleano_opt("repararLlamada").value_or(false);
    p.con_tu_voz = ctx.args.booleano_opt("conTuVoz").value_or(false);
    if (auto h = retranscribe_meeting(ctx.estados, p); !h) return lib::falla(h.error());
    return lib::json(nullptr);
  });
  d.registrar("set_meeting_context", [](lib::Contexto& ctx) -> lib::Salida {
    if (auto h = set_meeting_context(ctx.estados, ctx.args.entero("id"), ctx.args.texto_opt("context"),
                                     ctx.args.texto_opt("languages"));
        !h)
      return lib::falla(h.error());
    return lib::json(nullptr);
  });
  d.registrar("llamada_acelerada", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = llamada_acelerada(ctx.estados, ctx.args.entero("id"));
    if (!r) return lib::falla(r.error());
    return lib::json(r.valor());
  });
}

}  // namespace retranscripcion

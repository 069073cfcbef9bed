/*
 * Builds the JSON answers pages get about recording and stores the switches that go with them. The
 * snapshot starts from a full set of default keys, fills in what the session, settings and disk
 * can tell while the session is locked, and runs the disk-wait and echo checks once that lock is
 * gone. The system-audio switch saves its setting first and then changes the running session:
 * turning it on closes the live take and opens another, turning it off stops the system track
 * alone. The commands registered at the end wrap these functions.
 */
#include "grabacion/estado.hpp"

#include <cmath>

#include "base/datos.hpp"
#include "base/fallos.hpp"
#include "grabacion/dispositivos.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/sentencia.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/eco/avisos.hpp"
#include "base/eventos.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "base/despachador.hpp"
#include "reconocimiento/models.hpp"
#include "grabacion/entradas.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "grabacion/audio_del_sistema.hpp"
#include "base/tareas.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace grabacion {

namespace {

template <class T>
ordered_json o_nulo(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

// The system's default input device, by name.
std::optional<std::string> entrada_por_defecto() {
  auto audio = recorder::audio();
  if (!audio) return std::nullopt;
  auto id = audio->entrada_por_defecto();
  if (!id) return std::nullopt;
  return audio->nombre(*id);
}

std::optional<std::string> no_vacio(std::optional<std::string> t) {
  if (t && t->empty()) return std::nullopt;
  return t;
}

}  // namespace

ordered_json espacio_en_disco(std::uint64_t libres, double bytes_por_segundo) {
  // The rate is held at 1 byte a second or more, so a zero rate cannot divide by zero. At 32,000
  // bytes a second a minute takes 1,920,000 bytes, so 9,600,000 free bytes give 5 minutes.
  const double minutos = double(libres) / (std::max(1.0, bytes_por_segundo) * 60);
  ordered_json d;
  d["freeBytes"] = libres;
  d["minutesLeft"] = minutos;
  // Checked from the tightest limit up, so the first match is the most urgent text. From 2 minutes
  // the count is rounded down, to promise no more than there is: 9.7 minutes reads as 9, and at
  // exactly 10 there is no problem to report.
  if (minutos < 1)
    d["problem"] =
        "el disco está lleno: la grabación se va a cortar en menos de un minuto. Libera espacio ya o para y guarda.";
  else if (minutos < 2)
    d["problem"] = "el disco está casi lleno: queda espacio para un minuto de grabación. Libera espacio o para y guarda.";
  else if (minutos < 10)
    d["problem"] = "el disco está casi lleno: queda espacio para unos " +
                   std::to_string(static_cast<long long>(std::floor(minutos))) +
                   " minutos de grabación. Libera espacio o para y guarda.";
  else
    d["problem"] = nullptr;
  return d;
}

// Why the system audio cannot be captured on this machine now, whatever the
// setting says: the capture tool is missing, or the sound server has no
// output whose sound could be recorded. A take then records the microphone
// alone, and what it keeps is a voice note.
namespace {
std::optional<std::string> sin_audio_del_sistema(Estados& estados) {
  if (!enganches_de(estados).ruta_de_kqtap()) return sidecar::mensaje_falta();
  if (!recorder::audio()->salida_por_defecto())
    return std::string("el servidor de sonido no tiene ninguna salida de la que grabar lo que suena en el equipo");
  return std::nullopt;
}
}  // namespace

// Serves both as the fallback answer and as the base recording_status writes over. The keys the
// snapshot may set are all listed here, so readers find the same ones whatever the state, and
// since ordered_json keeps insertion order this list also fixes their order.
ordered_json estado_vacio() {
  ordered_json o;
  o["recording"] = false;
  o["paused"] = false;
  o["takes"] = 0;
  o["elapsed"] = 0;
  o["system"] = false;
  o["system_wanted"] = false;
  o["system_unavailable"] = nullptr;
  for (const char* k : {"mic", "health", "system_status", "system_error"}) o[k] = nullptr;
  o["marks"] = 0;
  for (const char* k : {"context", "disk", "continuing"}) o[k] = nullptr;
  o["queued"] = 0;
  for (const char* k : {"eco", "audifonos", "languages", "call", "sleep_pause"}) o[k] = nullptr;
  o["dictation"] = false;
  o["disk_wait"] = nullptr;
  return o;
}

ordered_json recording_status(Estados& estados) {
  recorder::UnaLectura una_lectura;
  ordered_json o = estado_vacio();
  bool grabando = false;
  std::optional<std::string> dispositivo;
  double bytes_por_segundo = BYTES_POR_SEGUNDO_DEL_MICROFONO;
  // Never waits for a take being closed: a disk that stopped may hold that
  // up for as long as it lasts, and this is what says so.
  auto& sesiones = estados.obtener<Sessions>();
  std::shared_ptr<CierreDeToma> cierre;
  {
    auto g = sesiones.bloquear_ya();
    auto dbp = estados.buscar<db::Db>();
    grabando = static_cast<bool>(g);
    const bool toma_viva = grabando && g->recording.has_value();
    const bool cerrando = grabando && g->cerrando();
    const bool con_sistema = toma_viva && g->sistema != nullptr;
    if (con_sistema) bytes_por_segundo += g->sistema->bytes_por_segundo();
    // Copied out so the closing can be asked after the lock is released; the shared pointer keeps
    // it alive even if the session lets go of it meanwhile.
    if (cerrando) cierre = g->cierre;
    if (grabando) {
      o["recording"] = true;
      o["paused"] = !toma_viva;
      // A live take, or one still closing, adds one to the finished ones: two finished takes and a
      // live one give 3.
      o["takes"] = g->tomas.size() + (toma_viva || cerrando ? 1 : 0);
      o["elapsed"] = g->segundos_previos + g->segundos_grabados();
    }
    std::optional<system_audio::SystemStatus> estado_sistema;
    if (con_sistema) estado_sistema = g->sistema->status();
    o["system"] = estado_sistema && estado_sistema->started;
    o["system_wanted"] = capture_system_setting(estados);
    o["system_unavailable"] = o_nulo(sin_audio_del_sistema(estados));

    std::optional<std::string> mic;
    // During a session the session's own microphone wins over the setting. Outside one, the choice
    // for the next recording comes first, then the setting, then the default input.
    if (grabando) {
      mic = g->microfono;
      if (!mic && dbp) mic = no_vacio(mic_setting(*dbp));
    } else {
      if (auto s = estados.buscar<MicrofonoParaLaSiguiente>()) mic = s->ver();
      if (!mic && dbp) mic = no_vacio(mic_setting(*dbp));
      if (!mic) mic = entrada_por_defecto();
    }
    o["mic"] = o_nulo(mic);

    if (grabando) {
      if (toma_viva) {
        auto h = g->recording->health();
        if (h.problem) h.problem = fallos::humanizar(*h.problem);
        dispositivo = h.device;
        ordered_json hj = h;
        o["health"] = hj;
      }
      if (estado_sistema) {
        auto s = *estado_sistema;
        if (s.problem) s.problem = fallos::humanizar(*s.problem);
        ordered_json sj = s;
        o["system_status"] = sj;
      }
      o["system_error"] = o_nulo(g->system_error);
      o["marks"] = g->marcas.size();
      o["context"] = o_nulo(g->context);
      o["languages"] = o_nulo(g->languages);
      o["continuing"] = o_nulo(g->continues);
      o["dictation"] = g->dictado_sin_guardar;
    }
    if (!dispositivo) dispositivo = mic;

    // Disk: the audio folder's volume, else its parent's.
    if (auto notas = arranque::notes_dir()) {
      auto libres = models::espacio_libre(notas.valor());
      if (!libres) libres = models::espacio_libre(notas.valor().parent_path());
      if (libres) o["disk"] = espacio_en_disco(*libres, bytes_por_segundo);
    }
    if (dbp) {
      auto c = dbp->conn();
      o["queued"] = cola::pendientes(c);
    }

    if (grabando) {
      std::optional<ordered_json> llamada;
      if (g->vigia) {
        auto log = g->vigia->bitacora();
        std::unique_lock l(log->m, std::try_to_lock);
        if (!l.owns_lock()) l.lock();
        if (log->b.app) {
          // The last recorded change tells whether the app uses the microphone now. The app's name
          // outlives its use, so changes of true at 0 s and false at 12 s report the call as still
          // there but muted.
          const bool usando = !log->b.cambios.empty() && log->b.cambios.back().second;
          llamada = ordered_json{{"app", *log->b.app}, {"muted", !usando}};
        }
      }
      if (!llamada && g->app_de_la_llamada)
        llamada = ordered_json{{"app", *g->app_de_la_llamada}, {"muted", false}};
      if (llamada) o["call"] = *llamada;

      // Told only while no take is open: once recording resumes, a pausa_sola still held by the
      // session is no longer shown.
      if (!toma_viva && g->pausa_sola) {
        const auto& p = *g->pausa_sola;
        ordered_json sp;
        sp["reason"] = p.motivo == sueno::PausaSola::Motivo::Congelado ? "freeze" : "sleep";
        sp["seconds"] = o_nulo(p.segundos);
        sp["notice"] = p.texto();
        o["sleep_pause"] = sp;
      }
    }
  }

  // A pause or a stop whose take's files a disk that stopped keeps open
  // (read without the session's lock, which a stopped session's reading takes).
  const std::optional<double> espera_al_disco =
      cierre ? cierre->esperando_al_disco() : sesiones.esperando_al_disco_al_detener();
  if (espera_al_disco) o["disk_wait"] = ordered_json{{"seconds", static_cast<std::int64_t>(*espera_al_disco)}};

  // Echo and headphone checks run without the session lock.
  const bool sistema_para_eco =
      grabando ? !o["system_status"].is_null()
               : (o["system_wanted"].get<bool>() && enganches_de(estados).ruta_de_kqtap().has_value());
  // In a session the check goes by the system status just written to the answer; outside one, by
  // what the next recording could do, which takes both the setting and the capture tool.
  if (auto r = eco::riesgo_ahora(dispositivo, sistema_para_eco)) {
    ordered_json e = *r;
    o["eco"] = e;
  }
  if (!grabando) {
    if (auto a = eco::audifonos_ahora(dispositivo)) {
      ordered_json aj = *a;
      o["audifonos"] = aj;
    }
  }
  return o;
}

Resultado<ordered_json, fallos::Fallo> set_system_capture(Estados& estados, bool enabled) {
  {
    // The block drops the connection before the session is locked. recording_status holds the two
    // together in the order session, then connection, so nesting them the other way here could
    // leave each waiting for the other.
    auto g = estados.obtener<db::Db>().conn();
    if (auto h = db::set_setting(g, "capture_system", enabled ? "on" : "off"); !h)
      return error_de(fallos::Fallo(h.error()));
  }
  auto g = estados.obtener<Sessions>().bloquear();
  ordered_json out;
  out["applies_now"] = true;
  out["enabled"] = enabled;
  if (!g) return out;
  if (enabled) {
    if (!g->recording || g->sistema) return out;
    // The folder is made ready before the live take is touched: if that fails, the take goes on as
    // it was and the answer is a success with applies_now false and a reason. The setting stays
    // stored.
    auto carpeta = carpeta_lista_para_grabar(estados);
    if (!carpeta) {
      registro::escribir("[rec] el audio del sistema no se encendió a media grabación: " + carpeta.error());
      out["applies_now"] = false;
      out["reason"] = fallos::humanizar(carpeta.error());
      return out;
    }
    if (auto motivo = g->cerrar_toma())
      registro::escribir("[rec] la toma se descarta al encender el audio del sistema: " + *motivo);
    auto a = abrir_toma(estados, *g, carpeta.valor(), true);
    if (!a) {
      registro::escribir("[rec] el audio del sistema no se encendió a media grabación: " + a.error() +
                         " · la grabación queda en pausa");
      // The old take is already closed, so a failed opening leaves the session alive without a
      // take, which the snapshot reports as paused. Hence an error that tells the user to resume.
      enganches_de(estados).set_state(estados, 2);
      eventos::emitir("grabacion://estado", nullptr);
      return error_de(fallos::Fallo("no se pudo abrir la nueva toma: " + fallos::humanizar(a.error()) +
                                    ". La grabación quedó en pausa: da clic en Reanudar."));
    }
    registro::escribir("[rec] audio del sistema encendido a media grabación: nueva toma " +
                       std::to_string(g->abiertas));
    ordered_json j = a.valor().json();
    j["applies_now"] = true;
    j["enabled"] = true;
    // Sorted keys, as the answer promises.
    ordered_json ordenado;
    // ordered_json keeps keys as they were inserted, so the answer is rebuilt from a sorted list
    // of them.
    std::vector<std::string> claves;
    for (auto it = j.begin(); it != j.end(); ++it) claves.push_back(it.key());
    std::sort(claves.begin(), claves.end());
    for (const auto& k : claves) ordenado[k] = j[k];
    return ordenado;
  }
  if (g->recording && g->sistema) {
    // Where the live take starts in the whole recording: the earlier seconds plus every finished
    // take. With 60 s before and takes of 30 s and 15 s, that is 105.
    double inicio = g->segundos_previos;
    for (const auto& t : g->tomas) inicio += t.seconds;
    // Taken out of the session before stopping, so g->sistema is null from here on and turning the
    // capture back on opens a new take. g->recording is not touched: the microphone goes on in the
    // same take.
    auto cap = std::move(g->sistema);
    auto [pista, nota] = std::move(*cap).stop(inicio);
    cap.reset();
    g->sistema_detenido = std::move(pista);
    db::anotar(g->capture_note, nota);
  }
  return out;
}

ordered_json aviso_sugerido(Estados& estados, std::optional<std::int64_t> meeting_id) {
  ordered_json out;
  out["metodo"] = nullptr;
  out["carpeta"] = nullptr;
  std::optional<std::int64_t> carpeta;
  if (!meeting_id)
    if (auto d = estados.buscar<destino::Destino>()) carpeta = d->carpeta();
  auto dbp = estados.buscar<db::Db>();
  if (!dbp) return out;
  auto c = dbp->conn();
  if (meeting_id) {
    auto s = db::Sentencia::preparar(c, "SELECT folder_id FROM meetings WHERE id = ?1", *meeting_id);
    if (s) {
      auto f = s.valor().paso();
      if (f && f.valor() && !s.valor().es_nulo(0)) carpeta = s.valor().entero(0);
    }
  }
  // IS matches NULL with NULL, so an empty carpeta finds the meetings without a folder, where =
  // would find none. The newest notice wins, and id settles a tie in time.
  auto s = db::Sentencia::preparar(c,
                                   "SELECT a.metodo FROM avisos_de_grabacion a JOIN meetings m ON m.id = a.meeting_id "
                                   "WHERE m.folder_id IS ?1 AND a.metodo <> 'recordatorio_apagado' "
                                   "ORDER BY a.at DESC, a.id DESC LIMIT 1",
                                   carpeta);
  if (!s) return out;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return out;
  const std::string metodo = s.valor().texto(0);
  if (metodo != "voz" && metodo != "chat") return out;
  out["metodo"] = metodo;
  if (carpeta) out["carpeta"] = o_nulo(destino::nombre(c, *carpeta));
  return out;
}

Resultado<Nada, fallos::Fallo> set_recording_reminder(Estados& estados, bool activo) {
  auto c = estados.obtener<db::Db>().conn();
  if (auto h = db::set_setting(c, "avisoAntesDeGrabar", activo ? "true" : "false"); !h)
    return error_de(fallos::Fallo(h.error()));
  if (!activo) {
    // Turning the reminder off also stores when, never below 0; turning it on leaves the earlier
    // time as it was.
    if (auto h = db::set_setting(c, "avisoApagadoEl", std::to_string(std::max<std::int64_t>(ahora(), 0))); !h)
      return error_de(fallos::Fallo(h.error()));
  }
  return Nada{};
}

void registrar_comandos_de_estado(lib::Despachador& d) {
  d.registrar("recording_status", [](lib::Contexto& ctx) -> lib::Salida {
    Estados* e = &ctx.estados;
    auto r = tareas::en_bloqueo([e] { return recording_status(*e); });
    // A failure of the job itself still gives the page a full set of keys, after leaving the cause
    // in the log.
    if (!r) {
      registro::escribir("[rec] no se pudo leer el estado de la grabación: " + r.error());
      return lib::a_json(estado_vacio());
    }
    return lib::json(r.valor());
  });
  d.registrar("set_system_capture", [](lib::Contexto& ctx) -> lib::Salida {
    Estados* e = &ctx.estados;
    const bool enabled = ctx.args.booleano("enabled");
    auto r = tareas::en_bloqueo([e, enabled] { return set_system_capture(*e, enabled); });
    if (!r)
      return error_de(fallos::Fallo("no se pudo cambiar la captura del sistema: " + fallos::humanizar(r.error())));
    if (!r.valor()) return error_de(r.valor().error());
    return lib::json(r.valor().valor());
  });
  d.registrar("aviso_sugerido", [](lib::Contexto& ctx) -> lib::Salida {
    return lib::json(aviso_sugerido(ctx.estados, ctx.args.entero_opt("meetingId")));
  });
  d.registrar("set_recording_reminder", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = set_recording_reminder(ctx.estados, ctx.args.booleano("activo"));
    if (!r) return error_de(r.error());
    return lib::json(nullptr);
  });
}

}  // namespace grabacion

/*
 * Runs a shortcut dictation from key press to final notice. al_atajo sends each press or release
 * to empezar or finish, which start or stop the dictation and report through avisar_overlay. Each
 * notice is numbered in UltimoAvisoDelOverlay, and hide_overlay_soon uses that number to tell
 * whether its notice is still the current one, so the notice must be sent before the hide is
 * requested. Most hooks to the desktop are optional and are tested before they are called.
 */
#include "dictado/overlay.hpp"

#include <chrono>
#include <thread>

#include "base/eventos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/db.hpp"
#include "dictado/enganches.hpp"
#include "dictado/sesion.hpp"
#include "grabacion/sesion.hpp"

namespace dictado {

namespace {

void barra(Estados& estados, int estado) { ::enganches_de(estados).set_state(estados, estado); }

}  // namespace

// Recorded before it is sent, so whoever reacts to the event already finds it stored. Without a
// UltimoAvisoDelOverlay the event is still sent.
void avisar_overlay(Estados& estados, const std::string& evento, const nlohmann::ordered_json& payload) {
  if (auto u = estados.buscar<UltimoAvisoDelOverlay>()) u->poner(evento, payload);
  eventos::emitir(evento, payload);
}

void show_overlay(Estados& estados) {
  auto& e = dictado::enganches_de(estados);
  if (e.mostrar_overlay) e.mostrar_overlay();
}

void hide_overlay_soon(Estados& estados, int segundos) {
  // The thread keeps what it looks at alive by itself. A timer belongs to
  // what the overlay showed when it was set: a later dictation's words
  // (which may stay until the person copies them) are not its to hide.
  auto estado = estados.buscar<dictation::DictationState>();
  auto eng = estados.buscar<Enganches>();
  auto aviso = estados.buscar<UltimoAvisoDelOverlay>();
  // If notice 7 is showing now and notice 8 arrives during the wait, the numbers differ and the
  // timer does nothing.
  const std::uint64_t mostrado = aviso ? aviso->numero() : 0;
  std::thread([estado, eng, aviso, mostrado, segundos] {
    std::this_thread::sleep_for(std::chrono::seconds(segundos));
    if (aviso && aviso->numero() != mostrado) return;
    if (estado) {
      // The lock covers the check alone and is released before the overlay is hidden.
      auto l = estado->bloquear();
      if (estado->recording) return;
    }
    if (eng && eng->ocultar_overlay) eng->ocultar_overlay();
  }).detach();
}

// Returns at once; the outcome reaches the person through the overlay. The task holds estados by
// reference, so estados must outlive it.
void finish(Estados& estados) {
  // Recognising what was dictated takes seconds: on the long lane.
  tareas::largas().lanzar([&estados] {
    avisar_overlay(estados, "dictation://working", nullptr);
    auto r = dictation::stop_dictation(estados);
    // Placed before the result is examined, so the state goes back to 0 on failure as well.
    barra(estados, 0);
    if (!r) {
      const std::string m = fallos::humanizar(r.error());
      registro::escribir("[dictado] " + m);
      avisar_overlay(estados, "dictation://error", m);
      hide_overlay_soon(estados, 6);
      return;
    }
    const auto& res = r.valor();
    avisar_overlay(estados, "dictation://done", nlohmann::ordered_json(res));
    // Words that went nowhere else stay on screen until the person copies
    // them or closes the overlay.
    if (res.kept) {
      if (auto& e = dictado::enganches_de(estados); e.overlay_con_clics) e.overlay_con_clics();
      return;
    }
    // A problem takes precedence and stays 6 seconds even if the text was inserted; inserted text
    // needs 1 second, anything else 2.
    hide_overlay_soon(estados, res.problem ? 6 : res.inserted ? 1 : 2);
  });
}

namespace {

// Starts first and shows the overlay once the answer is known. Both outcomes show it before
// sending their notice, and a failure leaves the bar state untouched.
void empezar(Estados& estados) {
  auto r = dictation::start_dictation(estados);
  if (!r) {
    const std::string m = fallos::humanizar(r.error());
    registro::escribir("[dictado] " + m);
    show_overlay(estados);
    avisar_overlay(estados, "dictation://error", m);
    hide_overlay_soon(estados, 4);
    return;
  }
  show_overlay(estados);
  barra(estados, 3);
  avisar_overlay(estados, "dictation://started", nullptr);
}

}  // namespace

// In toggle mode the press does everything: it finishes a running dictation or starts one, and the
// release is ignored. Otherwise the dictation lasts while the key is held.
void al_atajo(Estados& estados, bool alternar, bool pulsado) {
  if (alternar) {
    if (!pulsado) return;
    if (dictation::dictando(estados))
      finish(estados);
    else
      empezar(estados);
    return;
  }
  if (pulsado)
    empezar(estados);
  else
    finish(estados);
}

Hecho dictar_por_orden(Estados& estados) {
  dictation::AjustesDeDictado a;
  if (auto db = estados.buscar<db::Db>()) {
    // The connection is held just for this block, so it is free again before the dictation starts
    // or stops.
    auto g = db->conn();
    a = dictation::ajustes_de_dictado(g);
  }
  if (!a.activado) return error(DICTADO_APAGADO);
  // Success means the request was passed on; a failure to start shows up in the overlay, not in
  // the returned value.
  al_atajo(estados, true, true);
  return hecho();
}

Hecho registrar_atajo(Estados& estados, const dictation::AjustesDeDictado& a) {
  auto& e = dictado::enganches_de(estados);
  if (!a.activado) {
    if (e.quitar_atajo) e.quitar_atajo();
    return hecho();
  }
  // A combination that cannot be parsed is refused here, before the hook is asked to register
  // anything.
  auto p = dictation::parse_shortcut(a.atajo);
  if (!p) return error(p.error());
  if (!e.registrar_atajo) return hecho();
  // The callback keeps its own copy of the mode, since it outlives this call; changing the mode
  // takes effect when the shortcut is registered again.
  const bool alternar = a.alternar;
  auto r = e.registrar_atajo(p.valor(), [&estados, alternar](bool pulsado) { al_atajo(estados, alternar, pulsado); });
  if (!r) return error("no se pudo registrar el atajo «" + a.atajo + "»: " + r.error());
  return hecho();
}

Hecho apply_shortcut(Estados& estados) {
  dictation::AjustesDeDictado a;
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    a = dictation::ajustes_de_dictado(g);
  }
  auto r = registrar_atajo(estados, a);
  // Success stores an empty value, which clears the error of an earlier attempt.
  if (auto estado = estados.buscar<dictation::EstadoDelAtajo>())
    estado->poner(r ? std::nullopt : std::optional<std::string>(r.error()));
  return r;
}

// Needs both hooks, the question and the creation, which lets crear_atajo_del_escritorio call the
// second without testing it again.
bool ofrece_atajo_del_escritorio(Estados& estados) {
  const auto& e = dictado::enganches_de(estados);
  return e.ofrece_atajo_del_escritorio && e.crear_atajo_del_escritorio && e.ofrece_atajo_del_escritorio();
}

Resultado<std::string> crear_atajo_del_escritorio(Estados& estados) {
  if (!ofrece_atajo_del_escritorio(estados))
    return error("solo en GNOME con una sesión Wayland puede Nuvaro crear el atajo: en este escritorio, asígnalo en "
                 "sus atajos de teclado a la orden «mirtavolens --dictar»");
  dictation::AjustesDeDictado a;
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    a = dictation::ajustes_de_dictado(g);
  }
  auto acelerador = dictation::acelerador_de_gnome(a.atajo);
  if (!acelerador) return error(acelerador.error());
  if (auto r = dictado::enganches_de(estados).crear_atajo_del_escritorio(acelerador.valor()); !r) return error(r.error());
  return texto::recortar_blancos(a.atajo);
}

void cancelar_dictado(Estados& estados) {
  std::optional<recorder::Recording> rec;
  if (auto estado = estados.buscar<dictation::DictationState>()) {
    auto l = estado->bloquear();
    // Taken out under the lock and destroyed after it is released. A second call finds nothing and
    // returns without a notice.
    rec.swap(estado->recording);
  }
  if (!rec) return;
  rec.reset();
  registro::escribir("[dictado] cancelado al apagar el dictado global");
  barra(estados, 0);
  avisar_overlay(estados, "dictation://cancelled", "Dictado cancelado: se apagó el atajo de dictado");
  hide_overlay_soon(estados, 2);
}

}  // namespace dictado

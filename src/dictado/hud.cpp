/*
 * Turns presses and releases of one held key into start, lock and stop codes for the recording
 * executor, and keeps the settings and status around that key. A movement comes from the armed
 * listener or from a desktop command, goes through the phase machine under `m_tecla`, and the
 * resulting codes are run after that lock is dropped. A short tap leaves the machine waiting, so a
 * watcher thread ends the recording if no second press arrives. The shared state is the `Estado`
 * registered in `Estados`; its executor has to be set before the first movement, or the codes are
 * lost.
 */
#include "dictado/hud.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/eventos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/sesion.hpp"

namespace hud {

namespace {

// The position in this array is the index used everywhere else, and both `indice_de` and `tecla`
// count on exactly three entries. The first is the fallback for an unknown name or index.
const Tecla TECLAS[] = {
    {"rightOption", "Alt derecha"},
    {"fn", "fn"},
    {"rightControl", "Ctrl derecha"},
};

constexpr const char* SIN_ACCESIBILIDAD = dictado::SIN_TECLA;
constexpr const char* NO_SE_ARMO =
    "No se pudo activar la tecla del dictado: apaga y vuelve a encender «Dictar con una tecla» en Ajustes y, si se "
    "repite, cierra y vuelve a abrir Nuvaro";

// The steady clock does not jump when the system time is changed, so tap lengths and deadlines
// stay comparable.
double ahora_monotono() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Estado& estado_de(Estados& estados) {
  auto e = estados.buscar<Estado>();
  if (!e) throw EstadoNoRegistrado("estado no registrado: hud::Estado");
  return *e;
}

// An unknown name gives nothing and the caller decides: `ajustes` falls back to index 0,
// `cambiar_ajustes` refuses it.
std::optional<unsigned> indice_de(std::string_view nombre) {
  for (unsigned i = 0; i < 3; ++i)
    if (TECLAS[i].nombre == nombre) return i;
  return std::nullopt;
}

void explicar_permiso(Estados& estados, const std::string& mensaje, const std::string& kind) {
  nlohmann::ordered_json p;
  p["mensaje"] = mensaje;
  p["kind"] = kind;
  auto& e = estado_de(estados);
  {
    // The event is stored before it is emitted, so a page that loads too late to hear it can still
    // find it as `lastEvent` in the status.
    std::lock_guard l(e.m_ultimo);
    e.ultimo = std::make_pair(std::string("hud:permiso"), p);
  }
  eventos::emitir("hud:permiso", p, std::string("hud"));
}

// The watcher after a short tap: stops the recording when no second press came.
void vigilar(Estados& estados) {
  // The thread is detached and holds `estados` by reference, so `estados` must outlive the sleep.
  // It wakes 0.47 s after the tap, just past the 0.45 s deadline. If a second press came meanwhile
  // the phase is no longer 2, and if a newer tap is waiting its deadline is still ahead; in both
  // cases `vencer` returns nothing.
  std::thread([&estados] {
    std::this_thread::sleep_for(std::chrono::duration<double>(ESPERA_DEL_VIGIA));
    auto& e = estado_de(estados);
    std::vector<int> codigos;
    {
      std::lock_guard l(e.m_tecla);
      codigos = vencer(e.tecla, ahora_monotono());
    }
    ejecutar(estados, codigos);
  }).detach();
}

// One key movement through `paso` (under the key's lock): the codes it
// gives go to the executor, and a short tap starts the watcher.
template <class Paso>
void mover_y_ejecutar(Estados& estados, Paso&& paso) {
  auto& e = estado_de(estados);
  std::vector<int> codigos;
  bool esperar = false;
  {
    std::lock_guard l(e.m_tecla);
    const unsigned antes = e.tecla.fase;
    codigos = paso(e);
    // Only the step into phase 2 starts a watcher; a repeat that leaves the phase at 2 must not
    // start another.
    esperar = e.tecla.fase == 2 && antes != 2;
  }
  // Run outside the key's lock: the executor may call `reiniciar_fase`, which takes the same
  // non-recursive mutex and would deadlock.
  ejecutar(estados, codigos);
  if (esperar) vigilar(estados);
}

void al_cambiar(Estados& estados, bool abajo) {
  mover_y_ejecutar(estados, [&](Estado& e) { return mover(e.tecla, abajo, ahora_monotono()); });
}

}  // namespace

EnVivo::~EnVivo() { soltar(); }

// Does not clear the flag itself, so `soltar_en_vivo` should have done so first; otherwise the
// join waits on threads still told to go on.
void EnVivo::esperar() {
  for (auto& h : hilos)
    if (h.joinable()) h.join();
  hilos.clear();
  seguir.reset();
}

// Destroying a joinable `std::thread` terminates the program, hence the detach before clearing.
void EnVivo::soltar() {
  for (auto& h : hilos)
    if (h.joinable()) h.detach();
  hilos.clear();
  seguir.reset();
}

std::optional<EnVivo> Estado::soltar_en_vivo() {
  std::optional<EnVivo> v;
  {
    // The swap leaves `en_vivo` empty, so of two simultaneous callers just one receives the
    // threads and the other gets nothing.
    std::lock_guard l(m_en_vivo);
    v.swap(en_vivo);
  }
  if (v && v->seguir) v->seguir->store(false);
  return v;
}

const Tecla& tecla(unsigned indice) { return TECLAS[indice < 3 ? indice : 0]; }

// A missing setting takes its default: the key is on only when stored as exactly "true", while
// double tap and pasting stay on unless stored as exactly "false" and "save".
AjustesDelHud ajustes(sqlite3* c) {
  AjustesDelHud a;
  a.activado = db::get_setting(c, "hudEnabled") == std::optional<std::string>("true");
  a.indice_de_tecla = indice_de(db::get_setting(c, "hudKey").value_or("")).value_or(0);
  a.doble_toque = db::get_setting(c, "hudDoubleTapLocks") != std::optional<std::string>("false");
  a.pegar = db::get_setting(c, "hudOnRelease") != std::optional<std::string>("save");
  return a;
}

// `marca` is the press time in phase 1 and the deadline for the second press in phase 2. Example:
// press at 10.00 starts; release at 10.20 is under 0.35 s, so phase 2 waits until 10.65; a press
// at 10.50 locks; its release gives phase 4, and the next press stops. Movements that repeat the
// current position give no codes.
std::vector<int> mover(Maquina& m, bool abajo, double ahora) {
  switch (m.fase) {
    case 0:
      if (!abajo) return {};
      m.fase = 1, m.marca = ahora;
      return {Empezar};
    case 1:
      if (abajo) return {};
      if (m.doble_toque && ahora - m.marca < TOQUE_CORTO) {
        m.fase = 2, m.marca = ahora + VENTANA_DEL_SEGUNDO;
        return {};
      }
      m.fase = 0;
      return {Parar};
    case 2:
      if (!abajo) return {};
      if (ahora <= m.marca) {
        m.fase = 3;
        return {Fijar};
      }
      // The second press came after the deadline but before the watcher acted, so the waiting
      // recording is stopped and this press starts a new one.
      m.fase = 1, m.marca = ahora;
      return {Parar, Empezar};
    case 3:
      if (abajo) return {};
      m.fase = 4;
      return {};
    case 4:
      if (!abajo) return {};
      // The release of this stopping press then arrives in phase 0 and is ignored.
      m.fase = 0;
      return {Parar};
  }
  return {};
}

std::vector<int> mover_por_orden(Maquina& m, Ordenes& o, bool abajo, double cuando) {
  if (abajo) {
    if (cuando <= o.suelta) {
      // The press of a release that overtook it (the press's process was
      // the slower one). Any other press from before the last release is a
      // late repeat.
      if (cuando >= o.sin_pulsar || cuando <= o.antes_de_sin_pulsar) return {};
      // The pending release is used up here, so a repeat of the same press cannot replay the tap.
      // Example: release 5.2 arrives first, then press 5.0; the machine is given both, starts, and
      // waits for a second press until 5.65.
      const double suelta = o.sin_pulsar;
      o.sin_pulsar = -1e300;
      if (o.pulsada > suelta) {
        // The next press, started after that release, was taken first, as a
        // first press: with this short tap before it, it was the second of a
        // double tap, held still or just released, the watcher not yet due.
        const bool doble = m.doble_toque && suelta - cuando < TOQUE_CORTO && o.pulsada - suelta <= VENTANA_DEL_SEGUNDO;
        // Example: release 5.2, then press 5.5 taken as a first press, then the late press 5.0.
        // The tap lasted 0.2 s and the gap was 0.3 s, so the running recording is locked.
        if (doble && o.abajo && m.fase == 1) return m.fase = 3, std::vector<int>{Fijar};
        // That second press has already been let go, so the machine skips phase 3.
        if (doble && !o.abajo && m.fase == 2) return m.fase = 4, std::vector<int>{Fijar};
        return {};
      }
      if (o.abajo) return {};
      // Nothing pressed since: that tap is pressed and released now.
      o.pulsada = cuando;
      auto codigos = mover(m, true, cuando);
      for (int c : mover(m, false, suelta)) codigos.push_back(c);
      return codigos;
    }
    if (o.abajo) {
      // A held key repeats for as long as it is held: the earliest are what
      // a release can be followed by.
      if (cuando > o.pulsada && o.durante.size() < 4096) o.durante.push_back(cuando);
      return {};
    }
    o.abajo = true;
    o.pulsada = cuando;
    return mover(m, true, cuando);
  }
  const double antes = o.suelta;
  // The maximum keeps a release that arrives late from moving the last release back in time.
  o.suelta = std::max(o.suelta, cuando);
  if (!o.abajo) {
    // No press held: this release's press may still be on its way.
    if (cuando > antes) o.sin_pulsar = cuando, o.antes_de_sin_pulsar = antes;
    return {};
  }
  // A release from before the held press belongs to an earlier one and must not end this one.
  if (cuando < o.pulsada) return {};
  o.abajo = false;
  auto codigos = mover(m, false, cuando);
  // The first press that started after this release is the next press; the
  // later ones are its repeats, or come before a release still on its way.
  std::erase_if(o.durante, [cuando](double p) { return p <= cuando; });
  // Example: press 1.0 is held, 1.3 and 1.35 are kept, then release 1.2 arrives. The release opens
  // the second-press window, 1.3 is pressed within it and locks, and 1.35 stays as a repeat.
  if (const auto primera = std::min_element(o.durante.begin(), o.durante.end()); primera != o.durante.end()) {
    o.abajo = true;
    o.pulsada = *primera;
    std::erase_if(o.durante, [&o](double p) { return p <= o.pulsada; });
    for (int c : mover(m, true, o.pulsada)) codigos.push_back(c);
  }
  return codigos;
}

std::vector<int> vencer(Maquina& m, double ahora) {
  if (m.fase != 2 || ahora < m.marca) return {};
  m.fase = 0;
  return {Parar};
}

void rearmar(Estados& estados, const AjustesDelHud& a) {
  auto& e = estado_de(estados);
  std::shared_ptr<dictado::Escucha> viejo;
  {
    std::lock_guard l(e.m_tap);
    // Swapped out under the lock but destroyed after it, so stopping the listener does not hold up
    // others that need `m_tap`.
    viejo.swap(e.tap);
  }
  viejo.reset();  // stops the old listener
  {
    std::lock_guard l(e.m_tecla);
    e.tecla.doble_toque = a.doble_toque;
    // While recording the phase is kept, so the next movement can still finish a held or locked
    // recording.
    if (!e.grabando.load(std::memory_order_acquire)) e.tecla.fase = 0;
  }
  if (!a.activado) {
    e.anotar_problema(std::nullopt);
    return;
  }
  auto& eng = dictado::enganches_de(estados);
  // On X11 the key is heard through XInput2; elsewhere the listener itself
  // says what the desktop lacks.
  if (eng.camino_del_atajo == "x11" && (!eng.accesibilidad || !eng.accesibilidad())) {
    e.anotar_problema(std::make_pair(std::string(SIN_ACCESIBILIDAD), std::string("accessibility")));
    explicar_permiso(estados, SIN_ACCESIBILIDAD, "accessibility");
    return;
  }
  std::string problema = NO_SE_ARMO;
  if (eng.escuchar_tecla) {
    auto r = eng.escuchar_tecla(a.indice_de_tecla, [&estados](bool abajo) { al_cambiar(estados, abajo); });
    if (r) {
      {
        std::lock_guard l(e.m_tap);
        e.tap = std::move(r.valor());
      }
      e.anotar_problema(std::nullopt);
      registro::escribir("[hud] escuchando la tecla " + std::string(tecla(a.indice_de_tecla).nombre));
      return;
    }
    // The listener's own reason replaces the general message, which remains when there is no
    // listening hook.
    problema = r.error();
  } else {
    registro::escribir("[hud] el hilo de la tecla murió antes de arrancar");
  }
  registro::escribir("[hud] " + problema);
  e.anotar_problema(std::make_pair(problema, std::string("inputMonitoring")));
  explicar_permiso(estados, problema, "inputMonitoring");
}

Hecho tecla_por_orden(Estados& estados, bool abajo, std::optional<double> cuando) {
  AjustesDelHud a;
  // The connection guard ends with this block, before any code reaches the executor. Without a
  // database the defaults leave the key off and the command is refused.
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    a = ajustes(g);
  }
  if (!a.activado) return error(dictado::TECLA_APAGADA);
  const double t = cuando.value_or(ahora_monotono());
  mover_y_ejecutar(estados, [&](Estado& e) { return mover_por_orden(e.tecla, e.ordenes, abajo, t); });
  return hecho();
}

void arrancar(Estados& estados) {
  AjustesDelHud a;
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    a = ajustes(g);
  }
  rearmar(estados, a);
}

void ejecutar(Estados& estados, const std::vector<int>& codigos) {
  if (codigos.empty()) return;
  auto& e = estado_de(estados);
  // Held for the whole batch so that two batches cannot interleave, for instance Parar and Empezar
  // with another Parar. The executor must therefore not call `ejecutar` on the same thread.
  std::lock_guard l(e.m_ejecutor);
  if (!e.ejecutor) {
    registro::escribir("[hud] la tecla llegó antes de que hubiera quien la atendiera: " +
                       std::to_string(codigos.size()) + " acción(es) perdida(s)");
    return;
  }
  for (int c : codigos) e.ejecutor(c);
}

void reiniciar_fase(Estados& estados) {
  auto& e = estado_de(estados);
  std::lock_guard l(e.m_tecla);
  // `ordenes` is left alone: the key may still be down, and its release then finds phase 0 and
  // gives nothing.
  e.tecla.fase = 0;
}

nlohmann::ordered_json estado_actual(Estados& estados) {
  AjustesDelHud a;
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    a = ajustes(g);
  }
  auto& e = estado_de(estados);
  const bool grabando = e.grabando.load(std::memory_order_acquire);
  double segundos = 0;
  if (grabando) {
    // The session lock is taken only while recording; with no session the seconds stay at 0.
    auto g = estados.obtener<Sessions>().bloquear();
    if (g) segundos = g->segundos_previos + g->segundos_grabados();
  }
  auto& eng = dictado::enganches_de(estados);
  const bool accesible = eng.accesibilidad && eng.accesibilidad();
  std::optional<std::pair<std::string, std::string>> problema;
  {
    std::lock_guard l(e.m_problema);
    problema = e.problema;
  }
  bool armada = false;
  {
    std::lock_guard l(e.m_tap);
    armada = e.tap != nullptr;
  }
  unsigned fase = 0;
  {
    std::lock_guard l(e.m_tecla);
    fase = e.tecla.fase;
  }
  nlohmann::ordered_json j;
  j["enabled"] = a.activado;
  j["key"] = tecla(a.indice_de_tecla).nombre;
  j["keyLabel"] = tecla(a.indice_de_tecla).etiqueta;
  j["doubleTapLocks"] = a.doble_toque;
  j["onRelease"] = a.pegar ? "paste" : "save";
  j["accessibilityGranted"] = accesible;
  j["armed"] = armada;
  j["problem"] = problema ? nlohmann::ordered_json(problema->first) : nlohmann::ordered_json(nullptr);
  j["problemKind"] = problema ? nlohmann::ordered_json(problema->second) : nlohmann::ordered_json(nullptr);
  j["recording"] = grabando;
  j["fixed"] = fase == 3 || fase == 4;
  j["seconds"] = segundos;
  j["sesion"] = e.sesion.load();
  // What the window last showed, for its page to catch up when it loads.
  {
    std::lock_guard l(e.m_ultimo);
    if (e.ultimo) j["lastEvent"] = {{"event", e.ultimo->first}, {"payload", e.ultimo->second}};
  }
  return j;
}

Resultado<nlohmann::ordered_json> cambiar_ajustes(Estados& estados, std::optional<bool> enabled,
                                                  std::optional<std::string> key, std::optional<bool> double_tap,
                                                  std::optional<std::string> on_release) {
  // Starts from the stored settings so that omitted arguments keep their value. Both names are
  // checked before anything is written, and the database guard is released before rearming, which
  // may emit events.
  AjustesDelHud a;
  {
    auto g = estados.obtener<db::Db>().conn();
    a = ajustes(g);
    if (key) {
      auto i = indice_de(*key);
      if (!i)
        return error(fallos::humanizar("no hay una tecla llamada «" + *key +
                                       "»: vale rightOption, fn o rightControl"));
      a.indice_de_tecla = *i;
    }
    if (on_release) {
      if (*on_release != "paste" && *on_release != "save")
        return error(fallos::humanizar("al soltar solo se puede save o paste, no «" + *on_release + "»"));
      a.pegar = *on_release == "paste";
    }
    if (enabled) a.activado = *enabled;
    if (double_tap) a.doble_toque = *double_tap;
    for (auto [k, v] : {std::pair<const char*, std::string>{"hudEnabled", a.activado ? "true" : "false"},
                        {"hudKey", std::string(tecla(a.indice_de_tecla).nombre)},
                        {"hudDoubleTapLocks", a.doble_toque ? "true" : "false"},
                        {"hudOnRelease", a.pegar ? "paste" : "save"}}) {
      if (auto r = db::set_setting(g, k, v); !r) return error(fallos::humanizar(r.error()));
    }
  }
  rearmar(estados, a);
  if (a.activado) {
    if (auto& eng = dictado::enganches_de(estados); eng.precargar_en_segundo_plano) eng.precargar_en_segundo_plano();
  } else {
    // With the key off no later press could end a recording in progress, so a stop is sent now,
    // after the listener is gone.
    ejecutar(estados, {Parar});
  }
  return estado_actual(estados);
}

}  // namespace hud

// Hold-to-talk: one modifier key held in any application records, letting go
// finishes; a quick double tap locks the recording until the next press.
// This module owns the HUD's shared state, its four settings, arming the key
// and the key machine that turns key movements into action codes.
//
// What the HUD's executor, window and live text read and write here:
//   - `Estado::ejecutor`: set once at start-up by the action executor
//     (dictado/hud_ejecutor: 0 start, 1 lock, 2 stop); `ejecutar` sends codes
//     to it in order.
//   - `Estado::grabando` (written by the executor, acquire/release) and
//     `Estado::sesion` (increased by the executor at each start).
//   - `Estado::ultimo`: the last event sent to the "hud" window.
//   - `Estado::en_vivo`: the live threads of the running recording.
//   - `reiniciar_fase`: the executor calls it when a start fails.
//   - `estado_actual`: the `hud_status` record.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/enganches.hpp"

namespace hud {

enum Accion : int { Empezar = 0, Fijar = 1, Parar = 2 };

struct Tecla {
  std::string_view nombre;  // stored in "hudKey"
  std::string_view etiqueta;
};
// Index 0 right Alt, 1 fn, 2 right Ctrl.
const Tecla& tecla(unsigned indice);

struct AjustesDelHud {
  bool activado = false;
  unsigned indice_de_tecla = 0;
  bool doble_toque = true;
  bool pegar = true;
};
// The caller holds Db's lock.
AjustesDelHud ajustes(sqlite3* c);

// The key machine: phase 0 idle, 1 held, 2 let go waiting for a second press,
// 3 locked and held, 4 locked.
struct Maquina {
  unsigned fase = 0;
  double marca = 0;
  bool doble_toque = true;
};
inline constexpr double TOQUE_CORTO = 0.35;
inline constexpr double VENTANA_DEL_SEGUNDO = 0.45;
inline constexpr double ESPERA_DEL_VIGIA = 0.47;
// One key movement at `ahora` (monotonic seconds): the codes to send.
std::vector<int> mover(Maquina& m, bool abajo, double ahora);
// The watcher's look after ESPERA_DEL_VIGIA in phase 2.
std::vector<int> vencer(Maquina& m, double ahora);

// Key movements that reach the app as commands: where a desktop's key
// bindings stand in for hearing the key, each press and each release runs
// `mirtavolens --dictar-pulsar` / `--dictar-soltar`, a process of its own
// that reaches the app in its own time. A binding that repeats while the key
// is held (sway's plain bindsym) sends dozens of presses, and they arrive
// out of order, some after the release. Each movement carries the moment
// its process started (monotonic seconds, in the kernel's clock ticks): a
// press from no later than the last release is a late repeat and does
// nothing, a press that started after it is a new one (a quick second tap),
// and a release counts only for the press held. A press that arrives while
// the key is held is a repeat, or the next press of a release still on its
// way: it is kept, and when that release comes, the first press that
// started after it is pressed then. A release that comes with no press held
// may have overtaken its own press: the press that then arrives, started
// after the release before it and before this one, is that tap, pressed
// and released at once; or, when the next press was taken first, the first
// tap of a double tap, which locks the recording that press started.
struct Ordenes {
  bool abajo = false;
  double pulsada = -1e300;
  double suelta = -1e300;
  std::vector<double> durante;  // presses that came while held, after `pulsada`
  double sin_pulsar = -1e300;           // a release that came with no press held
  double antes_de_sin_pulsar = -1e300;  // the release before that one
};
std::vector<int> mover_por_orden(Maquina& m, Ordenes& o, bool abajo, double cuando);

// The two live threads of one recording (the tick loop, then the piece
// loop) and the flag that keeps them going while it runs.
struct EnVivo {
  std::vector<std::thread> hilos;
  std::shared_ptr<std::atomic<bool>> seguir;
  EnVivo() = default;
  EnVivo(EnVivo&&) = default;
  EnVivo& operator=(EnVivo&&) = default;
  // A value dropped with threads still running lets them run out on their own.
  ~EnVivo();
  // Joins both threads in order.
  void esperar();
  // Lets them run out without waiting.
  void soltar();
};

struct Estado {
  std::mutex m_tap;
  std::shared_ptr<dictado::Escucha> tap;
  std::mutex m_ejecutor;
  std::function<void(int)> ejecutor;
  std::mutex m_problema;
  std::optional<std::pair<std::string, std::string>> problema;  // message, kind
  std::mutex m_tecla;
  Maquina tecla;
  Ordenes ordenes;
  std::atomic<std::uint64_t> sesion{0};
  std::mutex m_ultimo;
  std::optional<std::pair<std::string, nlohmann::ordered_json>> ultimo;
  std::atomic<bool> grabando{false};
  std::mutex m_en_vivo;
  std::optional<EnVivo> en_vivo;

  // Takes the live threads out and clears their flag.
  std::optional<EnVivo> soltar_en_vivo();
  void anotar_problema(std::optional<std::pair<std::string, std::string>> p) {
    std::lock_guard l(m_problema);
    problema = std::move(p);
  }
};

// Stops the old listener and arms the key anew, or records why not.
void rearmar(Estados& estados, const AjustesDelHud& a);
// The held key pressed (true) or let go (false) as a desktop's key binding
// tells it (`mirtavolens --dictar-pulsar` / `--dictar-soltar`), where the
// app cannot hear the key itself; `cuando` is the moment the command's
// process started (monotonic seconds, now when unknown). Refused while the
// held key is off.
Hecho tecla_por_orden(Estados& estados, bool abajo, std::optional<double> cuando = std::nullopt);
// Start-up: reads the settings and arms.
void arrancar(Estados& estados);
// Hands action codes to the executor in order.
void ejecutar(Estados& estados, const std::vector<int>& codigos);
// Phase back to idle (a start that failed).
void reiniciar_fase(Estados& estados);
// The `hud_status` record.
nlohmann::ordered_json estado_actual(Estados& estados);
// Body of `set_hud_settings`; the error is already humanised.
Resultado<nlohmann::ordered_json> cambiar_ajustes(Estados& estados, std::optional<bool> enabled,
                                                  std::optional<std::string> key, std::optional<bool> double_tap,
                                                  std::optional<std::string> on_release);
}  // namespace hud

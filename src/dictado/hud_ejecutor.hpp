// The hold-to-talk recording itself: the "hud-acciones" thread that carries
// out the key's actions one at a time (start, lock, stop) over a recording
// session of the recording side, the events of the "hud" window, the two live
// threads of a running recording (elapsed time and level; live text), and
// the finishing thread that pastes, saves or drops a stopped recording.
// The key machine only queues actions, so it never waits for any of this.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/estado.hpp"
#include "dictado/hud.hpp"
#include "grabacion/sesion.hpp"

namespace hud {

// A stopped recording handed to its finishing thread.
struct Nota {
  std::unique_ptr<Session> grabacion;
  Reclamo reclamo;
  std::optional<EnVivo> en_vivo;
  std::uint64_t sesion = 0;
  bool corta = false;  // shorter than one second
  bool pegar = true;   // "hudOnRelease" is not "save"
};

inline constexpr double MENOS_DE = 1.0;  // seconds: a shorter recording is dropped

// Start-up: starts the executor thread, then reads the HUD settings and arms
// the key.
void armar_al_arrancar(Estados& estados);
// Starts the "hud-acciones" thread and stores its sending end in
// `Estado::ejecutor` (replacing any earlier one).
void arrancar_ejecutor(Estados& estados);
// One action as the executor thread carries it out (0 start, 1 lock,
// anything else stop).
void manejar(Estados& estados, int accion);

// Records the event as the last one, then sends it to the "hud" window.
void emitir(Estados& estados, const std::string& evento, const nlohmann::ordered_json& payload);
// "hud:estado" with the seconds and level given (not recorded as the last).
void emitir_estado(Estados& estados, double segundos, float nivel);
// Seconds recorded so far and the microphone's peak since the last reading
// (read and reset), or none without a recording session.
std::optional<std::pair<double, float>> instantanea(Estados& estados);

// The live loops, each on its own thread while `seguir` holds.
void bucle_de_ticks(Estados& estados, std::shared_ptr<std::atomic<bool>> seguir);
void bucle_de_tramos(Estados& estados, std::shared_ptr<std::atomic<bool>> seguir);

// What becomes of a stopped recording: {"resultado": …} without "sesion".
nlohmann::ordered_json rematar(Estados& estados, Nota& nota);
// The finishing thread's body: `rematar`, then "hud:fin" unless a newer
// recording has started meanwhile.
void terminar(Estados& estados, Nota nota);

}  // namespace hud

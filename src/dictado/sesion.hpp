// A dictation session: one microphone recording kept in memory between a
// start and a stop. At most one runs; it excludes meeting recordings through
// the microphone owner's lock (grabacion/dueno_del_microfono.hpp).
#pragma once

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/dictar.hpp"
#include "grabacion/microfono.hpp"

namespace dictation {

class DictationState {
 public:
  std::unique_lock<std::mutex> bloquear() { return std::unique_lock(m_); }
  // Read and changed only under bloquear().
  std::optional<recorder::Recording> recording;

 private:
  std::mutex m_;
};

inline constexpr const char* GRABANDO = "hay una grabación en curso; no se puede dictar a la vez";
inline constexpr const char* NADA_QUE_PARAR = "no hay dictado en curso";

// Starts capturing into memory; a second start while one runs does nothing.
Hecho start_dictation(Estados& estados);
// Takes the recording out, finishes it and runs `dictar` on the blocking pool.
Resultado<DictationResult> stop_dictation(Estados& estados, Tiempos* tiempos = nullptr);
// {"dictating", "seconds"}.
nlohmann::ordered_json dictation_status(Estados& estados);
// Whether a dictation is recording now.
bool dictando(Estados& estados);

}  // namespace dictation

namespace dictado {
// Registers dictation's shared states (the session, the overlay's last
// event, the HUD, the hooks, the microphone owner) and tells the recording
// side whether a dictation runs.
void enlazar(Estados& estados);
}  // namespace dictado

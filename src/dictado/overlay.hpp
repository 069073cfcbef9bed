// The dictation shortcut's road: registering the combination, its press and
// release, the overlay pill that tells what is happening, finishing a
// dictation, and cancelling one when dictation is switched off.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/atajo.hpp"

namespace dictado {

// The last overlay event, replayed when the overlay's page has loaded, and
// how many there have been: what the overlay shows is the event of that
// number.
class UltimoAvisoDelOverlay {
 public:
  void poner(std::string evento, nlohmann::ordered_json payload) {
    std::lock_guard l(m_);
    ultimo_ = std::make_pair(std::move(evento), std::move(payload));
    ++numero_;
  }
  std::optional<std::pair<std::string, nlohmann::ordered_json>> ver() const {
    std::lock_guard l(m_);
    return ultimo_;
  }
  std::uint64_t numero() const {
    std::lock_guard l(m_);
    return numero_;
  }

 private:
  mutable std::mutex m_;
  std::optional<std::pair<std::string, nlohmann::ordered_json>> ultimo_;
  std::uint64_t numero_ = 0;
};

// Records the event and sends it to every window.
void avisar_overlay(Estados& estados, const std::string& evento, const nlohmann::ordered_json& payload);
void show_overlay(Estados& estados);
// Hides the overlay after `segundos`, if it still shows the event just sent
// (nothing newer came meanwhile) and no dictation is recording then.
void hide_overlay_soon(Estados& estados, int segundos);

// Ends a shortcut dictation on the asynchronous pool: "working", the stop,
// then "done" or "error", and the delayed hide.
void finish(Estados& estados);
// The shortcut's press (true) or release (false).
void al_atajo(Estados& estados, bool alternar, bool pulsado);

// The shortcut's road for a dictation asked from outside the app (a key the
// desktop binds to `mirtavolens --dictar`): starts one, or finishes the one
// running, whatever the shortcut's mode. Refused while dictation is off.
Hecho dictar_por_orden(Estados& estados);

// Registers the combination of these settings (or removes it when off).
Hecho registrar_atajo(Estados& estados, const dictation::AjustesDeDictado& a);
// Registers the stored settings and records the outcome in EstadoDelAtajo.
Hecho apply_shortcut(Estados& estados);
// Whether this desktop's own shortcut for dictating can be made from Ajustes.
bool ofrece_atajo_del_escritorio(Estados& estados);
// Makes the desktop's shortcut for «mirtavolens --dictar» with the stored
// combination; answers the combination. The error is the user's sentence.
Resultado<std::string> crear_atajo_del_escritorio(Estados& estados);
// Drops a running dictation when dictation is switched off.
void cancelar_dictado(Estados& estados);

}  // namespace dictado

// The audio layer over the sound server's native protocol (PulseAudio, or
// PipeWire through its Pulse server). Inputs are the server's sources (their
// server names are the stable identifiers, their descriptions the names the
// user sees); outputs are its sinks. The microphone needs no authorisation
// here, so the permission always reads as granted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include "base/resultado.hpp"
#include "grabacion/dispositivos.hpp"

namespace plataforma {

class AudioPulse;

// Connects to the user's sound server (never spawns one). The error text is
// the server library's.
Resultado<std::shared_ptr<recorder::AudioDelSistema>> conectar_audio_pulse(const std::string& nombre_app = "Nuvaro");
// The same, but the layer is given even when the server is not there yet: it
// reconnects by itself (the server may start later, restart on an update, or
// vanish mid-take). The second value is the first attempt's error.
std::pair<std::shared_ptr<recorder::AudioDelSistema>, std::optional<std::string>> audio_pulse_que_reconecta(
    const std::string& nombre_app = "Nuvaro");

// How many times the layers of this process have asked the server for its
// devices (the rest of the reads answer from what it said last).
std::uint64_t preguntas_al_servidor_de_sonido();

}  // namespace plataforma

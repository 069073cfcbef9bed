// The audio layer over the sound server's native protocol (PulseAudio, or
// PipeWire through its Pulse server). Inputs are the server's sources (their
// server names are the stable identifiers, their descriptions the names the
// user sees); outputs are its sinks. The microphone needs no authorisation
// here, so the permission always reads as granted.
#pragma once

#include <memory>
#include <string>

#include "base/resultado.hpp"
#include "grabacion/dispositivos.hpp"

namespace plataforma {

class AudioPulse;

// Connects to the user's sound server (never spawns one). The error text is
// the server library's.
Resultado<std::shared_ptr<recorder::AudioDelSistema>> conectar_audio_pulse(const std::string& nombre_app = "Nuvaro");

}  // namespace plataforma

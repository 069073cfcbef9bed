// What the tool's lines say, as the recording page reads it: the snapshot of
// a tracker at `ahora`, a capture whose last line is older than
// `linea_vieja` counting as not alive.
#pragma once

#include <chrono>
#include <string>

#include "grabacion/audio_del_sistema.hpp"

namespace system_audio {

SystemStatus estado_de(const Tracker& t, Instante ahora, std::chrono::milliseconds linea_vieja);

// The live sentence of a disk that has held up the call track since `desde`;
// `perdiendo`: what arrives no longer fits in memory.
std::string disco_sin_responder(Instante desde, Instante ahora, bool perdiendo);

}  // namespace system_audio

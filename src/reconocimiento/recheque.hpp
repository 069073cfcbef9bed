// The mixed-language recheck: pieces whose language is in doubt are probed
// one by one, and those in another allowed language are recognised again in
// it, replacing what the first pass gave for them.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/resultado.hpp"
#include "reconocimiento/asr.hpp"

namespace asr {

// Probes samples [a, b) of the trimmed buffer with an audio context size.
using Sondear = std::function<std::optional<Probable>(std::size_t a, std::size_t b, int audio_ctx)>;
// Runs a greedy pass over a new package.
using Repasar = std::function<Resultado<Pasada::Transcrito>(const Paquete&)>;

// Appends the new passes to `resultados` and trims the old ones; fails with a
// pass's error or the cancellation message.
Hecho recomprobar(const std::vector<Pieza>& piezas, const std::vector<Paquete>& paquetes,
                  std::vector<Pasada::Transcrito>& resultados, idiomas::Mezclas modo, const Seguimiento& seguimiento,
                  const Sondear& sondear, const Repasar& repasar);

}  // namespace asr

// What the dictation model heard in some samples: the text of each segment
// it recognised. Test builds can stand a fixed text in for the model
// (NUVARO_PRUEBA_DICTADO names a file whose contents are what was "heard"),
// so real-app scenarios dictate exact words; the file is read at each call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "reconocimiento/pool.hpp"

namespace dictado {

Resultado<std::vector<std::string>> reconocer(const asr::Contexto& contexto, std::span<const float> muestras,
                                              std::string_view idiomas, std::optional<std::string> prompt);

}  // namespace dictado

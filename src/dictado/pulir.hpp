// What happens to a dictated text between the recogniser and the paste: the
// rule-based cleanup (with its optional model check), the front
// application's style and the snippets. Kept behind one call so the
// pipeline does not depend on how each stage is done.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/resultado.hpp"

class Estados;
namespace estilo_por_app {
struct App;
}

namespace dictado {

// The local language model's side of the model check, registered by the
// layer that runs the model. Without it (or when it finds no model file) a
// dictation makes no model request.
struct RevisorLocal {
  // The model file, or nothing when it is not installed.
  std::function<std::optional<std::string>()> ruta_del_modelo;
  // Asks the model (file, text) for the cleaned text; answers it or a
  // failure text, never waiting for a busy model.
  std::function<Resultado<std::string>(const std::string& modelo, const std::string& texto)> limpiar;
};

// Never fails: every stage that cannot run leaves the text as it was and
// says so in the log.
std::string pulir(Estados& estados, std::string texto);

// The same with the application in front already found (none: Normal).
std::string pulir(Estados& estados, std::string texto, const estilo_por_app::App* al_frente);

}  // namespace dictado

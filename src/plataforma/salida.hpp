// The desktop's part in getting meetings out: save and open dialogs (through
// the portal where one runs), the clipboard, showing a file in the file
// manager, the share menu and the mail program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exportar/escritorio.hpp"

namespace plataforma {

// One native file dialog (the desktop portal's where one runs), shown on the
// main loop; the caller's thread waits for the answer.
struct Dialogo {
  enum Tipo { abrir, guardar, carpeta } tipo = abrir;
  std::string titulo;                      // none when empty
  std::optional<std::string> sugerido;     // the file name a save dialog offers
  std::string filtro;                      // the filter's name; none when empty
  std::vector<std::string> patrones;       // its patterns, such as "*.md"
};
exportar::Eleccion dialogo_de_archivo(const Dialogo& d);

// Puts a text on the clipboard (from any thread: the clipboard lives on the
// main loop) and hands it to the clipboard manager so it outlives the app.
// False when there is no clipboard.
bool copiar_al_portapapeles(const std::string& texto);

#ifdef NUVARO_TEST_HOOKS
// Tests answer a dialog through the file a variable names: its text is the
// chosen path, an empty file is a cancel; none when the variable is unset.
std::optional<exportar::Eleccion> respuesta_de_prueba(const char* variable);
#endif

// Installs exportar::Escritorio; `fuentes` is the folder of the bundled fonts.
void instalar_salida(const std::filesystem::path& fuentes);

}  // namespace plataforma

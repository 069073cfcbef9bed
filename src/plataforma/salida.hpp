// The desktop's part in getting meetings out: save and open dialogs (through
// the portal where one runs), the clipboard, showing a file in the file
// manager, the share menu and the mail program.
#pragma once

#include <filesystem>

namespace plataforma {

// Installs exportar::Escritorio; `fuentes` is the folder of the bundled fonts.
void instalar_salida(const std::filesystem::path& fuentes);

}  // namespace plataforma

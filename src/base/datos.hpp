// The data folder: everything the application keeps for the user except the
// log (database, vault, audio, models, window geometry, panic record).
#pragma once

#include <filesystem>
#include <string>

#include "base/resultado.hpp"

namespace arranque {

// $XDG_DATA_HOME/<application identifier> (default ~/.local/share/…), or the
// user-facing error text when there is no home folder.
Resultado<std::filesystem::path> carpeta_de_datos();
// The audio folder "notas" inside the data folder (not created here).
Resultado<std::filesystem::path> notes_dir();

// The folder of the older identifier, a sibling of the data folder.
std::filesystem::path carpeta_anterior(const std::filesystem::path& datos);

// Publishes the data folder once for the crash hook and the voice detector.
void publicar_carpeta(const std::filesystem::path& datos);
// The published data folder (empty until published). Safe in a signal handler.
const char* carpeta_publicada();

// The texts of a start that cannot go on.
std::string texto_fallo_de_base(const std::filesystem::path& ruta_db, const std::string& error_humano);
std::string texto_fallo_de_notas(const std::filesystem::path& notas, const std::string& error_humano);

}  // namespace arranque

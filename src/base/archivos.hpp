// Durable file writes: a temporary file in the same folder, fsync, rename over
// the target, fsync of the folder. A crash leaves the old or the new file,
// never a torn one.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/resultado.hpp"

namespace archivos {

Hecho escribir_atomico(const std::filesystem::path& destino, std::string_view datos, unsigned modo = 0600);
// The same write for callers that word its failure themselves: the system's
// error number of the step that failed, 0 when written.
int escribir_atomico_errno(const std::filesystem::path& destino, std::string_view datos, unsigned modo = 0600);
// fsync of a folder, so that a rename or a new entry in it survives a crash.
Hecho sincronizar_carpeta(const std::filesystem::path& carpeta);

}  // namespace archivos

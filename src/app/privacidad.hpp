// Keeps the data folder readable by its owner only: directories 0700, other
// entries 0600. Repairs what arrived otherwise (copied, restored, moved in).
#pragma once

#include <filesystem>

namespace privacidad {

// Returns how many entries it changed; symbolic links are neither followed
// nor changed; nothing it meets stops it.
unsigned proteger_carpeta_de_datos(const std::filesystem::path& carpeta);

}  // namespace privacidad

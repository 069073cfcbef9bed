// One running app per library: an exclusive lock on a file of the data
// folder, taken before anything touches the library's files and held for the
// life of the process (the system lets it go when the process ends, however
// it ends). A second copy of the app that finds it taken never opens the
// library.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/resultado.hpp"

namespace cerrojo {

inline constexpr const char* ARCHIVO = "mirtavolens.lock";

// What the person reads when another copy still holds the library.
inline constexpr const char* OCUPADA =
    "Nuvaro ya está abierto con esta biblioteca y no terminó de cerrarse. Espera unos segundos y vuelve a abrirlo; "
    "si no se abre, cierra la otra ventana de Nuvaro o reinicia la sesión.";

// Takes the lock of `datos`, waiting up to `espera` while another process
// holds it (a copy that is still ending frees it within a second). Answers the
// lock's descriptor, which is never closed (nor inherited by child
// processes); OCUPADA when the time ran out. A lock file that cannot be made
// at all (a read-only folder) answers -1 and is no reason to refuse: the
// library opens as it did before there was a lock.
Resultado<int> tomar(const std::filesystem::path& datos, std::chrono::milliseconds espera);

}  // namespace cerrojo

// Durable file writes: a temporary file in the same folder, fsync, rename over
// the target, fsync of the folder. A crash leaves the old or the new file,
// never a torn one. And the read of a small file of the app's own that
// nothing else put there can hold up.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace archivos {

Hecho escribir_atomico(const std::filesystem::path& destino, std::string_view datos, unsigned modo = 0600);
// The same write for callers that word its failure themselves: the system's
// error number of the step that failed, 0 when written.
int escribir_atomico_errno(const std::filesystem::path& destino, std::string_view datos, unsigned modo = 0600);
// What a write killed between its temporary file and the rename leaves
// beside `destino` (".<name>.XXXXXX"): removed, and their number returned.
// Only for a moment when nothing can be writing `destino`, such as start-up.
std::size_t barrer_temporales_de(const std::filesystem::path& destino);
// fsync of a folder, so that a rename or a new entry in it survives a crash.
Hecho sincronizar_carpeta(const std::filesystem::path& carpeta);

// Gives the finished file `temporal` the name `destino` unless an entry holds
// it already: 0, EEXIST then, or the system's error number of the rename.
int colocar_sin_reemplazar(const std::filesystem::path& temporal, const std::filesystem::path& destino);

// Copies the file `origen` into `carpeta` as a new file that never replaces
// one: written whole to a temporary file there and synced, then given the
// first name `nombre(1)`, `nombre(2)`, … that no entry of the folder holds,
// without ever taking the place of one (an entry that appears meanwhile
// moves it on to the next name). A copy that fails halfway leaves nothing
// behind. The path it took, or the system's error number of the failed step.
Resultado<std::filesystem::path, int> copiar_sin_reemplazar(const std::filesystem::path& origen,
                                                            const std::filesystem::path& carpeta,
                                                            const std::function<std::string(unsigned)>& nombre,
                                                            unsigned modo = 0600);

// The first `hasta` bytes of `ruta` when it is a regular file of its own:
// a link is not followed, and a named pipe or a device there is not read
// (opening one, or reading it, could wait for ever), nor is more of a file
// than asked. None for anything else, or when it cannot be read.
std::optional<std::string> leer_el_principio(const std::filesystem::path& ruta, std::size_t hasta);

}  // namespace archivos

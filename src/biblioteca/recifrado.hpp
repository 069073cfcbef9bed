// Turning the library file encrypted, plain, or to another key, in place:
// the whole database is exported into a copy under the new key, the copy is
// checked row for row against the original, and only then moved over it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace db {

// The temporary copy's file name in the data folder.
inline constexpr const char* ARCHIVO_RECIFRANDO = "mirtavolens.recifrando.db";

// Rows of meetings, turns and marks: what must survive a re-encryption.
struct Recuento {
  std::int64_t reuniones = 0;
  std::int64_t turnos = 0;
  std::int64_t marcas = 0;
  bool operator==(const Recuento&) const = default;
};
// "Recuento { reuniones: 3, turnos: 120, marcas: 2 }"
std::string a_texto(const Recuento& r);

Resultado<Recuento> recuento(sqlite3* c);

// Re-encrypts "mirtavolens.db" in `carpeta` from `actual` (none: plain) to
// `nueva` (none: plain); both are raw key texts the caller owns and wipes.
// The caller holds Db's lock throughout and reopens the file afterwards.
// Until the final rename the library file is never touched; a failure at
// any step removes the copy and its side files before it returns.
Resultado<Recuento> recifrar_en_sitio(const std::filesystem::path& carpeta,
                                      std::optional<std::string_view> actual,
                                      std::optional<std::string_view> nueva);

// What a conversion left when the app ended in the middle of it. Its copy
// becomes the library's file only by the conversion's last step, one rename
// over it; so while the library's file is there, a copy beside it is half a
// conversion that nothing will read, and it goes, with its journal files.
// Without the library's file the copy is left alone: it may be all there is.
// The log line, or nothing when there was no copy.
std::optional<std::string> barrer_la_copia(const std::filesystem::path& carpeta);

}  // namespace db

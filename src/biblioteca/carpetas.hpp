// Folder rows: the naming rule, creation, renaming, deletion, order, and the
// folder's context and vocabulary. A recording is in at most one folder.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/biblioteca.hpp"

namespace db {

inline constexpr std::size_t LARGO_MAXIMO_DE_CARPETA = 40;
inline constexpr const char* CARPETA_YA_NO_EXISTE =
    "Esa carpeta ya no existe: puede que se haya borrado desde otra ventana.";

// The stored form of a folder name (white space collapsed to one blank, none
// at the ends), or the refusal: empty, longer than 40 characters, or already
// used by another folder (ASCII case ignored) than `excepto`.
Resultado<std::string> nombre_de_carpeta(sqlite3* c, std::string_view nombre, std::optional<std::int64_t> excepto);

Resultado<Folder> crear_carpeta(sqlite3* c, std::string_view nombre);
Resultado<std::string> renombrar_carpeta(sqlite3* c, std::int64_t id, std::string_view nombre);
// Answers the number of recordings that left the folder.
Resultado<std::int64_t> borrar_carpeta(sqlite3* c, std::int64_t id);
Hecho reordenar_carpetas(sqlite3* c, const std::vector<std::int64_t>& ids);

// Context and terms trimmed; empty or missing are stored as null.
Hecho guardar_contexto_de_carpeta(sqlite3* c, std::int64_t id, const std::optional<std::string>& context,
                                  const std::optional<std::string>& terms);
// The plain stored (context, terms); none for no folder, a missing row or a
// failing query.
std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(
    sqlite3* c, std::optional<std::int64_t> folder_id);

}  // namespace db

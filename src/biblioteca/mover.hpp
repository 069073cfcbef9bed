// Moving recordings into a folder or out of any folder. A plain move only
// rewrites folder_id; locked folders make it more: a locked recording inside
// a locked folder carries that folder's layer on its bundle, and every
// recording that enters a locked folder ends up locked with its layer. All in
// one transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "biblioteca/candado.hpp"

namespace db {

inline constexpr const char* DESBLOQUEA_PARA_MOVER = "Desbloquea para mover aquí";
inline constexpr const char* ABRE_PARA_SACAR = "Abre la carpeta con tu contraseña para sacar esto de ahí";
inline constexpr const char* ABRE_PARA_VER = "Abre la carpeta con tu contraseña para verla";

struct Movidas {
  std::int64_t moved = 0;
  std::int64_t locked = 0;
};
void to_json(nlohmann::ordered_json& j, const Movidas& m);

// "UPDATE meetings SET folder_id = ?1 WHERE id = ?2 AND folder_id IS NOT ?1"
// per id; answers the rows changed.
Resultado<std::int64_t> mover_en(sqlite3* c, const std::vector<std::int64_t>& ids, std::optional<std::int64_t> destino);

// What the move works with, copied before it takes the database lock.
struct Movimiento {
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> destino;
  std::optional<candado::Clave> datos;
  std::map<std::int64_t, candado::Clave> claves_de_carpetas;
};

struct Movido {
  Movidas cuentas;
  // Recordings whose (locked) folder was open: they stay opened.
  std::vector<std::int64_t> abiertas;
};

// The move itself, with the caller holding the database lock. `ocupadas`:
// the recordings that must not be locked now (busy with audio in flight or
// transcription work), worked out under the same lock.
Resultado<Movido> mover(sqlite3* c, candado::Candados& cerraduras, const Movimiento& m,
                        const std::set<std::int64_t>& ocupadas);

}  // namespace db

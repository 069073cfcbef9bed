// The open doors of the running app: locked folders opened with their keys
// and locked meetings opened one by one. Whether a lock is open is never
// stored; a new start has every door closed. Keys are wiped when they leave.
//
// Lock order: `Db` first, then this; inside, the folder keys before the
// opened meetings.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "cifrado/secreto.hpp"

namespace puerta {

class Puertas {
 public:
  // A copy of the folder's key, or none while its door is closed.
  std::optional<vault::Secreto> clave(std::int64_t carpeta) const;
  // Copies of every open folder's key.
  std::map<std::int64_t, vault::Secreto> claves() const;
  void abrir(std::int64_t carpeta, const vault::Secreto& clave);
  void cerrar(std::int64_t carpeta);
  void abrir_grabacion(std::int64_t meeting_id);
  bool grabacion_abierta(std::int64_t meeting_id) const;
  void cerrar_grabacion(std::int64_t meeting_id);
  // Closes everything; true when anything was open.
  bool cerrar_todas();
  // Locked folders whose door is closed (none when the query fails).
  std::vector<std::int64_t> cerradas(sqlite3* c) const;

 private:
  mutable std::mutex llaves_m_;
  std::map<std::int64_t, vault::Secreto> llaves_;
  mutable std::mutex grabaciones_m_;
  std::set<std::int64_t> grabaciones_abiertas_;
};

}  // namespace puerta

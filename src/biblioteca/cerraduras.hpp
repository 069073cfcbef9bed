// What the library's listing, search and moves ask of their neighbours: the
// open folder doors and keys, the library's data key, the in-memory search of
// open locked meetings, the folder layers of locked bundles, and locking on
// the way into a locked folder.
//
// `Cerraduras` is the seam: the lock subsystem registers its implementation
// in the shared states. Without one no door is open, no key is in memory,
// and every locked folder reads as closed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

class Estados;

namespace db {

struct Filtro;
struct Hit;

// A key copy that wipes itself.
struct Clave {
  std::vector<std::uint8_t> bytes;
  Clave() = default;
  explicit Clave(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  Clave(Clave&&) noexcept = default;
  Clave& operator=(Clave&& o) noexcept {
    if (this != &o) {
      borrar();
      bytes = std::move(o.bytes);
    }
    return *this;
  }
  Clave(const Clave& o) : bytes(o.bytes) {}
  Clave& operator=(const Clave&) = delete;
  ~Clave() { borrar(); }
  void borrar();
};

class Cerraduras {
 public:
  virtual ~Cerraduras() = default;

  // Locked folders whose door is not open now. A failing query gives none.
  virtual std::set<std::int64_t> carpetas_cerradas(sqlite3* c);
  // Folders whose door is open now (read under the doors' own lock).
  virtual std::set<std::int64_t> carpetas_abiertas();
  // A folder's (context, terms); for an open locked folder, the texts
  // decrypted with its key.
  virtual std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(
      sqlite3* c, std::int64_t folder_id);

  // A copy of the library's data key when it is in memory (counts as a use).
  virtual std::optional<Clave> clave_de_datos();
  // Copies of the keys of the folders whose door is open.
  virtual std::map<std::int64_t, Clave> claves_de_carpetas();
  // Marks a meeting as opened until the library locks again.
  virtual void abrir_grabacion(std::int64_t meeting_id);

  // Hits in the open locked meetings that pass the filter.
  virtual Resultado<std::vector<Hit>> buscar_en_memoria(sqlite3* c, const Clave& datos, std::string_view consulta,
                                                        const Filtro& filtro);

  // Folder layers of a locked meeting's bundle (inside the caller's
  // transaction).
  virtual Hecho desenvolver_bundle(sqlite3* c, const Clave& carpeta, std::int64_t meeting_id);
  virtual Hecho envolver_bundle(sqlite3* c, const Clave& carpeta, std::int64_t meeting_id);
  // Locks a plain meeting inside the caller's transaction; adds the files it
  // created to `provisionales` and answers the plain files to delete after
  // the commit.
  virtual Resultado<std::vector<std::string>> bloquear_en(sqlite3* c, const Clave& datos, std::int64_t meeting_id,
                                                          std::vector<std::string>& provisionales);
  // Finishes the locks: rebuilds the index, commits the open transaction and
  // deletes the plain files. On failure the caller rolls back.
  virtual Hecho cerrar_candado(sqlite3* c, const std::vector<std::string>& provisionales,
                               const std::vector<std::string>& en_claro);
  // Undoes what a failed lock left on disk (the provisional files).
  virtual void descartar(const std::vector<std::string>& provisionales);
};

// The registered implementation, or the one that keeps everything closed.
Cerraduras& cerraduras_de(Estados& estados);

}  // namespace db

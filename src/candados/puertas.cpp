/*
 * Keeps in memory which locks are open and the texts read through them. Opening only records a key
 * or an id; closing removes it and then drops the cached texts that may depend on it. Each group
 * of data has its own mutex, and callers receive copies, so a key taken earlier stays usable after
 * its door closes.
 */
#include "candados/puertas.hpp"

#include "biblioteca/sentencia.hpp"

namespace puerta {

std::optional<vault::Secreto> Puertas::clave(std::int64_t carpeta) const {
  std::lock_guard g(llaves_m_);
  auto it = llaves_.find(carpeta);
  if (it == llaves_.end()) return std::nullopt;
  return it->second;
}

std::map<std::int64_t, vault::Secreto> Puertas::claves() const {
  std::lock_guard g(llaves_m_);
  return llaves_;
}

void Puertas::abrir(std::int64_t carpeta, const vault::Secreto& clave) {
  std::lock_guard g(llaves_m_);
  llaves_[carpeta] = clave;  // the old key's buffer is wiped by the assignment
}

void Puertas::cerrar(std::int64_t carpeta) {
  {
    // The inner block frees this mutex before the texts' one is taken. A search may hold the texts
    // while it waits in `claves`, and holding both here could deadlock.
    std::lock_guard g(llaves_m_);
    llaves_.erase(carpeta);
  }
  // Another folder's texts may have been read with a snapshot that held this
  // key: the whole cache goes.
  olvidar_leidas();
}

void Puertas::abrir_grabacion(std::int64_t meeting_id) {
  std::lock_guard g(grabaciones_m_);
  grabaciones_abiertas_.insert(meeting_id);
}

bool Puertas::grabacion_abierta(std::int64_t meeting_id) const {
  std::lock_guard g(grabaciones_m_);
  return grabaciones_abiertas_.count(meeting_id) > 0;
}

void Puertas::cerrar_grabacion(std::int64_t meeting_id) {
  {
    std::lock_guard g(grabaciones_m_);
    grabaciones_abiertas_.erase(meeting_id);
  }
  olvidar_leidas(meeting_id);
}

bool Puertas::cerrar_todas() {
  bool algo = false;
  {
    std::lock_guard k(llaves_m_);
    std::lock_guard g(grabaciones_m_);
    // Read before the clearing, which would make it always false.
    algo = !llaves_.empty() || !grabaciones_abiertas_.empty();
    llaves_.clear();
    grabaciones_abiertas_.clear();
  }
  olvidar_leidas();
  return algo;
}

std::size_t Puertas::cuantas_leidas() const {
  std::lock_guard g(leidas_m_);
  return leidas_.size();
}

void Puertas::olvidar_leidas(std::optional<std::int64_t> solo) {
  // Each text is a `Secreto`: dropping the entry wipes it.
  std::lock_guard g(leidas_m_);
  if (solo) leidas_.erase(*solo);
  else leidas_.clear();
}

// A folder counts as closed when the database marks it locked and no key is held for it.
std::vector<std::int64_t> Puertas::cerradas(sqlite3* c) const {
  std::lock_guard g(llaves_m_);
  std::vector<std::int64_t> out;
  auto s = db::Sentencia::preparar(c, "SELECT id FROM folders WHERE locked = 1");
  if (!s) return out;
  while (true) {
    auto fila = s.valor().paso();
    // A failure halfway drops the ids already found, so a partial list is not returned.
    if (!fila) return {};
    if (!fila.valor()) break;
    const std::int64_t id = s.valor().entero(0);
    if (!llaves_.count(id)) out.push_back(id);
  }
  return out;
}

}  // namespace puerta

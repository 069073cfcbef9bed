// The open doors of the running app: locked folders opened with their keys,
// locked meetings opened one by one, and the decrypted texts the search of
// open locks keeps between searches. Whether a lock is open is never stored;
// a new start has every door closed. Keys and texts are wiped when they leave.
//
// Lock order: `Db` first, then this. The three mutexes are independent; only
// `cerrar_todas` holds two at once (folder keys before opened meetings) and
// lets both go before it empties the texts. The search holds the texts'
// mutex and takes the folder keys' inside `claves`, never the reverse.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "cifrado/secreto.hpp"

namespace candado {

// One turn of a locked meeting as the search keeps it.
struct TurnoLeido {
  vault::Secreto texto;  // the correction when there is one, else the recognised text
  std::int64_t ord = 0;
  double start = 0;
};

// The decrypted turns of one locked meeting, with the first bytes of the
// sealed blob they came from: a new seal has a new nonce, so equal bytes
// mean the same bundle.
struct Leida {
  std::vector<std::uint8_t> huella;
  std::vector<TurnoLeido> turnos;
};

}  // namespace candado

namespace puerta {

class Puertas {
 public:
  using Leidas = std::map<std::int64_t, candado::Leida>;

  // A copy of the folder's key, or none while its door is closed.
  std::optional<vault::Secreto> clave(std::int64_t carpeta) const;
  // Copies of every open folder's key.
  std::map<std::int64_t, vault::Secreto> claves() const;
  void abrir(std::int64_t carpeta, const vault::Secreto& clave);
  // Closes the folder's door and forgets every decrypted text.
  void cerrar(std::int64_t carpeta);
  void abrir_grabacion(std::int64_t meeting_id);
  bool grabacion_abierta(std::int64_t meeting_id) const;
  // Closes the meeting's door and forgets its decrypted text.
  void cerrar_grabacion(std::int64_t meeting_id);
  // Closes everything and forgets every text; true when a folder or a
  // meeting was open (the texts alone do not count).
  bool cerrar_todas();
  // Locked folders whose door is closed (none when the query fails).
  std::vector<std::int64_t> cerradas(sqlite3* c) const;

  // Runs `f` on the decrypted texts while holding their mutex.
  template <typename F>
  auto con_leidas(F&& f) {
    std::lock_guard g(leidas_m_);
    return f(leidas_);
  }
  // How many meetings' texts are kept now.
  std::size_t cuantas_leidas() const;

 private:
  void olvidar_leidas(std::optional<std::int64_t> solo = std::nullopt);

  mutable std::mutex llaves_m_;
  std::map<std::int64_t, vault::Secreto> llaves_;
  mutable std::mutex grabaciones_m_;
  std::set<std::int64_t> grabaciones_abiertas_;
  mutable std::mutex leidas_m_;
  Leidas leidas_;
};

}  // namespace puerta

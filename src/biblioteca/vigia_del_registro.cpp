/*
 * Runs one detached thread that, every ten seconds, looks up the library and settles its log,
 * skipping the turn while no library is registered. `estados` is held by reference and must
 * outlive the thread.
 */
#include "biblioteca/vigia_del_registro.hpp"

#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "base/registro.hpp"
#include "biblioteca/db.hpp"

namespace db {

void vigilar_el_registro(Estados& estados) {
  static std::once_flag una;
  std::call_once(una, [&estados] {
    std::thread([&estados] {
      std::string ultimo_fallo;
      while (true) {
        std::this_thread::sleep_for(CADA_CUANTO_SE_ASIENTA);
        try {
          auto base = estados.buscar<Db>();
          if (!base) continue;
          auto g = base->conn();
          auto h = asentar(g);
          // A fault that lasts (a full disk) is logged once, not every turn.
          const std::string fallo = h ? "" : h.error();
          if (!fallo.empty() && fallo != ultimo_fallo)
            registro::escribir("[biblioteca] no se pudo asentar la base: " + fallo);
          // Success stores an empty text, so the same fault is logged again if it returns later.
          ultimo_fallo = fallo;
        } catch (const std::exception& e) {
          registro::escribir(std::string("[biblioteca] la vigilancia de la base falló: ") + e.what());
        }
      }
    }).detach();
  });
}

}  // namespace db

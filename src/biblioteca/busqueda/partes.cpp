// How many threads the walk in parts may use (partes.hpp).
#include "biblioteca/busqueda/partes.hpp"

#include "base/procesadores.hpp"

namespace db {

std::size_t hilos_para_pesar() {
  // The processors this process may run on (a machine's share given to it
  // counts, not the machine's).
  static const std::size_t hilos = std::clamp<std::size_t>(procesadores::utiles(), 1, 4);
  return hilos;
}

}  // namespace db

/*
 * Looks up the desktop hooks, falling back on one shared empty set.
 */
#include "dictado/enganches.hpp"

namespace dictado {

Enganches& enganches_de(Estados& estados) {
  static Enganches vacios;
  auto e = estados.buscar<Enganches>();
  return e ? *e : vacios;
}

}  // namespace dictado

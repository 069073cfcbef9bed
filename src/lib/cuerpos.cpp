/*
 * Adds to the given dispatcher the app_brand command, which answers a fixed JSON string.
 */
#include "lib/cuerpos.hpp"

namespace lib {

namespace {

void registrar_marca(Despachador& d) {
  d.registrar("app_brand", [](Contexto&) -> Salida { return json("Nuvaro"); });
}

}  // namespace

void registrar_cuerpos(Despachador& d) {
  registrar_marca(d);
}

}  // namespace lib

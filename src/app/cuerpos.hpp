// Gives the commands of the table their bodies: each module that owns
// commands has a registration function, called from here.
#pragma once

#include "base/despachador.hpp"

namespace lib {
void registrar_cuerpos(Despachador& d);
}  // namespace lib

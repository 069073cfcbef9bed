// The meeting-lock commands of the pages: putting and removing a meeting's
// lock, opening the locks with the secret (and one meeting with them), and
// closing one meeting again.
#pragma once

#include "base/despachador.hpp"

namespace candado {

void registrar_comandos_de_candados(lib::Despachador& d);

}  // namespace candado

// The command bodies of summaries, the local model and folder context.
#pragma once

namespace lib {
class Despachador;
}

namespace inteligencia {

void registrar_comandos_de_inteligencia(lib::Despachador& d);

}  // namespace inteligencia

// The model list and the model downloads as commands of the pages.
#pragma once

namespace lib {
class Despachador;
}

namespace models {
void registrar_comandos_de_modelos(lib::Despachador& d);
}

// The loose recordings a person can get back: listing them, turning one into
// a new meeting with its transcript, or deleting its files.
#pragma once

namespace lib {
class Despachador;
}

namespace recuperar {

void registrar_comandos_de_recuperacion(lib::Despachador& d);

}  // namespace recuperar

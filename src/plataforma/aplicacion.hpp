// The application's entry: builds the desktop application, runs start-up in
// its fixed order once the event loop is ready, and the exit steps at the end.
#pragma once

#include <string>

#include "plataforma/escritorio.hpp"

namespace plataforma {

int run(int argc, char** argv);

// Gives every command of the table the body the running app answers with:
// the subsystems' bodies and the ones that need the desktop.
void registrar_todos_los_cuerpos(lib::Despachador& d);

// The main window's options: its page, remembered geometry and events.
OpcionesDeVentana opciones_de_la_principal(const std::string& pagina);

}  // namespace plataforma

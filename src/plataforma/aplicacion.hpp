// The application's entry: builds the desktop application, runs start-up in
// its fixed order once the event loop is ready, and the exit steps at the end.
#pragma once

#include <string>

#include "plataforma/escritorio.hpp"

namespace plataforma {

int run(int argc, char** argv);

// The main window's options: its page, remembered geometry and events.
OpcionesDeVentana opciones_de_la_principal(const std::string& pagina);

}  // namespace plataforma

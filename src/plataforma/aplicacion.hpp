// The application's entry: builds the desktop application, runs start-up in
// its fixed order once the event loop is ready, and the exit steps at the end.
#pragma once

#include <cstdint>
#include <string>

#include "plataforma/escritorio.hpp"

namespace plataforma {

int run(int argc, char** argv);

// Raises the process's soft limit of open files to its hard one (a desktop
// session often starts programs at 1024, far under what the kernel allows):
// the page processes, the audio server's connections and the library all
// draw on it. Answers the soft limit in force afterwards.
std::uint64_t subir_el_limite_de_archivos();

// Gives every command of the table the body the running app answers with:
// the subsystems' bodies and the ones that need the desktop.
void registrar_todos_los_cuerpos(lib::Despachador& d);

// The main window's options: its page, remembered geometry and events.
OpcionesDeVentana opciones_de_la_principal(const std::string& pagina);

}  // namespace plataforma

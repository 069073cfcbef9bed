// The desktop's answers to the permission questions, and the native
// confirmation dialog.
#pragma once

#include <string>

#include "base/despachador.hpp"
#include "base/estado.hpp"

namespace plataforma {

// Notes how the connection to the sound server went; the microphone grant is
// read from it.
void anotar_servidor_de_sonido(bool conectado, const std::string& error);

// Registers the permission hooks (sound server, X11 extensions, launcher).
void instalar_permisos(Estados& estados);

// `confirm`: a warning dialog that leaves the main loop running while it is open.
void registrar_confirmacion(lib::Despachador& d);

}  // namespace plataforma

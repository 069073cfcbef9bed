// The general-purpose windows (main and settings), notifications shown only
// when the user is not looking at the main window, and the browser opener.
#pragma once

#include <string>

#include "base/resultado.hpp"
#include "base/despachador.hpp"

namespace plataforma {

// Brings the main window forward, loading `pagina` when one is given;
// recreates the window when it is gone.
void focus_window(const std::string& pagina);
void abrir_ajustes(const std::string& seccion);
void notify_if_unfocused(const std::string& titulo, const std::string& cuerpo);
// Hands a URL to the desktop's opener; the error is user-facing.
Resultado<Nada, fallos::Fallo> abrir_navegador(const std::string& url);

// Commands whose bodies need the windows or the clipboard: open_settings,
// copy_plain_text, copy_secret.
void registrar_comandos_de_ventanas(lib::Despachador& d);

}  // namespace plataforma

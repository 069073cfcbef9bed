// The tray icon (a StatusNotifierItem through libayatana-appindicator) and the
// main window's menu bar; both show what app/barra decides and hand every
// click back to it.
#pragma once

#include "base/estado.hpp"

namespace plataforma {

// Creates the icon (idle) and installs the tray's and menus' desktop side.
// GTK thread, once, after the data folder is known.
void iniciar_bandeja(Estados& estados);
// Whether the desktop shows the tray icon now: a StatusNotifierItem host on
// the session bus, or an X tray the indicator falls back to (GTK thread).
bool hay_bandeja();
// The main window's menu bar, for OpcionesDeVentana::menu.
void* construir_menu(void* ventana);

}  // namespace plataforma

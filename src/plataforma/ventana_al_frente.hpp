// Which window is in front, as the X11 window manager announces it
// (_NET_ACTIVE_WINDOW), with its WM_CLASS and title. Reads nothing of the
// window's content and needs no permission.
#pragma once

#include <optional>

#include "base/estado.hpp"
#include "dictado/estilo_por_app.hpp"

namespace plataforma {

// The window in front on the display named by DISPLAY; nothing without a
// display, without a window manager's answer or without a window in front.
std::optional<estilo_por_app::Ventana> ventana_al_frente();

// Registers the reader for dictation's per-application style.
void instalar_ventana_al_frente(Estados& estados);

}  // namespace plataforma

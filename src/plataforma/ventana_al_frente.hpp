// Which window is in front, as the X11 window manager announces it
// (_NET_ACTIVE_WINDOW), with its WM_CLASS and title; where that gives no
// class (a native Wayland window), the application the accessibility bus
// shows active. Reads nothing of the window's content and needs no
// permission.
#pragma once

#include <optional>

#include "base/estado.hpp"
#include "dictado/estilo_por_app.hpp"

namespace plataforma {

// The window in front on the display named by DISPLAY; nothing without a
// display, without a window manager's answer or without a window in front.
std::optional<estilo_por_app::Ventana> ventana_al_frente();

// The application whose window the accessibility bus shows active (not
// this one), with the short per-question timeouts and the overall limit of
// the focus probe; nothing without a bus or an answer in time.
std::optional<estilo_por_app::AppAccesible> app_accesible_al_frente();

// Registers the readers for dictation's per-application style.
void instalar_ventana_al_frente(Estados& estados);

}  // namespace plataforma

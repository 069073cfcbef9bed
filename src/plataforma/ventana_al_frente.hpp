// Which window is in front: on a Wayland compositor that keeps a list of
// every application's windows for others (wlroots: sway and the others), the
// one it shows activated, with its app id (as the class) and title; else as
// the X11 window manager announces it (_NET_ACTIVE_WINDOW), with its
// WM_CLASS and title; where neither gives a class (a native window on GNOME
// or KDE Plasma, whose lists are their own shell's alone), the application
// the accessibility bus shows active. Reads nothing of the window's content
// and needs no permission.
#pragma once

#include <optional>

#include "base/estado.hpp"
#include "dictado/estilo_por_app.hpp"

namespace plataforma {

// The window in front: the compositor's, else the one on the display named
// by DISPLAY; nothing without either, without an answer or without a window
// in front.
std::optional<estilo_por_app::Ventana> ventana_al_frente();

// The window the Wayland compositor shows activated (the foreign-toplevel
// list, ventana_al_frente_wayland.cpp); nothing where the compositor keeps no
// such list, does not answer in time, or shows none activated.
std::optional<estilo_por_app::Ventana> ventana_activa_del_compositor();

// The application whose window the accessibility bus shows active (not
// this one), with the short per-question timeouts and the overall limit of
// the focus probe; nothing without a bus or an answer in time.
std::optional<estilo_por_app::AppAccesible> app_accesible_al_frente();

// Registers the readers for dictation's per-application style.
void instalar_ventana_al_frente(Estados& estados);

}  // namespace plataforma

// The floating windows (the recording pill, the dictation overlay, the
// hold-to-talk panel) as the compositor's overlay layer where it has one.
//
// On X11 a floating window is a frameless toplevel with "keep above" and "no
// focus" hints, placed with absolute coordinates. A Wayland compositor
// ignores all three: a plain toplevel opens where the compositor likes, with
// its decorations, and takes the keyboard focus, so what the person was
// typing goes into the pill instead of their application. Compositors that
// offer the layer-shell protocol (sway and the other wlroots ones, KDE
// Plasma) let a surface sit on the overlay layer, above every window,
// anchored to a monitor's corner with margins, and never take the keyboard.
// Where the protocol is missing (GNOME) the windows stay plain toplevels,
// placed as well as the compositor allows.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

namespace plataforma::superficie {

// Whether floating windows become overlay-layer surfaces in this session (a
// Wayland display whose compositor has layer-shell).
bool en_capa();

// Makes a window that is not realized yet an overlay-layer surface that
// never takes the keyboard, named `nombre` for the compositor's rules.
void preparar(GtkWindow* w, const std::string& nombre);

// Whether this window is such a surface.
bool es_capa(GtkWindow* w);

// Places a layer surface with its top-left corner at (x, y) in the desktop's
// coordinates: on the monitor that holds the point, by margins from that
// monitor's top-left corner.
void mover(GtkWindow* w, int x, int y);

// Where mover last put it.
std::optional<std::pair<int, int>> posicion(GtkWindow* w);

}  // namespace plataforma::superficie

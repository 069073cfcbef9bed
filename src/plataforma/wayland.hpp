// What a Wayland session lets Nuvaro do in other applications' windows,
// through the compositor's protocols for that: the clipboard without the
// focus (wlr data-control: sway and the other wlroots compositors, KDE
// Plasma) and a keyboard of its own to press the paste keystroke (the
// virtual-keyboard protocol: wlroots compositors). GTK's own clipboard on
// Wayland answers only for a window that has the keyboard focus, and a
// dictation ends with another application in front; XTest and the X11
// clipboard reach no Wayland window at all.
//
// One connection of its own to the compositor, served by a thread of its
// own: a copy must go on being served to whoever pastes it after the
// dictation has ended, whatever GTK's main loop is doing. Everything here
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/resultado.hpp"
#include "plataforma/lecturas.hpp"

namespace plataforma::wayland {

// Whether the app's display is a Wayland one.
bool en_wayland();

// What the compositor offers (false when it is not Wayland, or the protocol
// is missing). The first call connects.
bool hay_portapapeles();
bool hay_teclado();

// Takes the clipboard with this text (a concealed copy also carries the
// password managers' hint and is never handed to a clipboard history).
// `frente`: the process of the application in front, whose read of the copy
// is the paste (0 when not known; see lecturas.hpp). Answers the copy's
// number (0 when the compositor refused it).
std::uint64_t poseer(const std::string& texto, bool oculta, int frente = 0);
// The number of our copy that holds the clipboard now (0 once another
// application, or an empty clipboard, replaced it).
std::uint64_t vigente();
// Empties the clipboard if copy `numero` still holds it.
void vaciar_si_sigue(std::uint64_t numero);
// The reads other applications made of our copies' text (lecturas.hpp).
Lecturas& lecturas();
// The clipboard's text now, as another application holds it; none when it
// holds no text, holds a concealed one (a password), or does not answer in
// time.
std::optional<std::string> texto_ajeno();

// Ctrl+V (Ctrl+Shift+V with `mayusculas`: a terminal's paste) through a
// keyboard of our own, to the window with the focus.
Hecho pulsar_ctrl_v(bool mayusculas = false);

}  // namespace plataforma::wayland

// What dictation needs from the desktop: the clipboard and the paste
// keystroke, the question whether the focused element takes text, the global
// shortcut, the hold-to-talk key, the overlay window. The desktop layer fills
// these in at start-up; tests put their own. An unset hook does the least
// harmful thing: no paste, no registration, no window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/atajo.hpp"

namespace dictado {

// How a paste went out.
enum class Pegado {
  Leido,    // the application in front read the text: it was pasted
  SinLeer,  // the keystroke went out, but nothing read the text: it stays on the clipboard
};

// When the session does not let this process type into, or hear the keys
// of, other windows: typing needs X11 (XTest), hearing a held key XInput2.
// A Wayland session offers neither to other windows; under XWayland they
// reach the X11 windows only.
inline constexpr const char* SIN_ESCRITURA =
    "Esta sesión no deja a Nuvaro escribir en otras ventanas: el texto quedó en el portapapeles, pégalo con Ctrl+V. "
    "Para que se escriba solo hace falta una sesión X11 (o abrir Nuvaro bajo XWayland, que escribe en las ventanas "
    "X11)";
inline constexpr const char* SIN_TECLA =
    "Esta sesión no deja a Nuvaro oír la tecla mantenida desde otras ventanas: hace falta una sesión X11 (o abrir "
    "Nuvaro bajo XWayland, que la oye en las ventanas X11). Entra con una sesión X11 y vuelve a intentarlo.";

// A running listener (shortcut grab or held key); dropping it stops it.
struct Escucha {
  virtual ~Escucha() = default;
};

struct Enganches {
  // Whether this process may type into other applications (synthetic keys).
  std::function<bool()> accesibilidad;
  // Clipboard, focus probe, paste keystroke and the later restore of the
  // previous clipboard. The error is the user's sentence.
  std::function<Resultado<Pegado>(const std::string& texto)> insertar;
  // Puts a text on the clipboard marked as not to be kept by clipboard
  // history tools; false when the clipboard refused it.
  std::function<bool(const std::string& texto)> copiar_oculto;

  // The global shortcut: one combination with press (true) and release
  // (false) events. The error is the facility's text. Registering replaces
  // whatever was registered before; `quitar_atajo` removes it.
  std::function<Hecho(const dictation::Atajo& atajo, std::function<void(bool pulsado)> al_pulsar)> registrar_atajo;
  std::function<void()> quitar_atajo;
  std::function<bool(const dictation::Atajo& atajo)> atajo_registrado;

  // The held key (0 right Alt, 1 fn, 2 right Ctrl): down (true) and up
  // (false) events on a listener thread of its own. The error is the user's
  // sentence; the listener has answered before this returns.
  std::function<Resultado<std::shared_ptr<Escucha>>(unsigned tecla, std::function<void(bool abajo)> al_cambiar)>
      escuchar_tecla;

  // The overlay window "dictation": shown on the pointer's monitor, hidden.
  std::function<void()> mostrar_overlay;
  std::function<void()> ocultar_overlay;
  // Hides the "hud" window when it exists.
  std::function<void()> ocultar_hud;
  // Loads the dictation model in the background (its answer is dropped).
  std::function<void()> precargar_en_segundo_plano;
  // The "hud" window: built on first use, placed in the bottom-right corner
  // of the pointer's monitor and shown without the focus. Returns at once.
  std::function<void()> mostrar_hud;
};

// The registered hooks, or empty ones.
Enganches& enganches_de(Estados& estados);

}  // namespace dictado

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
#include <utility>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/atajo.hpp"

namespace dictado {

// How a paste went out.
enum class Pegado {
  Leido,    // the application in front read the text: it was pasted
  SinLeer,  // the keystroke went out, but nothing read the text: it stays on the clipboard
};

// A sentence a dictation ends with: its text, naming the paste key Ctrl+V,
// and its key in the pages' catalogues ("dictado.<clave>" in web/i18n, the
// key written {tecla}), so that the dictation's windows say it in the
// interface language.
struct Frase {
  const char* clave;
  const char* texto;
};

// When the session does not let this process type into, or hear the keys
// of, other windows: typing needs X11 (XTest), hearing a held key XInput2.
// A Wayland session offers neither to other windows; under XWayland they
// reach the X11 windows only.
inline constexpr Frase SIN_ESCRITURA{
    "sin-escritura",
    "Esta sesión no deja a Nuvaro escribir en otras ventanas: el texto quedó en el portapapeles, pégalo con Ctrl+V. "
    "Para que se escriba solo hace falta una sesión X11 (o abrir Nuvaro bajo XWayland, que escribe en las ventanas "
    "X11)"};
inline constexpr const char* SIN_TECLA =
    "Esta sesión no deja a Nuvaro oír la tecla mantenida desde otras ventanas: hace falta una sesión X11 (o abrir "
    "Nuvaro bajo XWayland, que la oye en las ventanas X11). Entra con una sesión X11 y vuelve a intentarlo.";

// The same in a Wayland session, where no X11 session is the way out: the
// desktop's own key bindings run the app's commands instead.
inline constexpr Frase SIN_ESCRITURA_EN_WAYLAND{
    "sin-escritura-en-wayland",
    "Este escritorio no deja a Nuvaro escribir en otras ventanas: el texto quedó en el portapapeles, pégalo con "
    "Ctrl+V"};
inline constexpr const char* SIN_TECLA_EN_WAYLAND =
    "En una sesión Wayland Nuvaro no oye la tecla desde otras ventanas: en los atajos de teclado del escritorio, "
    "haz que la tecla mande «mirtavolens --dictar-pulsar» al pulsarla y «mirtavolens --dictar-soltar» al soltarla "
    "(en sway, con bindsym --no-repeat y bindsym --release).";
inline constexpr const char* SIN_ATAJO_EN_WAYLAND =
    "en una sesión Wayland el escritorio no deja a una app oír atajos propios: en los atajos de teclado del "
    "escritorio, asigna la combinación a la orden «mirtavolens --dictar»";
// When not even the clipboard took the text: the overlay (or the hold-to-
// talk window) keeps it, to be copied from there.
inline constexpr Frase SIN_ESCRITURA_NI_COPIA{
    "sin-escritura-ni-copia",
    "Este escritorio no deja a Nuvaro escribir en otras ventanas ni poner el texto en el portapapeles: cópialo de "
    "aquí y pégalo con Ctrl+V"};
// GNOME's: the compositor gives the clipboard only to the window with the
// focus, and a dictation ends with another application in front.
inline constexpr Frase SIN_PORTAPAPELES_DE_FONDO{
    "sin-portapapeles-de-fondo",
    "Este escritorio no deja a Nuvaro poner el texto en el portapapeles desde otra ventana: cópialo de aquí y "
    "pégalo con Ctrl+V"};
// What the clipboard's refusal reads as (the paste's error), and what the
// dictation then says.
inline constexpr const char* NO_SE_PUDO_COPIAR = "no se pudo escribir en el portapapeles";
inline constexpr Frase NO_SE_COPIO{"no-se-pudo-copiar",
                                   "no se pudo escribir en el portapapeles: cópialo de aquí y pégalo con Ctrl+V"};
// The paste went out but nothing read the text.
inline constexpr Frase SIN_LEER{"sin-leer", "Si no se pegó, pégalo con Ctrl+V: el texto quedó en el portapapeles"};

// A dictation or a held key asked from outside the app while that way of
// dictating is switched off in Ajustes.
inline constexpr const char* DICTADO_APAGADO =
    "el dictado está apagado: enciéndelo en Ajustes › Dictar y vuelve a intentarlo";
inline constexpr const char* TECLA_APAGADA =
    "mantener una tecla para dictar está apagado: enciéndelo en Ajustes › Dictar y vuelve a intentarlo";

// A running listener (shortcut grab or held key); dropping it stops it.
struct Escucha {
  virtual ~Escucha() = default;
};

struct Enganches {
  // Whether this process may type into other applications (synthetic keys).
  std::function<bool()> accesibilidad;
  // Clipboard, focus probe, paste keystroke and the later restore of the
  // previous clipboard. The error is the user's sentence.
  // `terminal`: the window in front is a terminal, whose paste is
  // Ctrl+Shift+V (Ctrl+V there types a literal control character).
  std::function<Resultado<Pegado>(const std::string& texto, bool terminal)> insertar;
  // Puts a text on the clipboard marked as not to be kept by clipboard
  // history tools; false when the clipboard refused it.
  std::function<bool(const std::string& texto)> copiar_oculto;
  // What a dictation says when this session cannot type into other windows
  // (the text then goes to the clipboard).
  Frase sin_escritura = SIN_ESCRITURA;
  // What it says when not even the clipboard took the text (which then
  // stays in the dictation's window).
  Frase sin_copia = SIN_ESCRITURA_NI_COPIA;

  // The global shortcut: one combination with press (true) and release
  // (false) events. The error is the facility's text. Registering replaces
  // whatever was registered before; `quitar_atajo` removes it.
  std::function<Hecho(const dictation::Atajo& atajo, std::function<void(bool pulsado)> al_pulsar)> registrar_atajo;
  std::function<void()> quitar_atajo;
  std::function<bool(const dictation::Atajo& atajo)> atajo_registrado;

  // The desktop's own shortcut that runs «mirtavolens --dictar», where the
  // app can make it (GNOME in a Wayland session): whether it is offered,
  // and making it (or updating the one there) with a combination in the
  // desktop's form ("<Control><Shift>space"). The error is the user's
  // sentence.
  std::function<bool()> ofrece_atajo_del_escritorio;

  // Which way this session takes, for Ajustes: the shortcut and the held key
  // ("x11"; "portal": the desktop's GlobalShortcuts portal; "orden": the
  // desktop's own key bindings running the app's commands) and the paste
  // keystroke ("x11"; "teclado": the compositor's keyboard protocol;
  // "portal": the desktop's RemoteDesktop portal; "ventana": none, the
  // compositor gives no clipboard to a window without the focus, and the
  // text stays in the dictation's window; "ninguno": no way to press it).
  // `escritorio`: "gnome", "kde" or another desktop's name, lower case, from
  // XDG_CURRENT_DESKTOP; `portal_de_atajos`: the desktop has the
  // GlobalShortcuts portal (whether or not it knows the app by its id).
  std::string camino_del_atajo = "x11";
  std::string camino_del_pegado = "x11";
  std::string escritorio;
  bool portal_de_atajos = false;
  // With the RemoteDesktop portal: whether the desktop granted its keyboard
  // since the app started, and its last refusal (empty when none).
  std::function<std::pair<bool, std::string>()> pegado_por_portal;
  std::function<Hecho(const std::string& acelerador)> crear_atajo_del_escritorio;
  // The combination (the desktop's form) of the desktop's own shortcut that
  // runs «mirtavolens --dictar», whoever made it; none when there is none.
  std::function<std::optional<std::string>()> atajo_del_escritorio;

  // The held key (0 right Alt, 1 fn, 2 right Ctrl): down (true) and up
  // (false) events on a listener thread of its own. The error is the user's
  // sentence; the listener has answered before this returns.
  std::function<Resultado<std::shared_ptr<Escucha>>(unsigned tecla, std::function<void(bool abajo)> al_cambiar)>
      escuchar_tecla;

  // The overlay window "dictation": shown on the pointer's monitor, hidden,
  // and made to take clicks (it holds a text to copy) until it is shown
  // again.
  std::function<void()> mostrar_overlay;
  std::function<void()> ocultar_overlay;
  std::function<void()> overlay_con_clics;
  // Makes the overlay the size of the pill its page drew.
  std::function<void(int ancho, int alto)> ajustar_overlay;
  // Hides the "hud" window when it exists.
  std::function<void()> ocultar_hud;
  // Loads the dictation model in the background (its answer is dropped).
  std::function<void()> precargar_en_segundo_plano;
  // The "hud" window: built on first use, placed in the bottom-right corner
  // of the pointer's monitor and shown without the focus. Returns at once.
  std::function<void()> mostrar_hud;
  // Makes the "hud" window the size of the panel its page drew.
  std::function<void(int ancho, int alto)> ajustar_hud;
};

// The registered hooks, or empty ones.
Enganches& enganches_de(Estados& estados);

}  // namespace dictado

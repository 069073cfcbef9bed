// The desktop's portals (xdg-desktop-portal on the session bus) that let an
// app in a Wayland session hear a shortcut in every window and press the
// paste keystroke there: GlobalShortcuts (KDE Plasma, GNOME 48 and later,
// Hyprland) and RemoteDesktop, keyboard only (KDE, GNOME). A small client of
// our own over GDBus, on a bus connection of its own.
//
// A portal knows an app that is not in a sandbox by its id only: from the
// systemd user scope it runs in (`app-org.nuvaro.Nuvaro-….scope`, where the
// desktop's launcher puts its menu entries) or, on newer portals, from the
// host registry. `darse_a_conocer` makes sure of one of them; without an id
// the shortcuts portal binds nothing, and it is not used.
//
// Everything here may be called from any thread; a call that waits for the
// desktop (a dialog asking the person) waits on the calling thread, and on
// GTK's thread it keeps GTK's loop running meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/resultado.hpp"

namespace plataforma::portal {

inline constexpr const char* ID_DE_LA_APP = "org.nuvaro.Nuvaro";

// How the portal knows this app by its id.
enum class Identidad {
  ninguna,   // it does not: no scope of the app's, no manager to make one, no registry
  ambito,    // the app runs in a systemd user scope named after its id
  registro,  // the portal's host registry took the id
};
// Once at start-up (later calls answer the first one's result).
Identidad darse_a_conocer();

// Whether the desktop's portal has each interface with what dictation needs
// (0 when it has not: no portal, no such interface, or no keyboard to
// offer); otherwise the interface's version.
unsigned version_de_atajos();
unsigned version_de_teclado_remoto();

// The unit name a process's cgroup line puts it in, and whether that unit is
// one of the app's scopes (the portal's own reading of it).
std::optional<std::string> unidad_de_cgroup(const std::string& contenido_de_proc_cgroup);
bool es_ambito_de_la_app(const std::string& unidad);

// A shortcut in the shortcuts specification's form ("CTRL+SHIFT+space");
// none for a key it cannot name.
std::optional<std::string> disparador(const std::string& codigo_de_tecla, unsigned modificadores);

// Binds one shortcut through the GlobalShortcuts portal, in a portal session
// of its own: `al_cambiar(true)` when the person presses it, (false) when
// they let it go. Dropping the answer closes the session (the desktop forgets
// the binding). The error is the user's sentence.
struct Atado {
  virtual ~Atado() = default;
  // The combination as the desktop shows it (it may have chosen another).
  std::string disparador;
};
Resultado<std::shared_ptr<Atado>> atar(const std::string& id, const std::string& descripcion,
                                       const std::string& disparador_preferido,
                                       std::function<void(bool pulsado)> al_cambiar);

// Ctrl+V through the RemoteDesktop portal's keyboard. The portal session is
// made at the first press (the desktop asks the person then) and kept for the
// app's life; where the portal can remember the person's answer, its restore
// token is read with `leer_ficha` and the new one kept with `guardar_ficha`,
// so the desktop asks once, not at every start.
struct Ficha {
  std::function<std::optional<std::string>()> leer;
  std::function<void(const std::string&)> guardar;
};
// `mayusculas`: Ctrl+Shift+V, a terminal's paste.
Hecho pulsar_ctrl_v(const Ficha& ficha, bool mayusculas = false);
// Whether a RemoteDesktop session was granted since the app started (the
// desktop said yes to the keyboard).
bool teclado_remoto_concedido();
// The last time the desktop refused the keyboard, why (empty if it never did
// or granted it since).
std::string rechazo_del_teclado_remoto();

}  // namespace plataforma::portal

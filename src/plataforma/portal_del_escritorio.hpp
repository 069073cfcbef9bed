// The desktop's portal service (org.freedesktop.portal.Desktop on the
// session bus), asked once at start-up with a limit.
//
// GtkApplication, as it starts, asks the portal for its Inhibit interface's
// properties on the main thread (starting the portal first when it is not
// running) and waits 25 s for them: a portal that owns its name and never
// answers (hung, or itself waiting on a keyring that does not answer) held
// the first window that long. The portal is asked here first, the same
// question, for a few seconds at most. When no answer comes in time, what
// this process's session connection then asks of the portal, or asks the bus
// about it (its owner, starting it), is answered at once by the bus itself,
// as if no portal were there, until the first page has started loading: GTK
// goes on without that interface, which the app never uses. Afterwards
// every question reaches the portal again; the app's own portal calls
// (shortcuts, the keyboard) go over a connection of their own, never
// through this one, and a portal that answers is left alone from the start.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace plataforma::bus_de_sesion {
class Ronda;
}

namespace plataforma::portal_del_escritorio {

// As long as the accessibility bus gets (asked in the same round, so that
// both silent cost the start this once).
inline constexpr std::chrono::milliseconds ESPERA{3000};

// Puts start-up's question in `ronda` (before GTK initialises); acted on
// while the round is waited for: `notas` gets the log line to write once
// the log is open when the portal did not answer in time.
void preguntar_al_arrancar(bus_de_sesion::Ronda& ronda, std::vector<std::string>& notas,
                           std::chrono::milliseconds espera = ESPERA);

// Lets questions reach the portal again (once GTK has started and the first
// web view has started loading).
void restaurar();

}  // namespace plataforma::portal_del_escritorio

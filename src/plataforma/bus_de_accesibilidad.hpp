// The desktop's accessibility bus, asked for once at start-up with a limit.
//
// GTK's accessibility bridge, as GTK initialises, and WebKit, as it starts
// the first page's process, each ask the session bus's org.a11y.Bus for the
// accessibility bus's address on the main thread, and wait 25 and 30 s for
// the answer: a bus whose launcher hangs held the first window for most of a
// minute. The address is asked here, before either, for a few seconds at
// most, and handed to both through AT_SPI_BUS_ADDRESS, which each then uses
// without asking. When no answer comes in time the bridge stays off for this
// run and WebKit is handed an address nothing listens at, so that it asks
// nobody either: no screen reader could reach the app through a bus that
// does not answer. Once both have read it (GTK at its initialisation, WebKit
// at its first page process, for the whole run), the environment is put back
// as it was, so the programs the app starts later ask for themselves.
#pragma once

#include <chrono>
#include <string>

namespace plataforma::bus_de_accesibilidad {

// How long the bus may take: a launcher that is running answers in a
// moment, one that the session bus starts on this first use in well under a
// second, even on a busy machine.
inline constexpr std::chrono::milliseconds ESPERA{3000};

// Asks the bus before GTK and WebKit do (call before GTK initialises, with
// no other thread of the app started yet). Answers the log line to write
// once the log is open, empty when the bus answered or there is none.
std::string preparar(std::chrono::milliseconds espera = ESPERA);

// Puts the environment back as it was before preparar() (once GTK has
// initialised and the first web view has started loading).
void restaurar();

}  // namespace plataforma::bus_de_accesibilidad

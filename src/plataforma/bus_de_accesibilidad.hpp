// The desktop's accessibility bus: its address, found one way for whoever
// asks (start-up, and dictation looking for the window in front), and asked
// once at start-up with a limit.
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
#include <optional>
#include <string>
#include <vector>

namespace plataforma::bus_de_sesion {
class Ronda;
}

namespace plataforma::bus_de_accesibilidad {

// How long the bus may take at start-up: a launcher that is running answers
// in a moment, one that the session bus starts on this first use in well
// under a second, even on a busy machine.
inline constexpr std::chrono::milliseconds ESPERA{3000};

// The bus's address: the one the session names in its environment, else the
// one the bus's launcher gives on the session bus (which may start it by
// this very question), asked until `hasta`. None without a bus, without an
// answer in time, or when start-up found it silent, until the windows have
// started without it. Any thread.
std::optional<std::string> direccion(std::chrono::steady_clock::time_point hasta);

// Puts start-up's question in `ronda`, before GTK and WebKit ask (call
// before GTK initialises, with no other thread of the app started yet); the
// answer, or its absence, is acted on while the round is waited for, and
// `notas` gets the log line to write once the log is open when the bus did
// not answer in time.
void preguntar_al_arrancar(bus_de_sesion::Ronda& ronda, std::vector<std::string>& notas,
                           std::chrono::milliseconds espera = ESPERA);

// Puts the environment back as it was before the question (once GTK has
// initialised and the first web view has started loading).
void restaurar();

}  // namespace plataforma::bus_de_accesibilidad

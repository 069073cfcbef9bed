// Runs a child process with an argv (no shell) and waits for it, with a time
// limit; what it printed is collected. For tests that drive real executables.
// `ejecutar`'s run ends when the program ends; what it started and left
// running (in its process group) is ended then.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace prueba {

struct Salida {
  int codigo = -1;          // exit code, or -1 when killed by a signal/timeout
  bool agotado = false;     // the time limit ran out and the child was killed
  std::string texto;        // standard output and error together
};

// Once the program has ended, what it wrote is read and nothing more is
// waited for: a process it left running with the pipe open (a session bus's
// service) is ended, never waited for to the limit.
Salida ejecutar(const std::vector<std::string>& argv, const std::map<std::string, std::string>& entorno = {},
                std::chrono::seconds limite = std::chrono::seconds(120));

// The same for a child that reads `entrada` on its standard input; its
// standard output and error are kept apart.
struct Conversacion {
  int codigo = -1;       // exit code, or -1 when killed by a signal/timeout
  bool agotado = false;  // the time limit ran out and the child was killed
  std::string salida;    // standard output
  std::string errores;   // standard error
};
Conversacion conversar(const std::vector<std::string>& argv, const std::string& entrada,
                       std::chrono::seconds limite = std::chrono::seconds(120));

// Ends every process of the process group `grupo` and waits, up to
// `limite`, until none of them runs: a program's helpers (WebKit's
// processes, a session bus) can outlive it by a moment, still writing into
// the folders a test removes next. False when one still ran at the limit.
bool terminar_grupo(int grupo, std::chrono::milliseconds limite = std::chrono::seconds(10));

// `argv` under a session bus of its own (dbus-run-session) that starts only
// the services a desktop app of ours may use (the keyring, the accessibility
// bus, dconf, GLib's proxy helper), never the rest the machine installed: a
// desktop portal started by accident outlives the session. Its configuration
// is written into `carpeta`.
std::vector<std::string> con_bus_propio(const std::string& carpeta, std::vector<std::string> argv);

// A fresh folder under the test temp dir, removed by the caller.
std::string carpeta_temporal(const std::string& nombre);

}  // namespace prueba

// Runs a child process with an argv (no shell) and waits for it, with a time
// limit; what it printed is collected. For tests that drive real executables.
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

// A fresh folder under the test temp dir, removed by the caller.
std::string carpeta_temporal(const std::string& nombre);

}  // namespace prueba

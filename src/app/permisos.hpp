// The two grants dictation and recording need, answered on Linux from what
// the desktop actually allows: the microphone from the sound server, the
// typing of dictated text from the X11 extensions it uses. The desktop side
// (plataforma) fills the hooks; without them the answers are the cautious
// ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/resultado.hpp"

namespace permisos {

struct Ganchos {
  // "undetermined", "restricted", "denied" or "granted".
  std::function<std::string()> microfono;
  // Whether synthetic typing and key listening work (XTest and XInput2).
  std::function<bool()> accesibilidad;
  // Starts a program from its argv without waiting; the cause on failure.
  std::function<std::optional<std::string>(const std::vector<std::string>&)> lanzar;
  // The desktop's name as XDG_CURRENT_DESKTOP gives it.
  std::function<std::string()> escritorio;
};

// The word for an operating-system status number; outside 0..3 is undetermined.
std::string palabra(int estado);

// The argvs that open the desktop's settings for a kind of grant, in the
// order they are tried: the first program that starts is the one used.
Resultado<std::vector<std::vector<std::string>>> ordenes_del_panel(std::string_view kind,
                                                                   std::string_view escritorio);
Hecho abrir_ajustes(Estados& estados, std::string_view kind);

void registrar_comandos_de_permisos(lib::Despachador& d);

}  // namespace permisos

// The test twin's stand-in for asking the person: the test says through
// NUVARO_PRUEBA_PRESENCIA what the person does ("si" by default, "no" to
// dismiss the prompt, "sin" for a system without the polkit actions). Only the
// test binary kqvault_prueba is built from this file; the shipped tool asks
// polkit.
#include <cstdlib>
#include <string_view>

#include "kqvault.hpp"

namespace kqvault {

namespace {
std::string_view respuesta() {
  const char* v = std::getenv("NUVARO_PRUEBA_PRESENCIA");
  return v && *v ? v : "si";
}
}  // namespace

Disponible presencia_disponible() {
  if (respuesta() == "sin") return {false, "faltan las acciones de polkit de Nuvaro: vuelve a instalar Nuvaro"};
  return {true, std::nullopt};
}

std::optional<Fallo> pedir_presencia(Accion) {
  if (respuesta() == "si") return std::nullopt;
  return Fallo{"Desbloqueo cancelado o fallido", 3};
}

}  // namespace kqvault

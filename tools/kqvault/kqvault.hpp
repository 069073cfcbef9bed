// The pieces of kqvault: the keyring items, the caller check and asking the
// person. Each failure carries the reply's text and the exit status.
#pragma once

#include <optional>
#include <string>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"

namespace kqvault {

inline constexpr const char* kClaveMaestra = "clave-maestra";
inline constexpr const char* kSecreto = "secreto";

struct Fallo {
  std::string texto;
  int codigo = 1;
};

struct Disponible {
  bool si = false;
  std::optional<std::string> motivo;
};

// The two things a read may ask the person for, each its own polkit action.
enum class Accion { leer, leer_secreto };

// Keyring items (llavero_gnome.cpp).
std::optional<Fallo> guardar(const char* cuenta, vault::Vista valor);
Resultado<vault::Secreto, Fallo> leer(const char* cuenta);
std::optional<Fallo> exigir_que_exista(const char* cuenta);
std::optional<Fallo> borrar();
bool hay(const char* cuenta);
Disponible llavero_utilizable();

// The caller check (llamador.cpp): the parent is the mirtavolens installed
// beside this executable, run by the same user, and neither is traced.
bool llama_la_app();

// Asking the person (presencia_*.cpp).
Disponible presencia_disponible();
std::optional<Fallo> pedir_presencia(Accion accion);

}  // namespace kqvault

// The recording pill: a small floating window that shows a recording runs
// while the main window is not in front. This side holds the flags and the
// rule; the desktop layer installs the window work (`Ventana`).
#pragma once

#include <atomic>
#include <functional>

#include "base/estado.hpp"

namespace lib {
class Despachador;
}

namespace pildora {

// A recording session exists (recording or paused).
extern std::atomic<bool> GRABANDO;
// The user hid the pill; a new recording clears it.
extern std::atomic<bool> OCULTA_POR_EL_USUARIO;
// The main window has the focus.
extern std::atomic<bool> PRINCIPAL_ENFOCADA;

struct Entrada {
  bool grabando = false;
  bool oculta = false;
  bool principal_enfocada = true;
  bool desactivada = false;       // "pildoraEnabled" is "false"
  bool principal_visible = false;
};
// Whether the pill must be on screen.
bool debe_verse(const Entrada& e);

// What the desktop layer does for the pill; every function may be called
// from any thread and must hand GTK work to the main thread itself.
struct Ventana {
  // Receives the flags read now; on its own thread it adds whether the main
  // window is visible, decides with debe_verse and shows or hides the pill.
  std::function<void(Entrada)> aplicar = [](Entrada) {};
  std::function<void()> abrir_principal = [] {};
  // Moves the pill with the pointer while its button is held (the page asks
  // once the pointer moved on one of its drag regions).
  std::function<void()> arrastrar = [] {};
};
void instalar(Ventana v);

// Re-evaluates and applies the pill's visibility.
void reflejar(Estados& estados);

// The menu-bar state changed: 0 idle, 1 recording, 2 paused.
void al_cambiar_de_estado(Estados& estados, int estado);

// `pildora_abrir`, `pildora_detener`, `pildora_ocultar`, `pildora_arrastrar`.
void registrar_comandos(lib::Despachador& d);

}  // namespace pildora

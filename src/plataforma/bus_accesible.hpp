// The desktop's accessibility bus, asked over a connection of our own from
// whichever thread asks: the application in front (for dictation's style)
// and the element with the keyboard focus (before a paste). Its address is
// found as start-up finds it (bus_de_accesibilidad.hpp).
//
// Every question goes out as it is asked and every answer is the
// application's own, fresh: nothing is kept from one question to the next,
// so no state that changed meanwhile (a window that became active) is read
// from a copy, and no other thread (GTK's main loop, which serves this
// process's own accessibility) reads the answers meant for this one. Each
// question has its own time limit, and the search for the active window asks
// every application at once, so a slow or hung one costs only the time of its
// own answer, not that of every other.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plataforma::accesible {

// The most a question may take.
inline constexpr std::chrono::milliseconds POR_PREGUNTA{250};

// An element of an application's accessibility tree: the application's
// name on the bus and the element's path there.
struct Elemento {
  std::string bus;
  std::string ruta;
};

// A window shown active, of an application other than this process.
struct Activa {
  Elemento app;
  Elemento ventana;
  unsigned pid = 0;
};

// The windows of other applications the bus shows active, in the desktop's
// order (normally one). `completa` is false when the desktop or some
// application did not answer in time: a window missing from the list may then
// be active all the same. None when there is no accessibility bus.
struct Activas {
  std::vector<Activa> ventanas;
  bool completa = true;
};
std::optional<Activas> ventanas_activas(std::chrono::steady_clock::time_point hasta);

// The name an element gives on the bus; none without an answer in time.
std::optional<std::string> nombre(const Elemento& e, std::chrono::steady_clock::time_point hasta);

// The tree as campo_enfocado.hpp walks it, element by element below the
// active windows, each question asked once per walk.
class Arbol {
 public:
  struct Datos;
  using Nodo = std::shared_ptr<Datos>;

  std::optional<std::vector<Nodo>> ventanas_activas(std::chrono::steady_clock::time_point hasta, bool& completa);
  int hijos(const Nodo& n);
  Nodo hijo(const Nodo& n, int i);
  int proceso(const Nodo& ventana);
  Nodo retener(const Nodo& n) { return n; }
  void soltar(const Nodo&) {}
  std::optional<bool> enfocado(const Nodo& n);
  std::optional<bool> acepta_texto(const Nodo& n);
  std::chrono::steady_clock::time_point ahora() { return std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::time_point hasta_{};
};

}  // namespace plataforma::accesible

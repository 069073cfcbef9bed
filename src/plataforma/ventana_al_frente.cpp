#include "plataforma/ventana_al_frente.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "plataforma/bus_accesible.hpp"
#include "plataforma/campo_enfocado.hpp"
#include "plataforma/wayland.hpp"

namespace plataforma {

namespace {

// xcb answers errors per request (a window that closed between two
// questions is just no answer) and is safe on any thread, so the dictation
// worker asks through its own connection.
struct Conexion {
  xcb_connection_t* c = nullptr;
  ~Conexion() {
    if (c) xcb_disconnect(c);
  }
};

xcb_atom_t atomo(xcb_connection_t* c, const char* nombre) {
  auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(nombre)), nombre), nullptr);
  if (!r) return XCB_ATOM_NONE;
  const xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

std::optional<std::string> propiedad(xcb_connection_t* c, xcb_window_t w, xcb_atom_t nombre, xcb_atom_t tipo) {
  if (nombre == XCB_ATOM_NONE) return std::nullopt;
  auto r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, nombre, tipo, 0, 4096), nullptr);
  if (!r) return std::nullopt;
  std::optional<std::string> out;
  const bool cualquiera = tipo == XCB_GET_PROPERTY_TYPE_ANY;
  if (r->type != XCB_ATOM_NONE && (r->type == tipo || (cualquiera && r->format == 32))) {
    const int largo = xcb_get_property_value_length(r);
    out = std::string(static_cast<const char*>(xcb_get_property_value(r)), static_cast<std::size_t>(largo));
  }
  std::free(r);
  return out;
}

std::string nombre_del_proceso(unsigned pid) {
  std::string n;
  if (pid == 0) return n;
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::getline(f, n);
  return n;
}

}  // namespace

std::optional<estilo_por_app::Ventana> ventana_al_frente() {
  if (wayland::en_wayland())
    if (auto v = ventana_activa_del_compositor()) return v;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  int pantalla = 0;
  Conexion k{xcb_connect(display, &pantalla)};
  if (!k.c || xcb_connection_has_error(k.c)) return std::nullopt;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(k.c));
  for (int i = 0; i < pantalla && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::nullopt;

  // Window managers announce it as a WINDOW; any 32-bit value is read the
  // same way (a hand-set CARDINAL, as tools write it).
  const auto activa = propiedad(k.c, it.data->root, atomo(k.c, "_NET_ACTIVE_WINDOW"), XCB_GET_PROPERTY_TYPE_ANY);
  if (!activa || activa->size() < sizeof(xcb_window_t)) return std::nullopt;
  xcb_window_t w = 0;
  std::memcpy(&w, activa->data(), sizeof w);
  if (w == XCB_WINDOW_NONE) return std::nullopt;

  estilo_por_app::Ventana v;
  // WM_CLASS holds two NUL-terminated texts: the instance, then the class.
  if (auto clase = propiedad(k.c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
    const std::size_t cero = clase->find('\0');
    v.instancia = clase->substr(0, cero);
    if (cero != std::string::npos) {
      std::string resto = clase->substr(cero + 1);
      v.clase = resto.substr(0, resto.find('\0'));
    }
  }
  if (auto t = propiedad(k.c, w, atomo(k.c, "_NET_WM_NAME"), atomo(k.c, "UTF8_STRING"))) v.nombre = *t;
  else if (auto t2 = propiedad(k.c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) v.nombre = *t2;
  return v;
}

std::optional<estilo_por_app::AppAccesible> app_accesible_al_frente() {
  // The same overall limit as the focus probe: a slow tree costs a
  // dictation at most that long, and then reads as nothing in front.
  const auto hasta = std::chrono::steady_clock::now() + sondeo::LIMITE;
  const auto activas = accesible::ventanas_activas(hasta);
  if (!activas || activas->ventanas.empty()) return std::nullopt;
  const accesible::Activa& a = activas->ventanas.front();
  return estilo_por_app::AppAccesible{accesible::nombre(a.app, hasta).value_or(""), nombre_del_proceso(a.pid)};
}

void instalar_ventana_al_frente(Estados& estados) {
  estados.registrar(std::make_shared<estilo_por_app::VentanaAlFrente>(
      estilo_por_app::VentanaAlFrente{[] { return ventana_al_frente(); }, [] { return app_accesible_al_frente(); }}));
}

}  // namespace plataforma

// The window in front as a wlroots compositor (sway and the others) tells it
// through its list of every application's windows (the foreign-toplevel
// protocol): the one in the `activated` state, with its app id and title.
// That list covers every window, native or XWayland, including those of
// applications that are not on the accessibility bus (a terminal such as
// foot). Asked over a connection of its own, opened for the question: the
// compositor sends the whole list as soon as it is bound.
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "plataforma/ventana_al_frente.hpp"

// The protocol's two interfaces (requests and events in their order; the
// types are those of each message's object arguments).
extern "C" {
extern const wl_interface nuvaro_ft_manager;
extern const wl_interface nuvaro_ft_handle;

static const wl_interface* nuvaro_ft_sin_tipos[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
static const wl_interface* nuvaro_ft_t_ventana[] = {&nuvaro_ft_handle};
static const wl_interface* nuvaro_ft_t_asiento[] = {&wl_seat_interface};
static const wl_interface* nuvaro_ft_t_salida[] = {&wl_output_interface};
static const wl_interface* nuvaro_ft_t_rectangulo[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};

static const wl_message nuvaro_ft_manager_req[] = {
    {"stop", "", nuvaro_ft_sin_tipos},
};
static const wl_message nuvaro_ft_manager_ev[] = {
    {"toplevel", "n", nuvaro_ft_t_ventana},
    {"finished", "", nuvaro_ft_sin_tipos},
};
const wl_interface nuvaro_ft_manager = {"zwlr_foreign_toplevel_manager_v1", 3, 1, nuvaro_ft_manager_req, 2,
                                        nuvaro_ft_manager_ev};

static const wl_message nuvaro_ft_handle_req[] = {
    {"set_maximized", "", nuvaro_ft_sin_tipos},   {"unset_maximized", "", nuvaro_ft_sin_tipos},
    {"set_minimized", "", nuvaro_ft_sin_tipos},   {"unset_minimized", "", nuvaro_ft_sin_tipos},
    {"activate", "o", nuvaro_ft_t_asiento},       {"close", "", nuvaro_ft_sin_tipos},
    {"set_rectangle", "oiiii", nuvaro_ft_t_rectangulo}, {"destroy", "", nuvaro_ft_sin_tipos},
    {"set_fullscreen", "2?o", nuvaro_ft_t_salida}, {"unset_fullscreen", "2", nuvaro_ft_sin_tipos},
};
static const wl_message nuvaro_ft_handle_ev[] = {
    {"title", "s", nuvaro_ft_sin_tipos},        {"app_id", "s", nuvaro_ft_sin_tipos},
    {"output_enter", "o", nuvaro_ft_t_salida},  {"output_leave", "o", nuvaro_ft_t_salida},
    {"state", "a", nuvaro_ft_sin_tipos},        {"done", "", nuvaro_ft_sin_tipos},
    {"closed", "", nuvaro_ft_sin_tipos},        {"parent", "3?o", nuvaro_ft_t_ventana},
};
const wl_interface nuvaro_ft_handle = {"zwlr_foreign_toplevel_handle_v1", 3, 10, nuvaro_ft_handle_req, 8,
                                       nuvaro_ft_handle_ev};
}

namespace plataforma {

namespace {

// How long the compositor may take to send its list.
constexpr auto ESPERA = std::chrono::milliseconds(500);
constexpr std::uint32_t ACTIVADA = 2;  // the `activated` state

// One window of the list: what the compositor has sent of it, and what it
// holds once a `done` closed the batch.
struct Ventana {
  std::string app_id, titulo;
  bool activa = false;
  std::string app_id_nuevo, titulo_nuevo;
  bool activa_nueva = false;
};

struct Lista {
  wl_proxy* gestor = nullptr;
  std::map<wl_proxy*, std::unique_ptr<Ventana>> ventanas;
  bool terminada = false;

  Ventana& de(wl_proxy* h) {
    auto& v = ventanas[h];
    if (!v) v = std::make_unique<Ventana>();
    return *v;
  }

  static void global(void* d, wl_registry* r, std::uint32_t nombre, const char* interfaz, std::uint32_t version) {
    auto* l = static_cast<Lista*>(d);
    if (std::string_view(interfaz) != nuvaro_ft_manager.name || l->gestor) return;
    l->gestor = static_cast<wl_proxy*>(wl_registry_bind(r, nombre, &nuvaro_ft_manager, std::min(version, 3u)));
    wl_proxy_add_listener(l->gestor, reinterpret_cast<void (**)(void)>(const_cast<OyenteDelGestor*>(&OYENTE_DEL_GESTOR)), l);
  }
  static void global_quitado(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener OYENTE_DEL_REGISTRO = {global, global_quitado};

  static void nueva(void* d, wl_proxy*, wl_proxy* h) {
    auto* l = static_cast<Lista*>(d);
    l->de(h);
    wl_proxy_add_listener(h, reinterpret_cast<void (**)(void)>(const_cast<OyenteDeVentana*>(&OYENTE_DE_VENTANA)), l);
  }
  static void terminado(void* d, wl_proxy*) { static_cast<Lista*>(d)->terminada = true; }
  struct OyenteDelGestor {
    void (*toplevel)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
  };
  static constexpr OyenteDelGestor OYENTE_DEL_GESTOR = {nueva, terminado};

  static void titulo(void* d, wl_proxy* h, const char* t) { static_cast<Lista*>(d)->de(h).titulo_nuevo = t; }
  static void app_id(void* d, wl_proxy* h, const char* a) { static_cast<Lista*>(d)->de(h).app_id_nuevo = a; }
  static void salida(void*, wl_proxy*, wl_proxy*) {}
  static void estado(void* d, wl_proxy* h, wl_array* estados) {
    bool activa = false;
    const auto* e = static_cast<const std::uint32_t*>(estados->data);
    for (std::size_t i = 0; i < estados->size / sizeof(std::uint32_t); ++i) activa = activa || e[i] == ACTIVADA;
    static_cast<Lista*>(d)->de(h).activa_nueva = activa;
  }
  static void hecho(void* d, wl_proxy* h) {
    Ventana& v = static_cast<Lista*>(d)->de(h);
    v.app_id = v.app_id_nuevo;
    v.titulo = v.titulo_nuevo;
    v.activa = v.activa_nueva;
  }
  static void cerrada(void* d, wl_proxy* h) {
    auto* l = static_cast<Lista*>(d);
    l->ventanas.erase(h);
    wl_proxy_marshal_flags(h, 7, nullptr, wl_proxy_get_version(h), WL_MARSHAL_FLAG_DESTROY);
  }
  static void padre(void*, wl_proxy*, wl_proxy*) {}
  struct OyenteDeVentana {
    void (*title)(void*, wl_proxy*, const char*);
    void (*app_id)(void*, wl_proxy*, const char*);
    void (*output_enter)(void*, wl_proxy*, wl_proxy*);
    void (*output_leave)(void*, wl_proxy*, wl_proxy*);
    void (*state)(void*, wl_proxy*, wl_array*);
    void (*done)(void*, wl_proxy*);
    void (*closed)(void*, wl_proxy*);
    void (*parent)(void*, wl_proxy*, wl_proxy*);
  };
  static constexpr OyenteDeVentana OYENTE_DE_VENTANA = {titulo, app_id, salida, salida, estado, hecho, cerrada, padre};
};

// A round trip that gives up at `hasta`: every event the compositor sent
// before it has been handled when it answers true.
bool ida_y_vuelta(wl_display* d, std::chrono::steady_clock::time_point hasta) {
  bool listo = false;
  static constexpr wl_callback_listener OYENTE = {[](void* l, wl_callback* c, std::uint32_t) {
    *static_cast<bool*>(l) = true;
    wl_callback_destroy(c);
  }};
  wl_callback* c = wl_display_sync(d);
  wl_callback_add_listener(c, &OYENTE, &listo);
  while (!listo) {
    while (wl_display_prepare_read(d) != 0)
      if (wl_display_dispatch_pending(d) < 0) return false;
    if (listo) {
      wl_display_cancel_read(d);
      break;
    }
    wl_display_flush(d);
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    if (queda.count() <= 0 || ::poll(&p, 1, static_cast<int>(queda.count())) <= 0) {
      wl_display_cancel_read(d);
      // `c` still has `listo` as its data: it must not be answered later.
      if (!listo) wl_callback_destroy(c);
      return false;
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<estilo_por_app::Ventana> ventana_activa_del_compositor() {
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return std::nullopt;
  const auto hasta = std::chrono::steady_clock::now() + ESPERA;
  Lista l;
  wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &Lista::OYENTE_DEL_REGISTRO, &l);
  std::optional<estilo_por_app::Ventana> out;
  // The first round trip binds the list, the second brings it.
  if (ida_y_vuelta(d, hasta) && l.gestor && ida_y_vuelta(d, hasta) && !l.terminada) {
    for (const auto& [h, v] : l.ventanas)
      if (v->activa && !v->app_id.empty()) out = estilo_por_app::Ventana{v->app_id, v->app_id, v->titulo};
  }
  for (const auto& [h, v] : l.ventanas) wl_proxy_destroy(h);
  if (l.gestor) wl_proxy_destroy(l.gestor);
  wl_registry_destroy(r);
  // Closing the connection lets the compositor forget what was bound on it.
  wl_display_disconnect(d);
  return out;
}

}  // namespace plataforma

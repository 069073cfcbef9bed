#include "plataforma/superficie.hpp"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>

namespace plataforma::superficie {

namespace {

constexpr const char* POSICION = "nuvaro-posicion-en-capa";

// Whether the compositor announces the layer-shell protocol, asked on a queue
// of our own over GDK's connection. gtk_layer_is_supported() answers the same
// but prints a warning where the protocol is missing (GNOME), as if that
// were a fault: it is asked only where the protocol is there.
bool anuncia_la_capa(GdkDisplay* d) {
  wl_display* w = gdk_wayland_display_get_wl_display(d);
  if (!w) return false;
  wl_event_queue* cola = wl_display_create_queue(w);
  auto* envoltura = static_cast<wl_display*>(wl_proxy_create_wrapper(w));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(envoltura), cola);
  wl_registry* registro = wl_display_get_registry(envoltura);
  bool hay = false;
  static const wl_registry_listener oyente = {
      [](void* dato, wl_registry*, std::uint32_t, const char* interfaz, std::uint32_t) {
        if (std::strcmp(interfaz, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(dato) = true;
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(registro, &oyente, &hay);
  wl_display_roundtrip_queue(w, cola);
  wl_registry_destroy(registro);
  wl_proxy_wrapper_destroy(envoltura);
  wl_event_queue_destroy(cola);
  return hay;
}

}  // namespace

bool en_capa() {
  static const bool si = [] {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_WAYLAND_DISPLAY(d) && anuncia_la_capa(d) && gtk_layer_is_supported();
  }();
  return si;
}

void preparar(GtkWindow* w, const std::string& nombre) {
  gtk_layer_init_for_window(w);
  gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_namespace(w, nombre.c_str());
  gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // Placed by its top-left corner; it takes no room from other windows.
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_exclusive_zone(w, 0);
}

bool es_capa(GtkWindow* w) { return w && gtk_layer_is_layer_window(w); }

void mover(GtkWindow* w, int x, int y) {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* mon = d ? gdk_display_get_monitor_at_point(d, x, y) : nullptr;
  GdkRectangle r{};
  if (mon) {
    gdk_monitor_get_geometry(mon, &r);
    gtk_layer_set_monitor(w, mon);
  }
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_LEFT, x - r.x);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_TOP, y - r.y);
  auto* p = new std::pair<int, int>(x, y);
  g_object_set_data_full(G_OBJECT(w), POSICION, p, +[](gpointer q) { delete static_cast<std::pair<int, int>*>(q); });
}

std::optional<std::pair<int, int>> posicion(GtkWindow* w) {
  auto* p = static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(w), POSICION));
  if (!p) return std::nullopt;
  return *p;
}

}  // namespace plataforma::superficie

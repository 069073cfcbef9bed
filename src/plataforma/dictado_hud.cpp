// The hold-to-talk window "hud": a small floating panel in the bottom-right
// corner of the monitor under the pointer, above every window, never taking
// the focus (the text goes to the application being typed into). Built on
// first use, then only shown, moved and hidden.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/registro.hpp"
#include "dictado/hud.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/escritorio.hpp"

namespace plataforma {

namespace {

constexpr const char* ETIQUETA = "hud";
constexpr const char* TITULO = "Dictar con una tecla";
constexpr int ANCHO = 520;
constexpr int ALTO = 220;
constexpr int MARGEN = 24;

GtkWidget* la_ventana() {
  GList* lista = gtk_window_list_toplevels();
  GtkWidget* w = nullptr;
  for (GList* l = lista; l && !w; l = l->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)); t && std::string(t) == TITULO)
      w = GTK_WIDGET(l->data);
  g_list_free(lista);
  return w;
}

// The bottom-right corner of the pointer's monitor, MARGEN points from its
// edges; the window's own monitor when the pointer cannot be had.
void colocar(GtkWidget* w) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  GdkMonitor* mon = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(d)) {
    if (GdkDevice* puntero = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(puntero, nullptr, &x, &y);
      mon = gdk_display_get_monitor_at_point(d, x, y);
    }
  }
  if (!mon) {
    if (GdkWindow* gw = gtk_widget_get_window(w)) mon = gdk_display_get_monitor_at_window(d, gw);
  }
  if (!mon) return;
  GdkRectangle r{};
  gdk_monitor_get_geometry(mon, &r);
  int ancho = ANCHO, alto = ALTO;
  gtk_window_get_size(GTK_WINDOW(w), &ancho, &alto);
  gtk_window_move(GTK_WINDOW(w), r.x + r.width - ancho - MARGEN, r.y + r.height - alto - MARGEN);
}

// A page that loads after an event was sent shows it all the same.
void reenviar_el_ultimo(Estados* estados) {
  auto e = estados->buscar<hud::Estado>();
  if (!e) return;
  std::optional<std::pair<std::string, nlohmann::ordered_json>> u;
  {
    std::lock_guard l(e->m_ultimo);
    u = e->ultimo;
  }
  if (u) emitir(u->first, u->second, std::string(ETIQUETA));
}

bool crear(Estados& estados) {
  OpcionesDeVentana o;
  o.etiqueta = ETIQUETA;
  o.pagina = "hud.html";
  o.titulo = TITULO;
  o.ancho = ANCHO;
  o.alto = ALTO;
  o.flotante = true;
  o.visible_al_crear = false;
  abrir_ventana(o);
  GtkWidget* w = hay_ventana(ETIQUETA) ? la_ventana() : nullptr;
  if (!w) {
    registro::escribir("[hud] no se pudo crear la ventana: la ventana no existe tras crearla");
    return false;
  }
  if (GtkWidget* vista = gtk_bin_get_child(GTK_BIN(w)); vista && WEBKIT_IS_WEB_VIEW(vista)) {
    // Shown and hidden for every recording: drawn without a composited
    // surface, which is not always rebuilt when the window maps again.
    if (WebKitSettings* ajustes = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(vista)))
      webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(vista, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                       if (ev == WEBKIT_LOAD_FINISHED) reenviar_el_ultimo(static_cast<Estados*>(p));
                     }),
                     &estados);
  }
  return true;
}

}  // namespace

void mostrar_hud(Estados& estados) {
  en_hilo_principal([&estados] {
    if (!hay_ventana(ETIQUETA) && !crear(estados)) return;
    if (GtkWidget* w = la_ventana()) colocar(w);
    mostrar_sin_foco(ETIQUETA);
  });
}

}  // namespace plataforma

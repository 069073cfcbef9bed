// The dictation overlay: a small pill above every window, at the bottom of
// the monitor the pointer is on. It never takes the focus (the text must go
// to the application being typed into) and lets clicks through. Without a
// compositor a transparent window shows black, so the page then paints an
// opaque pill that fills the window.
#include "plataforma/dictado.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "dictado/dictar.hpp"
#include "dictado/overlay.hpp"
#include "plataforma/escritorio.hpp"

namespace plataforma {

namespace {

constexpr const char* ETIQUETA = "dictation";
constexpr const char* TITULO = "Dictando";
constexpr int ANCHO = 560;
constexpr int ALTO = 96;
constexpr int DESDE_ABAJO = 120;

// The centre of the bottom of the pointer's monitor, in the desktop's
// coordinates (the monitor's origin included).
void colocar(GtkWidget* w) {
  auto r = monitor_del_puntero(w);
  if (!r) return;
  int ancho = ANCHO, alto = ALTO;
  gtk_window_get_size(GTK_WINDOW(w), &ancho, &alto);
  gtk_window_move(GTK_WINDOW(w), r->x + (r->ancho - ancho) / 2, r->y + r->alto - alto - DESDE_ABAJO);
}

void reenviar_el_ultimo(Estados* estados) {
  auto u = estados->buscar<dictado::UltimoAvisoDelOverlay>();
  if (!u) return;
  if (auto par = u->ver()) emitir(par->first, par->second, std::string(ETIQUETA));
}

void crear(Estados& estados) {
  GdkScreen* pantalla = gdk_screen_get_default();
  const bool compuesta = pantalla && gdk_screen_is_composited(pantalla);
  OpcionesDeVentana o;
  o.etiqueta = ETIQUETA;
  o.pagina = compuesta ? "dictation.html" : "dictation.html?opaco=1";
  o.titulo = TITULO;
  o.ancho = ANCHO;
  o.alto = ALTO;
  o.flotante = true;
  o.visible_al_crear = false;
  abrir_ventana(o);
  GtkWidget* w = hay_ventana(ETIQUETA) ? ventana_por_titulo(TITULO) : nullptr;
  if (!w) {
    registro::escribir("[dictado] no se pudo crear el overlay: la ventana no existe tras crearla");
    return;
  }
  // Clicks go to whatever lies below: an empty input region.
  cairo_region_t* nada = cairo_region_create();
  gtk_widget_input_shape_combine_region(w, nada);
  cairo_region_destroy(nada);
  // A page that loads after an event was sent shows the current state.
  preparar_vista_flotante(w, reenviar_el_ultimo, estados);
}

}  // namespace

GtkWidget* ventana_por_titulo(const char* titulo) {
  GList* lista = gtk_window_list_toplevels();
  GtkWidget* w = nullptr;
  for (GList* l = lista; l && !w; l = l->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)); t && std::string(t) == titulo)
      w = GTK_WIDGET(l->data);
  g_list_free(lista);
  return w;
}

std::optional<Monitor> monitor_del_puntero(GtkWidget* w) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* mon = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(d)) {
    if (GdkDevice* puntero = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(puntero, nullptr, &x, &y);
      mon = gdk_display_get_monitor_at_point(d, x, y);
    }
  }
  if (!mon && w)
    if (GdkWindow* gw = gtk_widget_get_window(w)) mon = gdk_display_get_monitor_at_window(d, gw);
  if (!mon) mon = gdk_display_get_primary_monitor(d);
  if (!mon) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_geometry(mon, &r);
  return Monitor{r.x, r.y, r.width, r.height};
}

void preparar_vista_flotante(GtkWidget* ventana, void (*al_cargar)(Estados*), Estados& estados) {
  GtkWidget* vista = gtk_bin_get_child(GTK_BIN(ventana));
  if (!vista || !WEBKIT_IS_WEB_VIEW(vista)) return;
  // A floating window is hidden and shown again for every dictation; a
  // composited surface is not always rebuilt when the window maps again,
  // which left a blank box. Windows this small draw just as well without one.
  if (WebKitSettings* ajustes = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(vista)))
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  using Llamada = std::pair<void (*)(Estados*), Estados*>;
  g_signal_connect_data(
      vista, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
        auto* par = static_cast<Llamada*>(p);
        if (ev == WEBKIT_LOAD_FINISHED) par->first(par->second);
      }),
      new Llamada(al_cargar, &estados), +[](gpointer p, GClosure*) { delete static_cast<Llamada*>(p); },
      GConnectFlags(0));
}

void mostrar_overlay(Estados& estados) {
  en_hilo_principal([&estados] {
    if (!hay_ventana(ETIQUETA)) crear(estados);
    if (!hay_ventana(ETIQUETA)) return;
    if (GtkWidget* w = ventana_por_titulo(TITULO)) colocar(w);
    mostrar_sin_foco(ETIQUETA);
    if (GtkWidget* w = ventana_por_titulo(TITULO)) {
      cairo_region_t* nada = cairo_region_create();
      gtk_widget_input_shape_combine_region(w, nada);
      cairo_region_destroy(nada);
    }
  });
}

void ocultar_overlay() {
  en_hilo_principal([] { ocultar_ventana(ETIQUETA); });
}

void instalar_dictado(Estados& estados, std::function<bool()> accesibilidad) {
  auto e = estados.buscar<dictado::Enganches>();
  if (!e) e = estados.crear<dictado::Enganches>();
  e->accesibilidad = std::move(accesibilidad);
  e->insertar = insertar;
  e->copiar_oculto = copiar_oculto;
  e->registrar_atajo = registrar_atajo_x11;
  e->quitar_atajo = quitar_atajo_x11;
  e->atajo_registrado = atajo_registrado_x11;
  e->escuchar_tecla = escuchar_tecla_x11;
  e->mostrar_overlay = [&estados] { mostrar_overlay(estados); };
  e->ocultar_overlay = ocultar_overlay;
  e->ocultar_hud = [] { en_hilo_principal([] { ocultar_ventana("hud"); }); };
  e->precargar_en_segundo_plano = [&estados] {
    tareas::bloqueantes().lanzar([&estados] { (void)dictado::precargar(estados); });
  };
  e->mostrar_hud = [&estados] { mostrar_hud(estados); };
}

}  // namespace plataforma

// The floating dictation windows (the overlay's pill and the hold-to-talk
// panel): a page in a frameless window above every other, built hidden on
// first use, then placed on the monitor under the pointer and shown without
// taking the focus, so the text still goes to the application in front.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>

#include "base/registro.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/escritorio.hpp"

// X11 last: its headers define short macro names.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace plataforma {

namespace {

constexpr int SOBRE_EL_BORDE_INFERIOR = 120;
constexpr int MARGEN_DE_LA_ESQUINA = 24;

// The toplevel with this title.
GtkWidget* ventana_por_titulo(const char* titulo) {
  GList* lista = gtk_window_list_toplevels();
  GtkWidget* w = nullptr;
  for (GList* l = lista; l && !w; l = l->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)); t && std::string(t) == titulo)
      w = GTK_WIDGET(l->data);
  g_list_free(lista);
  return w;
}

// The floating windows built, by label (each slot emptied when its window
// goes). Their titles follow the interface language, so once built a window
// is found by its label, never by the title it was built with.
std::map<std::string, GtkWidget*>& construidas() {
  static std::map<std::string, GtkWidget*> todas;
  return todas;
}

GtkWidget* ventana_de(const Flotante& f) {
  if (!hay_ventana(f.etiqueta)) return nullptr;
  const auto it = construidas().find(f.etiqueta);
  return it == construidas().end() ? nullptr : it->second;
}

// The frame of the monitor under the pointer (else the window's own, else the
// primary one), in the desktop's coordinates.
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
  GdkRectangle r{}, a{};
  gdk_monitor_get_geometry(mon, &r);
  gdk_monitor_get_workarea(mon, &a);
  return Monitor{r.x, r.y, r.width, r.height, a.x, a.y, a.width, a.height};
}

// A window built on first use is shown once its page has loaded, never
// before: shown at once, the window mapped while its page was still loading
// in a new web process, and without a compositor a transparent window that
// nothing has painted yet is a black box. The window's data under this key is
// its Flotante while that first show waits.
constexpr const char* MOSTRAR_AL_CARGAR = "nuvaro-mostrar-al-cargar";
// A page that never loads still gets its window shown, late.
constexpr guint ESPERA_MAXIMA_MS = 3000;

void colocar(GtkWidget* w, const Flotante& f);
void dejar_pasar_el_raton(GtkWidget* w);

void mostrar_ya(GtkWidget* w, const Flotante& f) {
  // At the size its page last told.
  colocar(w, f);
  mostrar_sin_foco(f.etiqueta);
  // Showing again may bring back the default input region.
  if (f.dejar_pasar_el_raton) dejar_pasar_el_raton(w);
}

void mostrar_si_espera(GtkWidget* w) {
  auto* f = static_cast<const Flotante*>(g_object_get_data(G_OBJECT(w), MOSTRAR_AL_CARGAR));
  if (!f) return;
  g_object_set_data(G_OBJECT(w), MOSTRAR_AL_CARGAR, nullptr);
  mostrar_ya(w, *f);
}

// Without a compositor the X server keeps what an uncovered part of a
// window showed, and asks it to draw nothing there: what the window drew
// while that part was covered is what shows. The main window's web view
// draws only what its page changed (see crear_vista), and not where it is
// covered: a floating window over it while its page changed left its
// window's bare background there, a grey block that stayed once the
// floating window went, got smaller or moved, until the page next changed
// there. So when the part of the screen a floating window held is left,
// every other window of the app there is drawn whole again. "Left" is when
// the window on screen goes: the window manager's frame around the
// floating window where it has one (it goes after the floating window does,
// and drawing before that would draw under it again), else the floating
// window itself. Those windows and their last place on screen, by id:
struct Sitio {
  GtkWidget* flotante;
  GdkRectangle lugar;
};
std::map<unsigned long, Sitio>& en_pantalla() {
  static std::map<unsigned long, Sitio> todos;
  return todos;
}

void redibujar_lo_que_deja(GtkWidget* flotante, const GdkRectangle& antes, const GdkRectangle* ahora) {
  cairo_region_t* dejado = cairo_region_create_rectangle(&antes);
  if (ahora) cairo_region_subtract_rectangle(dejado, ahora);
  if (!cairo_region_is_empty(dejado)) {
    GList* lista = gtk_window_list_toplevels();
    for (GList* l = lista; l; l = l->next) {
      GtkWidget* otra = GTK_WIDGET(l->data);
      GdkWindow* g = gtk_widget_get_window(otra);
      if (otra == flotante || !g || !gtk_widget_get_mapped(otra)) continue;
      GdkRectangle suya{};
      gdk_window_get_frame_extents(g, &suya);
      if (cairo_region_contains_rectangle(dejado, &suya) != CAIRO_REGION_OVERLAP_OUT) gtk_widget_queue_draw(otra);
    }
    g_list_free(lista);
  }
  cairo_region_destroy(dejado);
}

GdkFilterReturn al_cambiar_en_pantalla(GdkXEvent* x, GdkEvent*, gpointer) {
  const XEvent* e = static_cast<const XEvent*>(x);
  const bool se_fue = e->type == UnmapNotify || e->type == DestroyNotify;
  if (!se_fue && e->type != ConfigureNotify) return GDK_FILTER_CONTINUE;
  const unsigned long id = e->type == UnmapNotify     ? e->xunmap.window
                           : e->type == DestroyNotify ? e->xdestroywindow.window
                                                      : e->xconfigure.window;
  auto it = en_pantalla().find(id);
  if (it == en_pantalla().end()) return GDK_FILTER_CONTINUE;
  const Sitio sitio = it->second;
  if (se_fue) {
    en_pantalla().erase(it);
    redibujar_lo_que_deja(sitio.flotante, sitio.lugar, nullptr);
  } else {
    const int borde = e->xconfigure.border_width;
    const GdkRectangle ahora{e->xconfigure.x, e->xconfigure.y, e->xconfigure.width + 2 * borde,
                             e->xconfigure.height + 2 * borde};
    it->second.lugar = ahora;
    redibujar_lo_que_deja(sitio.flotante, sitio.lugar, &ahora);
  }
  return GDK_FILTER_CONTINUE;
}

// Shown: the window on screen that holds it is followed until it goes.
gboolean al_mostrarse(GtkWidget* w, GdkEvent*, gpointer) {
  GdkWindow* g = gtk_widget_get_window(w);
  if (!g || !GDK_IS_X11_WINDOW(g)) return FALSE;
  GdkDisplay* d = gdk_window_get_display(g);
  Display* x = gdk_x11_display_get_xdisplay(d);
  const Window propia = gdk_x11_window_get_xid(g);
  gdk_x11_display_error_trap_push(d);
  Window marco = propia, raiz = 0, padre = 0, *hijos = nullptr;
  unsigned int n = 0;
  while (XQueryTree(x, marco, &raiz, &padre, &hijos, &n) && padre && padre != raiz) {
    if (hijos) XFree(hijos);
    hijos = nullptr;
    marco = padre;
  }
  if (hijos) XFree(hijos);
  XWindowAttributes a{};
  const bool leido = XGetWindowAttributes(x, marco, &a);
  // GDK already hears its own window's changes; a frame's are asked for.
  if (leido && marco != propia) XSelectInput(x, marco, StructureNotifyMask);
  gdk_x11_display_error_trap_pop_ignored(d);
  if (leido) en_pantalla()[marco] = {w, {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width}};
  return FALSE;
}

void seguir_lo_que_deja(GtkWidget* w) {
  GdkScreen* pantalla = gtk_widget_get_screen(w);
  if (!pantalla || gdk_screen_is_composited(pantalla) || !GDK_IS_X11_SCREEN(pantalla)) return;
  static const bool filtrando = (gdk_window_add_filter(nullptr, al_cambiar_en_pantalla, nullptr), true);
  (void)filtrando;
  g_signal_connect(w, "map-event", G_CALLBACK(al_mostrarse), nullptr);
  // A window destroyed before its frame went is no longer there to draw for.
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     std::erase_if(en_pantalla(), [w](const auto& par) { return par.second.flotante == w; });
                   }),
                   nullptr);
}

// Draws without a composited surface and calls `al_cargar` each time the
// window's page has finished loading.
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
      vista, "load-changed", G_CALLBACK(+[](WebKitWebView* vista, WebKitLoadEvent ev, gpointer p) {
        auto* par = static_cast<Llamada*>(p);
        if (ev != WEBKIT_LOAD_FINISHED) return;
        par->first(par->second);
        if (GtkWidget* w = gtk_widget_get_toplevel(GTK_WIDGET(vista)); w && gtk_widget_is_toplevel(w)) mostrar_si_espera(w);
      }),
      new Llamada(al_cargar, &estados), +[](gpointer p, GClosure*) { delete static_cast<Llamada*>(p); },
      GConnectFlags(0));
}

// Clicks go to whatever lies below: an empty input region.
void dejar_pasar_el_raton(GtkWidget* w) {
  cairo_region_t* nada = cairo_region_create();
  gtk_widget_input_shape_combine_region(w, nada);
  cairo_region_destroy(nada);
}

void colocar(GtkWidget* w, const Flotante& f) {
  auto m = monitor_del_puntero(w);
  if (!m) return;
  int ancho = f.ancho, alto = f.alto;
  gtk_window_get_size(GTK_WINDOW(w), &ancho, &alto);
  const Punto p = f.lugar(*m, ancho, alto);
  mover_ventana(f.etiqueta, p.x, p.y);
}

GtkWidget* crear(const Flotante& f, Estados& estados) {
  OpcionesDeVentana o;
  o.etiqueta = f.etiqueta;
  o.pagina = f.pagina;
  GdkScreen* pantalla = gdk_screen_get_default();
  const bool compuesta = pantalla && gdk_screen_is_composited(pantalla);
  // A transparent window shows black where nothing composites it.
  if (f.opaca_sin_compositor && !compuesta) o.pagina += "?opaco=1";
  o.titulo = f.titulo;
  // Where nothing composites it, the window covers all of its rectangle
  // until its page tells the size of what it shows: it starts at the least
  // size and grows to that, so its first show never covers more.
  o.ancho = compuesta ? f.ancho : 1;
  o.alto = compuesta ? f.alto : 1;
  o.flotante = true;
  o.visible_al_crear = false;
  abrir_ventana(o);
  GtkWidget* w = hay_ventana(f.etiqueta) ? ventana_por_titulo(f.titulo) : nullptr;
  if (!w) {
    registro::escribir(std::string(f.sin_ventana) + ": la ventana no existe tras crearla");
    return nullptr;
  }
  GtkWidget*& lugar = construidas()[f.etiqueta];
  lugar = w;
  g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&lugar));
  if (f.dejar_pasar_el_raton) dejar_pasar_el_raton(w);
  seguir_lo_que_deja(w);
  preparar_vista_flotante(w, f.al_cargar, estados);
  g_object_set_data(G_OBJECT(w), MOSTRAR_AL_CARGAR, const_cast<Flotante*>(&f));
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, w);
  g_timeout_add(ESPERA_MAXIMA_MS, +[](gpointer p) -> gboolean {
    auto* r = static_cast<GWeakRef*>(p);
    if (auto* v = static_cast<GtkWidget*>(g_weak_ref_get(r))) {
      mostrar_si_espera(v);
      g_object_unref(v);
    }
    g_weak_ref_clear(r);
    delete r;
    return G_SOURCE_REMOVE;
  }, ref);
  return w;
}

}  // namespace

Punto abajo_al_centro(const Monitor& m, int ancho, int alto) {
  return {m.x + (m.ancho - ancho) / 2, m.y + m.alto - alto - SOBRE_EL_BORDE_INFERIOR};
}

Punto abajo_a_la_derecha(const Monitor& m, int ancho, int alto) {
  return {m.x + m.ancho - ancho - MARGEN_DE_LA_ESQUINA, m.y + m.alto - alto - MARGEN_DE_LA_ESQUINA};
}

void ajustar_flotante(const Flotante& f, int ancho, int alto) {
  ancho = std::clamp(ancho, 1, f.ancho);
  alto = std::clamp(alto, 1, f.alto);
  en_hilo_principal([&f, ancho, alto] {
    GtkWidget* w = ventana_de(f);
    if (!w) return;
    int antes_ancho = 0, antes_alto = 0;
    gtk_window_get_size(GTK_WINDOW(w), &antes_ancho, &antes_alto);
    if (antes_ancho == ancho && antes_alto == alto) return;
    cambiar_tamano(f.etiqueta, ancho, alto);
    // Placed by the new size: its corner stays where the rule puts it.
    if (auto m = monitor_del_puntero(w)) {
      const Punto p = f.lugar(*m, ancho, alto);
      mover_ventana(f.etiqueta, p.x, p.y);
    }
  });
}

void aceptar_clics(const Flotante& f) {
  if (GtkWidget* w = ventana_de(f)) gtk_widget_input_shape_combine_region(w, nullptr);
}

void mostrar_flotante(const Flotante& f, Estados& estados) {
  en_hilo_principal([&f, &estados] {
    GtkWidget* w = hay_ventana(f.etiqueta) ? ventana_de(f) : crear(f, estados);
    if (!w) return;
    // Still loading: it shows as soon as its page is there.
    if (g_object_get_data(G_OBJECT(w), MOSTRAR_AL_CARGAR)) return;
    mostrar_ya(w, f);
  });
}

}  // namespace plataforma

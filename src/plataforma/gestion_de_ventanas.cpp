// The GTK windows that hold the pages: opening one (or the main window's
// view made ahead of it), showing and hiding, placing and sizing, fitting a
// decorated window to its monitor's work area, the window with the focus,
// and navigating a window to another page.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/registro.hpp"
#include "plataforma/escritorio_interno.hpp"
#include "plataforma/superficie.hpp"

namespace plataforma {

namespace {

gboolean al_cerrar(GtkWidget* w, GdkEvent*, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  if (v->opciones.al_cerrar) v->opciones.al_cerrar();
  if (v->ocultar_al_cerrar) {
    gtk_widget_hide(w);
    return TRUE;
  }
  return FALSE;
}

gboolean al_configurar(GtkWidget* w, GdkEvent*, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  if (!v->opciones.al_mover) return FALSE;
  GdkWindow* gw = gtk_widget_get_window(w);
  // A maximised window is still remembered where it stands; only a minimised
  // or full-screen one would store a place the user never chose.
  if (gw && (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN))) {
    return FALSE;
  }
  int x = 0, y = 0, an = 0, al = 0;
  gtk_window_get_position(GTK_WINDOW(w), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w), &an, &al);
  if (an >= 1 && al >= 1) v->opciones.al_mover(x, y, an, al);
  return FALSE;
}

gboolean al_foco(GtkWidget*, GdkEventFocus* ev, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  if (v->opciones.al_enfocar) v->opciones.al_enfocar(ev->in != 0);
  return FALSE;
}

void al_destruir(GtkWidget*, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  esc().ventanas.erase(v->etiqueta);
}

// Once a decorated window is on screen, the frame the window manager drew is
// known: a window whose frame is larger than its monitor's work area (a
// 768-pixel screen, a file chooser at GTK's own size, side borders) is made
// smaller and moved inside it. Maximised and full-screen windows are the
// manager's to place.
gboolean encajar_el_marco(gpointer datos) {
  auto* ref = static_cast<GWeakRef*>(datos);
  auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(ref));
  g_weak_ref_clear(ref);
  delete ref;
  if (!widget) return G_SOURCE_REMOVE;
  GtkWindow* w = GTK_WINDOW(widget);
  GdkWindow* g = gtk_widget_get_window(widget);
  const bool puesta = g && gtk_widget_get_mapped(widget) &&
                      !(gdk_window_get_state(g) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
  GdkMonitor* mon = puesta ? gdk_display_get_monitor_at_window(gdk_window_get_display(g), g) : nullptr;
  if (mon) {
    GdkRectangle marco{}, area{};
    gdk_window_get_frame_extents(g, &marco);
    gdk_monitor_get_workarea(mon, &area);
    int ancho = 0, alto = 0;
    gtk_window_get_size(w, &ancho, &alto);
    const int bordes_x = std::max(0, marco.width - ancho), bordes_y = std::max(0, marco.height - alto);
    const int nuevo_ancho = std::max(1, std::min(ancho, area.width - bordes_x));
    const int nuevo_alto = std::max(1, std::min(alto, area.height - bordes_y));
    // A window that fits is left where it is: whoever placed it (the
    // person, a saved place) knows where they want it.
    if (nuevo_ancho == ancho && nuevo_alto == alto) {
      g_object_unref(widget);
      return G_SOURCE_REMOVE;
    }
    gtk_window_resize(w, nuevo_ancho, nuevo_alto);
    const int x = std::clamp(marco.x, area.x, std::max(area.x, area.x + area.width - nuevo_ancho - bordes_x));
    const int y = std::clamp(marco.y, area.y, std::max(area.y, area.y + area.height - nuevo_alto - bordes_y));
    // With the default gravity a move places the frame's top-left corner.
    if (x != marco.x || y != marco.y) gtk_window_move(w, x, y);
  }
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

// Every decorated top-level window of the app, its own and GTK's (the file
// chooser, message dialogs), is fitted a moment after it is mapped: the
// window manager sets the frame's extents as it maps the window.
gboolean al_mapear_una_ventana(GSignalInvocationHint*, guint, const GValue* valores, gpointer) {
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&valores[0]));
  if (!GTK_IS_WINDOW(widget) || !gtk_widget_is_toplevel(widget)) return TRUE;
  GtkWindow* w = GTK_WINDOW(widget);
  if (gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL || !gtk_window_get_decorated(w)) return TRUE;
  if (superficie::es_capa(w)) return TRUE;
  for (const guint ms : {150u, 600u}) {
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, widget);
    g_timeout_add(ms, encajar_el_marco, ref);
  }
  return TRUE;
}

}  // namespace

void encajar_las_ventanas() {
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, al_mapear_una_ventana, nullptr, nullptr);
}

// GTK and WebKit answer only on the main loop's thread; test builds say so in
// the log when a window is touched from another one.
void vigilar_el_hilo(const char* que) {
#ifdef NUVARO_TEST_HOOKS
  if (!g_main_context_is_owner(g_main_context_default()))
    registro::escribir(std::string("[ventana] ") + que + " fuera del hilo principal");
#else
  (void)que;
#endif
}

bool hay_ventana(const std::string& etiqueta) {
  vigilar_el_hilo("hay_ventana");
  return esc().ventanas.count(etiqueta) > 0;
}

void titular_ventana(const std::string& etiqueta, const std::string& titulo) {
  vigilar_el_hilo("titular_ventana");
  if (auto it = esc().ventanas.find(etiqueta); it != esc().ventanas.end())
    gtk_window_set_title(GTK_WINDOW(it->second->ventana), titulo.c_str());
}

void preparar_la_vista_principal(const std::string& pagina) {
  if (esc().vista_principal || esc().ventanas.count("main")) return;
  auto v = std::make_unique<Ventana>();
  crear_vista(*v, "main");
  // WebKit starts the page's process with its first load. Its requests to
  // the app's scheme are answered on this thread, so nothing of the page
  // runs before the start-up steps are over.
  v->pagina_adelantada = pagina;
  webkit_web_view_load_uri(v->vista, url_de_pagina(pagina).c_str());
  esc().vista_principal = std::move(v);
}

void descartar_la_vista_principal() {
  auto v = std::move(esc().vista_principal);
  if (!v) return;
  webkit_web_view_terminate_web_process(v->vista);
  gtk_widget_destroy(GTK_WIDGET(v->vista));
  g_object_unref(v->vista);
}

void abrir_ventana(const OpcionesDeVentana& o) {
  vigilar_el_hilo("abrir_ventana");
  if (auto it = esc().ventanas.find(o.etiqueta); it != esc().ventanas.end()) {
    gtk_widget_show_all(it->second->ventana);
    gtk_window_present(GTK_WINDOW(it->second->ventana));
    return;
  }
  std::unique_ptr<Ventana> v;
  bool cargando = false;
  if (o.etiqueta == "main" && esc().vista_principal) {
    v = std::move(esc().vista_principal);
    cargando = v->pagina_adelantada == o.pagina;
  } else {
    v = std::make_unique<Ventana>();
    crear_vista(*v, o.etiqueta);
  }
  v->etiqueta = o.etiqueta;
  v->ocultar_al_cerrar = o.ocultar_al_cerrar;
  v->opciones = o;
  v->ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (o.flotante) {
    GtkWindow* w = GTK_WINDOW(v->ventana);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (superficie::en_capa()) superficie::preparar(w, "nuvaro-" + o.etiqueta);
    // Transparent window and page: the page draws its own rounded surface.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(v->ventana)))
      gtk_widget_set_visual(v->ventana, rgba);
    gtk_widget_set_app_paintable(v->ventana, TRUE);
    GdkRGBA nada{0, 0, 0, 0};
    webkit_web_view_set_background_color(v->vista, &nada);
    // A web view asks for 200 × 200 by default; a floating surface is exactly its size.
    gtk_widget_set_size_request(GTK_WIDGET(v->vista), o.ancho, o.alto);
  }
  if (GApplication* app = g_application_get_default()) {
    gtk_window_set_application(GTK_WINDOW(v->ventana), GTK_APPLICATION(app));
  }
  gtk_window_set_title(GTK_WINDOW(v->ventana), o.titulo.c_str());
  gtk_window_set_default_size(GTK_WINDOW(v->ventana), o.ancho, o.alto);
  if (o.ancho_min > 0 || o.alto_min > 0) {
    GdkGeometry g{};
    g.min_width = o.ancho_min;
    g.min_height = o.alto_min;
    gtk_window_set_geometry_hints(GTK_WINDOW(v->ventana), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.x && o.y) {
    if (superficie::es_capa(GTK_WINDOW(v->ventana)))
      superficie::mover(GTK_WINDOW(v->ventana), *o.x, *o.y);
    else
      gtk_window_move(GTK_WINDOW(v->ventana), *o.x, *o.y);
  } else {
    gtk_window_set_position(GTK_WINDOW(v->ventana), GTK_WIN_POS_CENTER);
  }
  if (o.menu) {
    GtkWidget* caja = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (auto* barra = static_cast<GtkWidget*>(o.menu(v->ventana))) gtk_box_pack_start(GTK_BOX(caja), barra, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(caja), GTK_WIDGET(v->vista), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(v->ventana), caja);
  } else {
    gtk_container_add(GTK_CONTAINER(v->ventana), GTK_WIDGET(v->vista));
  }
  g_object_unref(v->vista);  // the window holds it now
  g_signal_connect(v->ventana, "delete-event", G_CALLBACK(al_cerrar), v.get());
  g_signal_connect(v->ventana, "destroy", G_CALLBACK(al_destruir), v.get());
  g_signal_connect(v->ventana, "configure-event", G_CALLBACK(al_configurar), v.get());
  g_signal_connect(v->ventana, "focus-in-event", G_CALLBACK(al_foco), v.get());
  g_signal_connect(v->ventana, "focus-out-event", G_CALLBACK(al_foco), v.get());
  if (!cargando) webkit_web_view_load_uri(v->vista, url_de_pagina(o.pagina).c_str());
  if (o.visible_al_crear) {
    gtk_widget_show_all(v->ventana);
  } else {
    gtk_widget_show(GTK_WIDGET(v->vista));
    gtk_widget_realize(v->ventana);
  }
  esc().ventanas[o.etiqueta] = std::move(v);
}

void mostrar_sin_foco(const std::string& etiqueta) {
  vigilar_el_hilo("mostrar_sin_foco");
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  gtk_widget_show_all(it->second->ventana);
  // Window managers forget the stacking and taskbar hints across unmaps.
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
}

void ocultar_ventana(const std::string& etiqueta) {
  vigilar_el_hilo("ocultar_ventana");
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  // A floating window hidden before its page loaded is not shown when it does.
  g_object_set_data(G_OBJECT(it->second->ventana), "nuvaro-mostrar-al-cargar", nullptr);
  gtk_widget_hide(it->second->ventana);
}

bool ventana_visible(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  return it != esc().ventanas.end() && gtk_widget_get_visible(it->second->ventana);
}

std::optional<std::pair<int, int>> posicion_de_ventana(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end() || !gtk_widget_get_visible(it->second->ventana)) return std::nullopt;
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  if (superficie::es_capa(w)) return superficie::posicion(w);
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  return std::make_pair(x, y);
}

void mover_ventana(const std::string& etiqueta, int x, int y) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  if (superficie::es_capa(w))
    superficie::mover(w, x, y);
  else
    gtk_window_move(w, x, y);
}

void cambiar_tamano(const std::string& etiqueta, int ancho, int alto) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  // A window that is not resizable keeps the size it was first given, so a
  // floating one whose page sets its size is resizable by us (it has no
  // frame the person could drag), and exactly as large as its view asks.
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  gtk_window_set_resizable(w, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(it->second->vista), ancho, alto);
  gtk_window_resize(w, ancho, alto);
}

void arrastrar_ventana(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GtkWidget* w = it->second->ventana;
  // A layer surface stays where it is anchored: the compositor moves none.
  if (superficie::es_capa(GTK_WINDOW(w))) return;
  GdkDisplay* d = gtk_widget_get_display(w);
  GdkSeat* asiento = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* puntero = asiento ? gdk_seat_get_pointer(asiento) : nullptr;
  if (!puntero) return;
  // A press already let go would leave a move waiting for the next click.
  GdkModifierType botones{};
  GdkWindow* raiz = gdk_screen_get_root_window(gtk_widget_get_screen(w));
  gdk_window_get_device_position(raiz, puntero, nullptr, nullptr, &botones);
  if (!(botones & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(puntero, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, GDK_CURRENT_TIME);
}

void colocar_arriba_a_la_derecha(const std::string& etiqueta, const std::string& referencia, int margen) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  GdkMonitor* mon = nullptr;
  if (auto r = esc().ventanas.find(referencia); r != esc().ventanas.end()) {
    if (GdkWindow* gw = gtk_widget_get_window(r->second->ventana)) mon = gdk_display_get_monitor_at_window(d, gw);
  }
  if (!mon) mon = gdk_display_get_primary_monitor(d);
  if (!mon && gdk_display_get_n_monitors(d) > 0) mon = gdk_display_get_monitor(d, 0);
  if (!mon) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(mon, &area);
  int ancho = 0, alto = 0;
  gtk_window_get_size(GTK_WINDOW(it->second->ventana), &ancho, &alto);
  // GTK places windows in logical points: the inset grows with the scale
  // factor in physical pixels by itself.
  mover_ventana(etiqueta, area.x + area.width - ancho - margen, area.y + margen);
}

void navegar(const std::string& etiqueta, const std::string& pagina) {
  vigilar_el_hilo("navegar");
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  webkit_web_view_load_uri(it->second->vista, url_de_pagina(pagina).c_str());
}

bool muestra_la_pagina(const std::string& etiqueta, const std::string& pagina) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return false;
  const char* uri = webkit_web_view_get_uri(it->second->vista);
  return uri && url_de_pagina(pagina) == uri;
}

std::vector<Monitor> monitores() {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  GdkMonitor* primario = gdk_display_get_primary_monitor(d);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle r{}, a{};
    gdk_monitor_get_geometry(m, &r);
    gdk_monitor_get_workarea(m, &a);
    Monitor uno{r.x, r.y, r.width, r.height, a.x, a.y, a.width, a.height};
    if (m == primario) out.insert(out.begin(), uno);
    else out.push_back(uno);
  }
  return out;
}

namespace {
Ventana* la_enfocada() {
  for (auto& [etiqueta, v] : esc().ventanas)
    if (v->ventana && gtk_window_is_active(GTK_WINDOW(v->ventana))) return v.get();
  return nullptr;
}
}  // namespace

bool minimizar_la_enfocada() {
  Ventana* v = la_enfocada();
  if (!v) return false;
  gtk_window_iconify(GTK_WINDOW(v->ventana));
  return true;
}

bool editar_en_la_enfocada(const std::string& orden) {
  Ventana* v = la_enfocada();
  if (!v || !v->vista) return false;
  webkit_web_view_execute_editing_command(v->vista, orden.c_str());
  return true;
}

void cerrar_la_enfocada() {
  if (Ventana* v = la_enfocada()) gtk_window_close(GTK_WINDOW(v->ventana));
}

void zoom_de_la_enfocada() {
  Ventana* v = la_enfocada();
  if (!v) return;
  GtkWindow* w = GTK_WINDOW(v->ventana);
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
}

bool tiene_el_foco(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  return it != esc().ventanas.end() && gtk_window_is_active(GTK_WINDOW(it->second->ventana));
}

}  // namespace plataforma

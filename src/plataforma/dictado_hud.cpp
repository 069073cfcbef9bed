// The hold-to-talk window "hud": a small floating panel in the bottom-right
// corner of the monitor under the pointer, above every window, never taking
// the focus (the text goes to the application being typed into). Built on
// first use, then only shown, moved and hidden.
#include <gtk/gtk.h>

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

// The bottom-right corner of the pointer's monitor, MARGEN points from its
// edges.
void colocar(GtkWidget* w) {
  auto r = monitor_del_puntero(w);
  if (!r) return;
  int ancho = ANCHO, alto = ALTO;
  gtk_window_get_size(GTK_WINDOW(w), &ancho, &alto);
  gtk_window_move(GTK_WINDOW(w), r->x + r->ancho - ancho - MARGEN, r->y + r->alto - alto - MARGEN);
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
  GtkWidget* w = hay_ventana(ETIQUETA) ? ventana_por_titulo(TITULO) : nullptr;
  if (!w) {
    registro::escribir("[hud] no se pudo crear la ventana: la ventana no existe tras crearla");
    return false;
  }
  preparar_vista_flotante(w, reenviar_el_ultimo, estados);
  return true;
}

}  // namespace

void mostrar_hud(Estados& estados) {
  en_hilo_principal([&estados] {
    if (!hay_ventana(ETIQUETA) && !crear(estados)) return;
    if (GtkWidget* w = ventana_por_titulo(TITULO)) colocar(w);
    mostrar_sin_foco(ETIQUETA);
  });
}

}  // namespace plataforma

// The hold-to-talk window "hud": a small floating panel in the bottom-right
// corner of the monitor under the pointer, above every window, never taking
// the focus (the text goes to the application being typed into). Built on
// first use, then only shown, moved and hidden. The window is as large as the
// panel its page draws (the page tells its size as it changes): nothing
// around the panel covers what lies below, and without a compositor, where
// the window cannot be transparent, only the panel is painted.
#include "base/textos.hpp"
#include "dictado/hud.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/escritorio.hpp"

namespace plataforma {

namespace {

constexpr const char* ETIQUETA = "hud";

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

const Flotante HUD{.etiqueta = ETIQUETA, .titulo = "Dictar con una tecla", .pagina = "hud.html", .ancho = 520,
                   .alto = 220, .lugar = abajo_a_la_derecha, .al_cargar = reenviar_el_ultimo,
                   .sin_ventana = "[hud] no se pudo crear la ventana", .opaca_sin_compositor = true};

}  // namespace

void mostrar_hud(Estados& estados) {
  mostrar_flotante(HUD, estados);
  // Built with the Spanish title; it speaks the interface language.
  en_hilo_principal([] { titular_ventana(ETIQUETA, textos::de("ventana.hud")); });
}

void ajustar_hud(int ancho, int alto) { ajustar_flotante(HUD, ancho, alto); }

}  // namespace plataforma

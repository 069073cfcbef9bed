/*
 * Connects the recording pill's logic to a real window. instalar_pildora hands over three
 * callbacks, and each one posts its work to the main thread. The show-or-hide decision comes from
 * pildora::debe_verse, and aplicar_en_hilo_principal carries it out, creating the window when it
 * is first needed. The last hidden position is kept in memory between calls.
 */
#include "plataforma/pildora.hpp"

#include <optional>
#include <utility>

#include "grabacion/pildora.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/ventanas.hpp"
#include "base/registro.hpp"
#include "base/textos.hpp"

namespace plataforma {

namespace {

constexpr const char* ETIQUETA = "pildora";
constexpr int MARGEN = 12;

// Where the pill was when it was last hidden: a pill the person dragged
// comes back there, not where the desktop would put it again.
std::optional<std::pair<int, int>> lugar;

void aplicar_en_hilo_principal(bool mostrar) {
  if (!mostrar) {
    if (auto p = posicion_de_ventana(ETIQUETA)) lugar = p;
    ocultar_ventana(ETIQUETA);
    return;
  }
  if (hay_ventana(ETIQUETA)) {
    // Moves only a pill that is still hidden: repeated requests to show a visible one must not
    // pull it back from where it was dragged.
    if (lugar && !ventana_visible(ETIQUETA)) mover_ventana(ETIQUETA, lugar->first, lugar->second);
    mostrar_sin_foco(ETIQUETA);
    return;
  }
  OpcionesDeVentana o;
  o.etiqueta = ETIQUETA;
  o.pagina = "pildora.html";
  o.titulo = textos::de("ventana.pildora");
  o.ancho = 196;
  o.alto = 44;
  o.flotante = true;
  o.visible_al_crear = false;
  abrir_ventana(o);
  if (!hay_ventana(ETIQUETA)) {
    registro::escribir("[pildora] no se pudo crear la ventana: la ventana no existe tras crearla");
    return;
  }
  colocar_arriba_a_la_derecha(ETIQUETA, "main", MARGEN);
  mostrar_sin_foco(ETIQUETA);
}

}  // namespace

void instalar_pildora(Estados&) {
  pildora::Ventana v;
  v.aplicar = [](pildora::Entrada e) {
    en_hilo_principal([e]() mutable {
      // Read here on the main thread, so the decision uses the main window's state when the task
      // runs, not when it was queued.
      e.principal_visible = ventana_visible("main");
      aplicar_en_hilo_principal(pildora::debe_verse(e));
    });
  };
  v.abrir_principal = [] { en_hilo_principal([] { focus_window(""); }); };
  v.arrastrar = [] { en_hilo_principal([] { arrastrar_ventana(ETIQUETA); }); };
  pildora::instalar(std::move(v));
}

}  // namespace plataforma

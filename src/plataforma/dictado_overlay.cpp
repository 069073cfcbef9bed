// The dictation overlay: a small pill above every window, at the bottom of
// the monitor the pointer is on. It never takes the focus (the text must go
// to the application being typed into) and lets clicks through. Without a
// compositor a transparent window shows black, so the page then paints an
// opaque pill that fills the window.
#include "plataforma/dictado.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "plataforma/atajo_de_gnome.hpp"
#include "plataforma/portal.hpp"
#include "plataforma/wayland.hpp"

#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "base/textos.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "dictado/dictar.hpp"
#include "dictado/overlay.hpp"
#include "plataforma/escritorio.hpp"

namespace plataforma {

namespace {

constexpr const char* ETIQUETA = "dictation";
// The setting that keeps the RemoteDesktop portal's restore token.
constexpr const char* FICHA_DEL_TECLADO = "remoteDesktopRestoreToken";

void reenviar_el_ultimo(Estados* estados) {
  auto u = estados->buscar<dictado::UltimoAvisoDelOverlay>();
  if (!u) return;
  if (auto par = u->ver()) emitir(par->first, par->second, std::string(ETIQUETA));
}

// Clicks pass through the pill; without a compositor it paints itself opaque.
// As large as the pill at most: 560 points wide, tall enough for the words
// it keeps with their buttons.
const Flotante OVERLAY{.etiqueta = ETIQUETA, .titulo = "Dictando", .pagina = "dictation.html", .ancho = 560,
                       .alto = 240, .lugar = abajo_al_centro, .al_cargar = reenviar_el_ultimo,
                       .sin_ventana = "[dictado] no se pudo crear el overlay", .dejar_pasar_el_raton = true,
                       .opaca_sin_compositor = true};

}  // namespace

std::string escritorio_actual(const char* xdg_current_desktop) {
  if (gnome::es_gnome(xdg_current_desktop)) return "gnome";
  std::string_view l = xdg_current_desktop ? xdg_current_desktop : "";
  std::string primero(l.substr(0, l.find(':')));
  for (char& c : primero) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return primero;
}

void mostrar_overlay(Estados& estados) {
  mostrar_flotante(OVERLAY, estados);
  // Built with the Spanish title; it speaks the interface language.
  en_hilo_principal([] { titular_ventana(ETIQUETA, textos::de("ventana.dictado")); });
}

void ocultar_overlay() {
  en_hilo_principal([] { ocultar_ventana(ETIQUETA); });
}

void instalar_dictado(Estados& estados, std::function<bool()> accesibilidad) {
  auto e = estados.buscar<dictado::Enganches>();
  if (!e) e = estados.crear<dictado::Enganches>();
  e->accesibilidad = std::move(accesibilidad);
  if (wayland::en_wayland()) {
    // A Wayland session: the compositor's clipboard, and the paste keystroke
    // through its keyboard protocol (wlroots compositors) or, where it has
    // none, the desktop's RemoteDesktop portal (GNOME, KDE), whose restore
    // token is kept in the library's settings. The shortcut and the held
    // key come from the desktop's GlobalShortcuts portal where it has one
    // and knows the app by its id; elsewhere from the desktop's own key
    // bindings (dictado_orden.cpp), even where XWayland would let an X11
    // grab hear the X11 windows alone.
    const portal::Ficha ficha{
        .leer = [&estados]() -> std::optional<std::string> {
          auto db = estados.buscar<db::Db>();
          if (!db) return std::nullopt;
          auto g = db->conn();
          return db::get_setting(g, FICHA_DEL_TECLADO);
        },
        .guardar =
            [&estados](const std::string& token) {
              if (auto db = estados.buscar<db::Db>()) {
                auto g = db->conn();
                if (auto r = db::set_setting(g, FICHA_DEL_TECLADO, token); !r)
                  registro::escribir("[dictado] no se guardó el permiso del teclado del escritorio: " + r.error());
              }
            },
    };
    if (!wayland::hay_portapapeles()) {
      // GNOME's compositor gives no clipboard to a window without the
      // focus: no keystroke can paste, nor is the desktop asked to press
      // one; the text stays in the dictation's window, to be copied there.
      e->camino_del_pegado = "ventana";
      e->sin_copia = dictado::SIN_PORTAPAPELES_DE_FONDO;
    } else if (wayland::hay_teclado()) {
      e->insertar = [](const std::string& texto, bool terminal) {
        return insertar_wayland(texto, terminal, [terminal] { return wayland::pulsar_ctrl_v(terminal); });
      };
      e->camino_del_pegado = "teclado";
    } else {
      e->insertar = [ficha](const std::string& texto, bool terminal) {
        return insertar_wayland(texto, terminal, [&ficha, terminal] { return portal::pulsar_ctrl_v(ficha, terminal); });
      };
      e->camino_del_pegado = portal::version_de_teclado_remoto() ? "portal" : "ninguno";
      e->pegado_por_portal = [] {
        return std::make_pair(portal::teclado_remoto_concedido(), portal::rechazo_del_teclado_remoto());
      };
    }
    e->copiar_oculto = copiar_oculto_wayland;
    e->sin_escritura = dictado::SIN_ESCRITURA_EN_WAYLAND;
    e->portal_de_atajos = portal::version_de_atajos() > 0;
    if (portal::version_de_atajos() && portal::darse_a_conocer() != portal::Identidad::ninguna) {
      e->registrar_atajo = registrar_atajo_portal;
      e->quitar_atajo = quitar_atajo_portal;
      e->atajo_registrado = atajo_registrado_portal;
      e->escuchar_tecla = escuchar_tecla_portal;
      e->ofrece_atajo_del_escritorio = [] { return false; };
      e->camino_del_atajo = "portal";
    } else {
      e->registrar_atajo = [](const dictation::Atajo&, std::function<void(bool)>) -> Hecho {
        return error(dictado::SIN_ATAJO_EN_WAYLAND);
      };
      e->quitar_atajo = [] {};
      e->atajo_registrado = [](const dictation::Atajo&) { return false; };
      e->escuchar_tecla = [](unsigned, std::function<void(bool)>) -> Resultado<std::shared_ptr<dictado::Escucha>> {
        return error(dictado::SIN_TECLA_EN_WAYLAND);
      };
      e->camino_del_atajo = "orden";
      // GNOME keeps its custom shortcuts in GSettings, where Ajustes can make
      // the one that runs «mirtavolens --dictar».
      e->ofrece_atajo_del_escritorio = [] { return gnome::es_gnome(std::getenv("XDG_CURRENT_DESKTOP")); };
    }
    e->crear_atajo_del_escritorio = [](const std::string& acelerador) { return gnome::crear_atajo(acelerador); };
    e->atajo_del_escritorio = [] { return gnome::atajo_creado(); };
  } else {
    e->insertar = [](const std::string& texto, bool terminal) { return insertar(texto, terminal); };
    e->copiar_oculto = copiar_oculto;
    e->registrar_atajo = registrar_atajo_x11;
    e->quitar_atajo = quitar_atajo_x11;
    e->atajo_registrado = atajo_registrado_x11;
    e->escuchar_tecla = escuchar_tecla_x11;
  }
  e->escritorio = escritorio_actual(std::getenv("XDG_CURRENT_DESKTOP"));
  e->mostrar_overlay = [&estados] { mostrar_overlay(estados); };
  e->ocultar_overlay = ocultar_overlay;
  e->overlay_con_clics = [] { en_hilo_principal([] { aceptar_clics(OVERLAY); }); };
  e->ajustar_overlay = [](int ancho, int alto) { ajustar_flotante(OVERLAY, ancho, alto); };
  e->ocultar_hud = [] { en_hilo_principal([] { ocultar_ventana("hud"); }); };
  e->precargar_en_segundo_plano = [&estados] {
    tareas::bloqueantes().lanzar([&estados] { (void)dictado::precargar(estados); });
  };
  e->mostrar_hud = [&estados] { mostrar_hud(estados); };
  e->ajustar_hud = ajustar_hud;
}

}  // namespace plataforma

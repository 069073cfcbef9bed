// Dictation's desktop side on X11: the clipboard and the paste keystroke,
// the focused-text check, the shortcut grab, the held key, and the overlay
// window. `instalar_dictado` fills dictado::Enganches with them.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/atajo.hpp"
#include "dictado/enganches.hpp"
#include "plataforma/campo_enfocado.hpp"
#include "plataforma/escritorio.hpp"

namespace plataforma {

// dictado_insertar.cpp
// `frente`, when given, gets the process of the application in front (0
// when the accessibility bus shows none).
sondeo::Campo hay_donde_escribir(int* frente = nullptr);
// Where a paste goes: a terminal (`terminal`, known by its class or app id)
// takes it, anything else is asked with hay_donde_escribir(); `frente` as
// there (a terminal is asked only for it).
sondeo::Campo donde_se_pega(bool terminal, int* frente = nullptr);
// `mayusculas`: Ctrl+Shift+V, a terminal's paste.
Hecho pulsar_ctrl_v(bool mayusculas = false);
bool poner_texto_en_el_portapapeles(const std::string& texto);
bool copiar_oculto(const std::string& texto);
// A concealed copy cleared after `espera`, unless the clipboard changed
// meanwhile; fails with "no se pudo escribir en el portapapeles".
Hecho copiar_y_vaciar_tras(const std::string& texto, std::chrono::milliseconds espera);
Resultado<dictado::Pegado> insertar(const std::string& texto, bool terminal);
// What a paste shares on either display: how long it waits for the
// application in front to read the text, what it logs when nothing did, and
// the pause before the earlier clipboard comes back.
std::chrono::milliseconds espera_del_pegado(sondeo::Campo campo);
void anotar_que_nadie_leyo(sondeo::Campo campo);
inline constexpr auto ANTES_DE_RESTAURAR = std::chrono::milliseconds(180);

// dictado_insertar_wayland.cpp: the same on a Wayland compositor that has
// the clipboard protocol (plataforma/wayland.hpp); `pulsar` sends the paste
// keystroke (the compositor's keyboard, or the desktop's portal).
Resultado<dictado::Pegado> insertar_wayland(const std::string& texto, bool terminal,
                                            const std::function<Hecho()>& pulsar);
bool copiar_oculto_wayland(const std::string& texto);

// dictado_teclas.cpp
// What a held key that could not be armed says (fn, which the keyboard's
// firmware keeps to itself, or a listener that did not start).
inline constexpr const char* TECLA_SIN_ACTIVAR =
    "No se pudo activar la tecla del dictado: apaga y vuelve a encender «Dictar con una tecla» en Ajustes y, si se "
    "repite, cierra y vuelve a abrir Nuvaro";
Hecho registrar_atajo_x11(const dictation::Atajo& atajo, std::function<void(bool pulsado)> al_pulsar);
void quitar_atajo_x11();
bool atajo_registrado_x11(const dictation::Atajo& atajo);
Resultado<std::shared_ptr<dictado::Escucha>> escuchar_tecla_x11(unsigned indice,
                                                               std::function<void(bool abajo)> al_cambiar);

// dictado_atajo_portal.cpp: the shortcut and the held key through the
// desktop's GlobalShortcuts portal (plataforma/portal.hpp).
Hecho registrar_atajo_portal(const dictation::Atajo& atajo, std::function<void(bool pulsado)> al_pulsar);
void quitar_atajo_portal();
bool atajo_registrado_portal(const dictation::Atajo& atajo);
Resultado<std::shared_ptr<dictado::Escucha>> escuchar_tecla_portal(unsigned indice,
                                                                  std::function<void(bool abajo)> al_cambiar);

// dictado_overlay.cpp
void mostrar_overlay(Estados& estados);
void ocultar_overlay();

// dictado_flotante.cpp: the floating dictation windows (the overlay's pill,
// the hold-to-talk panel).
struct Punto {
  int x, y;
};
// The window is as large as what its page shows (the page tells its size,
// ajustar_flotante): `ancho` × `alto` is its size when built and the most it
// grows to.
struct Flotante {
  const char* etiqueta;
  const char* titulo;
  const char* pagina;
  int ancho;
  int alto;
  // The window's top-left corner from the frame of the monitor under the
  // pointer (desktop coordinates: its origin counts) and the window's size.
  Punto (*lugar)(const Monitor& monitor, int ancho, int alto);
  // Each time the window's page has finished loading (GTK thread).
  void (*al_cargar)(Estados*);
  // The log line's start when the window cannot be built.
  const char* sin_ventana;
  // Clicks go through it to what lies below.
  bool dejar_pasar_el_raton = false;
  // Without a compositor its page is asked to paint itself opaque ("opaco=1").
  bool opaca_sin_compositor = false;
};
// Centred, 120 points above the monitor's bottom edge.
Punto abajo_al_centro(const Monitor& monitor, int ancho, int alto);
// In the bottom-right corner, 24 points from both edges.
Punto abajo_a_la_derecha(const Monitor& monitor, int ancho, int alto);
// Builds the window hidden the first time, then places it and shows it
// without the focus (on the GTK thread; `f` must outlive the call).
void mostrar_flotante(const Flotante& f, Estados& estados);
// Makes the window the size its page drew (at most its own size), placed
// again by its rule (on the GTK thread; `f` must outlive the call).
void ajustar_flotante(const Flotante& f, int ancho, int alto);
// A window that lets clicks through takes them until it is shown again (GTK
// thread).
void aceptar_clics(const Flotante& f);

// dictado_hud.cpp
void mostrar_hud(Estados& estados);
void ajustar_hud(int ancho, int alto);

// dictado_orden.cpp: `mirtavolens --dictar` (and `--dictar-pulsar` /
// `--dictar-soltar` for the held key), forwarded to the running app as the
// application's actions of those names. `instalar_ordenes_de_dictado` adds
// the actions; `enviar_orden_de_dictado` answers a start with one of those
// options (the exit code) after handing it to the running app, or nothing.
void instalar_ordenes_de_dictado(GApplication* app, Estados& estados);
std::optional<int> enviar_orden_de_dictado(GApplication* app, int argc, char** argv);

// "gnome", "kde" or the first desktop XDG_CURRENT_DESKTOP names, lower case.
std::string escritorio_actual(const char* xdg_current_desktop);

// Fills the hooks; call once at start-up, before the shortcut is registered.
void instalar_dictado(Estados& estados, std::function<bool()> accesibilidad);

}  // namespace plataforma

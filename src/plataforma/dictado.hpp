// Dictation's desktop side on X11: the clipboard and the paste keystroke,
// the focused-text check, the shortcut grab, the held key, and the overlay
// window. `instalar_dictado` fills dictado::Enganches with them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/atajo.hpp"
#include "dictado/enganches.hpp"
#include "plataforma/escritorio.hpp"

struct _GtkWidget;

namespace plataforma {

// dictado_insertar.cpp
bool hay_donde_escribir();
Hecho pulsar_ctrl_v();
bool poner_texto_en_el_portapapeles(const std::string& texto);
bool copiar_oculto(const std::string& texto);
Resultado<dictado::Pegado> insertar(const std::string& texto);

// dictado_teclas.cpp
Hecho registrar_atajo_x11(const dictation::Atajo& atajo, std::function<void(bool pulsado)> al_pulsar);
void quitar_atajo_x11();
bool atajo_registrado_x11(const dictation::Atajo& atajo);
Resultado<std::shared_ptr<dictado::Escucha>> escuchar_tecla_x11(unsigned indice,
                                                               std::function<void(bool abajo)> al_cambiar);

// dictado_overlay.cpp
void mostrar_overlay(Estados& estados);
void ocultar_overlay();
// Shared by the floating dictation windows (GTK thread): the toplevel with
// this title; the frame of the monitor under the pointer (else the window's
// own, else the primary one); drawing without a composited surface and
// calling `al_cargar` each time the window's page has finished loading.
_GtkWidget* ventana_por_titulo(const char* titulo);
std::optional<Monitor> monitor_del_puntero(_GtkWidget* ventana);
void preparar_vista_flotante(_GtkWidget* ventana, void (*al_cargar)(Estados*), Estados& estados);

// dictado_hud.cpp
void mostrar_hud(Estados& estados);

// Fills the hooks; call once at start-up, before the shortcut is registered.
void instalar_dictado(Estados& estados, std::function<bool()> accesibilidad);

}  // namespace plataforma

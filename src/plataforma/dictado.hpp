// Dictation's desktop side on X11: the clipboard and the paste keystroke,
// the focused-text check, the shortcut grab, the held key, and the overlay
// window. `instalar_dictado` fills dictado::Enganches with them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "dictado/atajo.hpp"
#include "dictado/enganches.hpp"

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

// dictado_hud.cpp
void mostrar_hud(Estados& estados);

// Fills the hooks; call once at start-up, before the shortcut is registered.
void instalar_dictado(Estados& estados, std::function<bool()> accesibilidad);

}  // namespace plataforma

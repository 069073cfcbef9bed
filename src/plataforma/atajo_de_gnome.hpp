// GNOME's own keyboard shortcut for dictating, made from Ajustes: in a
// Wayland session GNOME (before its global-shortcuts portal) and sway let no
// application hear a combination, so the desktop runs «mirtavolens
// --dictar» instead. On GNOME that is one of its custom keybindings, kept
// in GSettings (the relocatable schema of the media-keys plugin, one path
// per shortcut, listed in that plugin's "custom-keybindings").
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "base/resultado.hpp"

namespace plataforma::gnome {

inline constexpr const char* ORDEN_DE_DICTAR = "mirtavolens --dictar";
inline constexpr const char* NOMBRE_DEL_ATAJO = "Dictar con Nuvaro";

// Whether XDG_CURRENT_DESKTOP (a colon-separated list) names GNOME.
bool es_gnome(const char* escritorio_actual);

// Creates GNOME's custom shortcut that runs «mirtavolens --dictar» on the
// accelerator given (GNOME's form, "<Control><Shift>space"), or updates the
// one that already runs it; never a second one. `backend` is GSettings'
// default (dconf) unless given. The error is the user's sentence.
Hecho crear_atajo(const std::string& acelerador, GSettingsBackend* backend = nullptr);

// The accelerator of GNOME's custom shortcut that runs «mirtavolens
// --dictar» (GNOME's form), whoever made it; none when GNOME has no such
// shortcut or its keyboard settings are not installed.
std::optional<std::string> atajo_creado(GSettingsBackend* backend = nullptr);

}  // namespace plataforma::gnome

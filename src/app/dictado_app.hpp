// Dictation's links to the settings: registering the shortcut, asking whether
// it is registered, and cancelling a running dictation when dictation is
// switched off.
#pragma once

#include "base/estado.hpp"

namespace dictado_app {
// Fills the dictation hooks of ajustes::Ganchos (registered before).
void enlazar(Estados& estados);
}  // namespace dictado_app

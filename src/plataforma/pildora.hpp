// The recording pill's window: created hidden on first need, placed at the
// top-right corner of the work area, then only shown and hidden.
#pragma once

#include "base/estado.hpp"

namespace plataforma {
void instalar_pildora(Estados& estados);
}  // namespace plataforma

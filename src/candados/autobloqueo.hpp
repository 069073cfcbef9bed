// When open locks close by themselves: setting "cierreDeCandados".
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "base/resultado.hpp"

namespace autobloqueo {

enum class Cierre { Nunca, Inactividad, Dormir };

std::string_view nombre(Cierre c);

// "nunca" and "inactividad" read as such (exactly); anything else, or a
// missing setting, is Dormir. The caller holds Db's lock.
Cierre vigente(sqlite3* c);

// Stores exactly "dormir", "nunca" or "inactividad"; anything else is refused.
Hecho guardar(sqlite3* c, std::string_view valor);

}  // namespace autobloqueo

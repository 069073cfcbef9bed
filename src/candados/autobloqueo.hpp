// When open locks close by themselves: the setting "cierreDeCandados", the
// inactivity watcher, and what closes when the computer goes to sleep.
//
// The watcher wakes every 30 seconds; in mode "inactividad" it closes every
// door once the data key has gone 15 minutes without use on the uptime clock
// (`std::chrono::steady_clock`, which stands still while the machine sleeps).
// One tick is `una_vuelta`, which takes the clock reading as an argument so
// the tests can move time by hand.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/resultado.hpp"

class Estados;

namespace autobloqueo {

enum class Cierre { Nunca, Inactividad, Dormir };

std::string_view nombre(Cierre c);

// "nunca" and "inactividad" read as such (exactly); anything else, or a
// missing setting, is Dormir. The caller holds Db's lock.
Cierre vigente(sqlite3* c);

// Stores exactly "dormir", "nunca" or "inactividad"; anything else is refused.
Hecho guardar(sqlite3* c, std::string_view valor);

inline constexpr std::chrono::seconds TICK{30};
inline constexpr std::chrono::seconds UMBRAL{900};
inline constexpr int MINUTOS_DEL_UMBRAL = 15;

// What one tick did.
enum class Vuelta {
  nada,        // not in mode inactividad, or not idle long enough
  refresco,    // locked content is busy: the key's last use moved to now
  en_silencio, // idle, but nothing was open
  cerrado,     // doors closed (and, outside an encrypted library, the key
               // forgotten), announced
};

// Whether locked content is busy now: the recording in progress belongs to
// a locked meeting or folder, or a locked meeting's transcription runs or is
// next for its meeting. Errors count as not busy. The caller holds Db.
bool candados_ocupados(sqlite3* c, std::optional<std::int64_t> grabando);

// One tick of the watcher at the uptime instant `ahora`.
Vuelta una_vuelta(Estados& estados, std::chrono::steady_clock::time_point ahora,
                  std::chrono::seconds umbral = UMBRAL);

// Starts the watcher thread (once); it lives as long as the process.
void vigilar_inactividad(Estados& estados);

// The computer is about to sleep: unless the mode is "nunca", closes every
// door and forgets the key (an encrypted library keeps it while work runs,
// and otherwise goes back to its locked placeholder). True when anything was
// closed or forgotten, which is then logged and announced.
bool cerrar_al_dormir(Estados& estados);

}  // namespace autobloqueo

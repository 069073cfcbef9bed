/*
 * Installs the lock subsystem first, then fills two of its links; the recording one answers the
 * current session's meeting id, or nothing without a session.
 */
#include "app/candados_app.hpp"

#include "candados/cerradura.hpp"
#include "grabacion/sesion.hpp"

namespace candados_app {

void enlazar(Estados& estados) {
  candado::instalar(estados);
  candado::enlaces_de(estados).continuando_en = [](Estados& s) { return continuando_en(s); };
  candado::enlaces_de(estados).grabando_en = [](Estados& s) -> std::optional<std::int64_t> {
    auto g = s.obtener<Sessions>().bloquear();
    if (!g) return std::nullopt;
    return g->meeting_id;
  };
}

}  // namespace candados_app

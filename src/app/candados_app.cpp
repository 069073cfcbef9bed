#include "app/candados_app.hpp"

#include "candados/cerradura.hpp"
#include "cifrado/cifrado.hpp"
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
  // After an unlock, once cut recordings are back: seal what older locks
  // left in plain text, before the leftover audio is encrypted.
  auto& e = cifrado::enlaces_de(estados);
  e.retomar_grabaciones = [antes = e.retomar_grabaciones](Estados& s) {
    antes(s);
    candado::cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(s);
  };
}

}  // namespace candados_app

// The lock subsystem as the rest of the app reaches it: the one
// implementation of `candado::Candados` over the key in memory
// (`cifrado::Cifrado`) and the open doors (`puerta::Puertas`), the pending
// locks of meetings inside locked folders, and the sweep that seals what
// older locks left in plain text.
//
//   candado::instalar(estados);                     // at start-up
//   candado::de(estados).llaves_si_esta_abierta(c, id);
//   candado::volver_a_intentar_el_candado(estados, id);   // after the queue
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/candado.hpp"
#include "candados/sellado.hpp"
#include "cifrado/secreto.hpp"

class Estados;

namespace puerta {
class Puertas;
}

namespace candado {

// What the layers above answer for this one; registered by the app.
struct Enlaces {
  // The meeting the running recording continues, if any.
  std::function<std::optional<std::int64_t>(Estados&)> continuando_en = [](Estados&) {
    return std::optional<std::int64_t>();
  };
  // The meeting row of the recording in progress, if any.
  std::function<std::optional<std::int64_t>(Estados&)> grabando_en = [](Estados&) {
    return std::optional<std::int64_t>();
  };
};
Enlaces& enlaces_de(Estados& estados);
puerta::Puertas& puertas_de(Estados& estados);
// The snapshot of what runs now (take it before locking `Db`).
EnUso en_uso(Estados& estados);

// Registers the doors and the implementation (idempotent).
void instalar(Estados& estados);

// The data key for putting a lock, or the user's refusal (already humanized).
Resultado<vault::Secreto> clave_confirmada_en_memoria(Estados& estados);

// A locked meeting counts as open: the data key is in memory and either its
// locked folder's door is open or, outside one, it was opened this run.
struct LlavesDeGrabacion {
  vault::Secreto datos;
  std::optional<vault::Secreto> carpeta;
  std::optional<vault::Vista> vista_de_carpeta() const {
    return carpeta ? std::optional<vault::Vista>(carpeta->bytes()) : std::nullopt;
  }
};
std::optional<LlavesDeGrabacion> llaves_si_esta_abierta(Estados& estados, sqlite3* c, std::int64_t meeting_id);
// What background work needs: the data key in memory and, inside a locked
// folder, that folder's key while its door is open; never whether the
// meeting itself was opened.
std::optional<LlavesDeGrabacion> llaves_de_la_grabacion(Estados& estados, sqlite3* c, std::int64_t meeting_id);

// Pending locks of meetings inside a locked folder.
enum class Pendiente { nada, puesto, sin_poner };
struct Intento {
  Pendiente que = Pendiente::nada;
  std::string motivo;
};
Intento candado_pendiente(sqlite3* c, puerta::Puertas& puertas, vault::Vista clave, std::int64_t meeting_id,
                          const EnUso& en_uso);
void anotar_candado_pendiente(std::int64_t meeting_id, const Intento& i);
// The whole retry; `sin_mirar_la_cola` is the queue's own call after it
// finished the meeting (the gate still refuses while jobs remain).
void volver_a_intentar_el_candado(Estados& estados, std::int64_t meeting_id, bool sin_mirar_la_cola = false);

// The sweep.
struct Barrido {
  std::vector<std::string> fallos;
  unsigned cerrados = 0;
  void anotar(std::string item, const Resultado<bool>& r);
};
Resultado<std::vector<std::int64_t>> ids_donde(sqlite3* c, std::string_view tabla, std::string_view condicion);
bool sigue_asi(sqlite3* c, std::string_view tabla, std::string_view condicion, std::int64_t id);
Barrido cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(Estados& estados);

}  // namespace candado

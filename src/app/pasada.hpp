// The retention pass over the whole application: which meetings it must leave
// alone, one pass, the daily watcher thread and the two settings commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "base/resultado.hpp"
#include "app/conservacion.hpp"
#include "base/estado.hpp"

namespace lib {
class Despachador;
}

namespace conservacion {

// Where a pass finds the audio folder and the time. Registered only when the
// defaults must be replaced (tests); otherwise notes_dir and the system clock.
struct Entorno {
  std::function<Resultado<std::filesystem::path>()> notas;
  std::function<std::int64_t()> reloj;
};

// The meeting being recorded (once it has its row) plus every meeting whose
// files are in flight, that has queue work pending or is being re-transcribed.
std::set<std::int64_t> grabaciones_que_no_se_tocan(Estados& estados);

// One pass: leftovers of earlier passes, then the meetings that are due.
// Zero counts while the library is locked.
Resultado<Cuentas> limpiar_audio_vencido(Estados& estados);

// Whether the watcher runs a pass now, given the time of its last one.
bool toca_pasada(std::optional<std::int64_t> ultima, std::int64_t ahora);

struct Ritmo {
  std::chrono::seconds periodo{3600};
  // Waits between checks; answering false ends the watch (only tests do).
  std::function<bool(std::chrono::seconds)> dormir;
};

// The watcher thread's body: checks every period, runs at most one pass a
// day; never ends unless `ritmo.dormir` says so.
void vigilar_la_conservacion(Estados& estados, Ritmo ritmo = {});

// "conservacion_previa" and "guardar_conservacion".
void registrar_comandos_de_conservacion(lib::Despachador& despachador);

}  // namespace conservacion

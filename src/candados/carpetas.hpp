// The folder lock commands: `lock_folder` gives a folder a key of its own and
// locks its meetings, `remove_folder_lock` takes it all off again, and
// `open_folder` opens the folder's door for the rest of the run. After a door
// opens, a background step locks the folder's meetings that were still
// waiting for their lock.
#pragma once

#include <cstdint>

#include "base/despachador.hpp"

class Estados;

namespace candado {

void registrar_comandos_de_carpetas(lib::Despachador& d);

// The background step after `open_folder`: locks what waits in the folder,
// then sweeps what older locks left in plain.
void dejar_abierta_la_carpeta(Estados& estados, std::int64_t carpeta);
// Waits until no background step started by `open_folder` is running.
void esperar_lo_que_quedo_abierto();

}  // namespace candado

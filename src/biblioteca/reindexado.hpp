// The search indexes of a library made by an earlier build, rebuilt once the
// window is up instead of before it: on a thread of its own, in steps of a
// few thousand turns that each hold the connection for milliseconds, while
// the old index answers searches. With too little room on the disk the
// library stays as it was (old index) and a later start tries again; the log
// says so, and the search box's note too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class Estados;

namespace db {

enum class EstadoDelIndice { al_dia, preparando, aplazado };

// The event the windows receive when the state changes: {"estado": "al_dia"
// | "preparando" | "aplazado"}.
inline constexpr const char* EVENTO_DEL_INDICE = "indice-de-busqueda";

struct OpcionesDelIndice {
  std::int64_t por_paso = 5000;
  // Between two steps (test builds may lengthen it: NUVARO_PRUEBA_PAUSA_DEL_INDICE_MS).
  std::chrono::milliseconds pausa{1};
  // Free bytes where the library's file is; models' statvfs unless a test says.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> espacio;
};

// Runs the rebuild to its end on the calling thread (what the background
// thread does), taking the library's connection for each step only.
EstadoDelIndice rehacer_indices(Estados& estados, const OpcionesDelIndice& opciones);

// Starts it on a thread of its own when the open library needs it.
void rehacer_indices_en_segundo_plano(Estados& estados);

// Quitting: the rebuild stops before its next step (what it did stays, and
// the next start goes on from there); waits up to `plazo` for it to stop.
void parar_el_reindexado(std::chrono::milliseconds plazo);

// What the search box shows now.
EstadoDelIndice estado_del_indice();
nlohmann::ordered_json estado_del_indice_json();

}  // namespace db

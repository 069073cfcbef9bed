// Recordings the app ended while they ran (a crash, a forced quit, a power
// cut) stay in state "grabando" with their last take unmeasured. This pass
// settles each one nothing else is using: without usable audio it is
// dropped; otherwise its tracks are measured, its takes rewritten, its title
// and note set, its audio protected, and its takes queued (or merged into the
// recording it continued). Runs at start-up, after unlocking the library and
// before listing loose recordings.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/estado.hpp"

namespace cortadas {

inline constexpr const char* NOTA_CORTADA =
    "La grabación se cortó porque la app se cerró sin detenerla: se guardó lo que alcanzó a grabarse.";

// A recording the person stopped whose save failed before its row was
// written (a full disk) stays "grabando" too; this pass settles it later with
// the notes its stop gathered and one of these, never with NOTA_CORTADA.
inline constexpr const char* AL_DETENERLA = "Al detenerla no se pudo guardar";
inline constexpr const char* NOTA_SIN_GUARDAR =
    "Al detenerla no se pudo guardar: se guardó después, con lo que alcanzó a grabarse.";
inline constexpr const char* NOTA_SIN_GUARDAR_POR_DISCO_LLENO =
    "Al detenerla no se pudo guardar porque el disco estaba lleno: se guardó después, con lo que alcanzó a "
    "grabarse.";

// The notes of those stops, by meeting, until the pass settles them: the row
// may take no note while the disk is full, so they wait here as well.
struct SinGuardar {
  std::mutex m;
  std::map<std::int64_t, std::vector<std::string>> notas;
};

// Whether an internal error text says the disk (or the database) is full.
bool disco_lleno(std::string_view interno);

// Called by a stop whose save failed before the row was written, on the
// connection it holds: remembers the notes for the pass and tries to write
// them into the row (failures are ignored).
void anotar_sin_guardar(Estados& estados, sqlite3* c, std::int64_t meeting_id, std::optional<std::string> notas,
                        std::string_view interno);

// The whole pass; failures are logged per meeting and never stop it.
void retomar_las_grabaciones_cortadas(Estados& estados);

}  // namespace cortadas

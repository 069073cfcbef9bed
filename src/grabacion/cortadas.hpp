// Recordings the app ended while they ran (a crash, a forced quit, a power
// cut) stay in state "grabando" with their last take unmeasured. This pass
// settles each one nothing else is using: without usable audio it is
// dropped; otherwise its tracks are measured, its takes rewritten, its title
// and note set, its audio protected, and its takes queued (or merged into the
// recording it continued). Runs at start-up, after unlocking the library and
// before listing loose recordings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/estado.hpp"

namespace cortadas {

inline constexpr const char* NOTA_CORTADA =
    "La grabación se cortó porque la app se cerró sin detenerla: se guardó lo que alcanzó a grabarse.";

// The whole pass; failures are logged per meeting and never stop it.
void retomar_las_grabaciones_cortadas(Estados& estados);

}  // namespace cortadas

// The share folder "compartir" in the data folder: everything offered to
// another application while a share is in progress lives there, so it is
// emptied whenever no share can still need it (start-up, exit, sleep, a lock
// closing).
#pragma once

#include <filesystem>

namespace compartir {

// Removes the share folder of this data folder with everything in it and
// creates it again, owner-only. Failures go to the log, never to the caller.
void recoger_en(const std::filesystem::path& datos);

// recoger_en on the application's data folder; nothing when it cannot be
// resolved.
void recoger_todo();

}  // namespace compartir

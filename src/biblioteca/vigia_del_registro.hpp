// The library's write-ahead log settled into the database file on a timer,
// beside the settling that follows each saved meeting and transcript: what
// any other change wrote (an edit, a setting, a queue row) reaches the file
// within moments too, and a log file removed under the running app is found
// and replaced within the same moments.
#pragma once

#include <chrono>

#include "base/estado.hpp"

namespace db {

inline constexpr std::chrono::seconds CADA_CUANTO_SE_ASIENTA{10};

// Starts the thread, once; it runs for the life of the process.
void vigilar_el_registro(Estados& estados);

}  // namespace db

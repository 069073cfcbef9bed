// Who may open the microphone for a new recording or dictation. A meeting
// recording and a dictation each check that the other is not running and then
// open the microphone; without one lock around check and open, both could
// pass their checks in the same instant and record at once. Both starts take
// this lock first and hold it until what they started is stored.
#pragma once

#include <mutex>

#include "base/estado.hpp"

struct DuenoDelMicrofono {
  std::mutex m;
};

// The lock of the registered owner (a process-wide one when none is
// registered). Take it before any other lock of the recording or dictation.
std::unique_lock<std::mutex> microfono_en_exclusiva(Estados& estados);

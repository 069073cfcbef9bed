// The clocks kqtap reads. CLOCK_MONOTONIC stops while the machine sleeps, so
// sleep is never padded with silence; the take's start the app hands over
// (`--desde`) is on that clock too.
#pragma once

#include <time.h>

#include <algorithm>

namespace kqtap {

inline double reloj(clockid_t c) {
  timespec ts{};
  if (clock_gettime(c, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
inline double activo() { return reloj(CLOCK_MONOTONIC); }
// The machine's accumulated sleep since boot.
inline double dormido() { return std::max(0.0, reloj(CLOCK_BOOTTIME) - reloj(CLOCK_MONOTONIC)); }

}  // namespace kqtap

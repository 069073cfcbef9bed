/*
 * Counts the processors set in the scheduler's mask for the calling thread, falling back to the
 * hardware count with an unknown 0 raised to 1.
 */
#include "base/procesadores.hpp"

#include <sched.h>

#include <thread>

namespace procesadores {

unsigned utiles() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int n = CPU_COUNT(&cpus);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace procesadores

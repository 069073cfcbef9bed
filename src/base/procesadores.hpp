// How many processors this process may run on. A desktop session, a
// container or a person (taskset, a cgroup's cpuset) can give the app fewer
// processors than the machine has online; threads beyond that share the same
// cores and only wait for each other (whisper's barriers, the search's
// parts), so every pool and worker count starts from this figure, not from
// the machine's.
#pragma once

namespace procesadores {

// The processors in this thread's affinity mask (at least 1); the machine's
// count where the mask cannot be read.
unsigned utiles();

}  // namespace procesadores

// Ties the lock subsystem to the layers above it: the doors and the one lock
// implementation in the shared states, the recording it must not lock under,
// and the sweep of old plaintext after an unlock.
#pragma once

class Estados;

namespace candados_app {

void enlazar(Estados& estados);

}  // namespace candados_app

// The shared objects of every subsystem, registered once at start-up. The
// registry itself (`Estados`) lives in base/; what goes into it is known only
// here, where the subsystems meet.
#pragma once

#include "base/estado.hpp"

// Registers, in their fixed order, the shared objects that exist before the
// library is opened. The library handle is added later by start-up.
void con_el_estado(Estados& estados);

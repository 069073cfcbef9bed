// The crash hook: an uncaught exception or a fatal signal on any thread is
// recorded in the log ("[pánico] …") and, once the data folder is published,
// in "ultimo-panico.txt" with the time, a one-line text and the backtrace.
// The previous handler runs afterwards, so the default report still reaches
// standard error. The signal path only uses async-signal-safe calls.
#pragma once

namespace arranque {

void instalar_gancho_de_panico();

#ifdef NUVARO_TEST_HOOKS
// Test builds: "excepcion" throws out of a thread, "senal" dereferences null.
void provocar_panico(const char* como);
#endif

}  // namespace arranque

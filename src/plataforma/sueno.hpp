// Sleep and wake of the computer, from logind's PrepareForSleep signal on the
// system bus. A delay inhibitor gives the sleep action time to finish before
// the machine sleeps. Without a system bus there are simply no events.
#pragma once

#include <functional>

namespace plataforma {

struct AccionesDelSueno {
  std::function<void()> al_dormir;
  std::function<void()> al_despertar;
};

// Installs the observer once; it lives until the process ends. GTK thread.
void observar_el_sueno(AccionesDelSueno acciones);

}  // namespace plataforma

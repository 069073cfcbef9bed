// Why a recording paused by itself: the machine went to sleep, or the
// microphone input froze, each with the seconds it lasted. Set by the
// cut-off watcher and the sleep handler; cleared whenever a take opens.
#pragma once

namespace sueno {

struct PausaSola {
  enum class Motivo { Sueno, Congelado };
  Motivo motivo = Motivo::Sueno;
  double segundos = 0;
};

}  // namespace sueno

// Why a recording paused by itself: the machine went to sleep, or the
// microphone input froze, each with the seconds it lasted when known. Set by
// the cut-off watcher and the sleep handler; cleared whenever a take opens.
#pragma once

#include <optional>
#include <string>

namespace sueno {

struct PausaSola {
  enum class Motivo { Sueno, Congelado };
  Motivo motivo = Motivo::Sueno;
  std::optional<double> segundos;
  // The sleep reading from which a later wake measures the sleep again.
  double dormido_al_pausar = 0;
  // The notice line the pages and the menu bar show.
  std::string texto() const;
};

// A duration in words: "59 s", "2 min", "1 h", "1 h 30 min".
std::string cuanto(double segundos);

}  // namespace sueno

// kqtap's command line:
//
//   kqtap [options] <file.wav>   writes the WAV file, its sizes kept up to date
//   kqtap [options] --fd <n>     writes the WAV as a stream into the open
//                      descriptor n (a pipe to the app, which stores it
//                      encrypted): the header first, with sizes 0 since a
//                      stream is never rewritten, then the samples as they
//                      come, unbuffered
// Options:
//   --desde <s>   the instant, in seconds of CLOCK_MONOTONIC, at which the
//                 track's first frame belongs (the take's start): the first
//                 audio is placed at the moment the output played it, as the
//                 sound server tells, the time before it silence. Without
//                 it, the moment capture starts.
//   --tasa <hz> --tras <frames>
//                 continue a track that already holds that many frames at
//                 that rate (the tool that wrote it ended mid-take): a file is
//                 kept and written on from there; a stream's samples follow
//                 those. "seconds" then counts them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kqtap {

struct Argumentos {
  std::optional<int> flujo;  // the descriptor of --fd
  std::string ruta;          // the file, or the descriptor's name in messages
  std::optional<double> desde, tasa, tras;
};

// The command line read, or the text to say on standard error (with the
// exit status 2) when it cannot be.
struct Lectura {
  std::optional<Argumentos> argumentos;
  std::string error;
};
Lectura leer_argumentos(int argc, char** argv);

}  // namespace kqtap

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
//                 it, the moment capture starts. A plain decimal number, not
//                 after now, and at most a minute before the moment the
//                 track goes on from (now, less what --tras holds): the time
//                 in between becomes silence, and a start far back (0 is the
//                 machine's boot) would fill the disk with it.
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

// How far before the moment a track goes on from its take may have begun.
inline constexpr double MAS_ATRAS_S = 60;
// Whether `--desde` (if given) is a moment the track can be placed from at
// `ahora` (seconds of CLOCK_MONOTONIC): the refusal's text otherwise.
std::optional<std::string> comprobar_desde(const Argumentos& a, double ahora);

}  // namespace kqtap

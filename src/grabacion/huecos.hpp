// The stretches a take's track lacks, and the meeting's sentences about
// them. Each track says what it holds as silence in place of audio, and
// why: the microphone's writer (nothing came from the input, or the disk did
// not take what came in time) and the system-audio client (the tool's own
// report of its gaps, and what its lines show). The closing of a take turns
// them into its note, at the take's place in the meeting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace huecos {

using Tramo = std::pair<double, double>;  // seconds of the track, from and to

// Adds [desde, hasta] to `tramos`, kept in order, joined with any stretch it
// overlaps or touches.
void anadir(std::vector<Tramo>& tramos, double desde, double hasta);

// The stretches as a note names them, `offset` s into the meeting: each in
// whole seconds that cover it (the start floored, the end raised, a second
// at least), so the words never name less than what is missing, and those
// that then overlap or touch joined (two stretches a moment apart read as
// one).
std::vector<Tramo> en_la_reunion(const std::vector<Tramo>& tramos, double offset);

// "del 00:06 al 00:14", several joined with ", " and the last with " y ":
// the stretches as `en_la_reunion` gives them, or, without `cubrir`, each
// `offset` s into the meeting with both ends floored.
std::string lista(const std::vector<Tramo>& tramos, double offset, bool cubrir = true);

// The microphone's stretches without audio (the input delivered none) of 2 s
// or more, named with their times; `total` s of such silence in the take,
// which alone (10 s or more) is named without times.
std::optional<std::string> nota_sin_audio_del_microfono(const std::vector<Tramo>& tramos, double total,
                                                        double offset);
// What the disk did not take in time of each track.
std::optional<std::string> nota_del_disco_del_microfono(const std::vector<Tramo>& tramos, double offset);
std::optional<std::string> nota_del_disco_de_la_llamada(const std::vector<Tramo>& tramos, double offset);

// The shortest stretch without audio from the microphone that its note
// names: the writer lets a track run 1.5 s behind the clock before it pads
// (a device slow to deliver its first audio leaves that much at the start).
inline constexpr double MICROFONO_CALLADO_S = 2;

}  // namespace huecos

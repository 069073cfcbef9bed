// The two transcripts of one take, the microphone's and the call's, become one
// list of speaker turns ordered by time: "Tú" for the user's microphone,
// "Ellos" for the call. A microphone turn that is only the call picked up
// again by the microphone (it overlaps a call turn in time, lasts about as
// long and shares most of its words) is dropped as an echo.
#pragma once

#include "reconocimiento/asr.hpp"
#include "biblioteca/segmento.hpp"

namespace merge {

inline constexpr const char* TU = "Tú";
inline constexpr const char* ELLOS = "Ellos";

// Consumes both; never fails. The merged list passes once more through the
// transcript rules and the removal counters of both tracks add up.
asr::Transcript merge(asr::Transcript microfono, asr::Transcript sistema);

// Whether the microphone turn is an echo of the system turn.
bool es_eco(const asr::Segment& sistema, const asr::Segment& microfono);

}  // namespace merge

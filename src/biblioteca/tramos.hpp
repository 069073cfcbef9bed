// The muted stretches of a take: the times, after the call application first
// used the microphone, in which it did not. The call watcher of recording
// produces them; the library stores them with the take and names them in the
// take's note.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace llamada {

struct Tramo {
  double desde = 0;
  double hasta = 0;
  bool operator==(const Tramo&) const = default;
};
void to_json(nlohmann::json& j, const Tramo& t);
void from_json(const nlohmann::json& j, Tramo& t);

// "mm:ss" under an hour, "h:mm:ss" from there, of whole seconds (never below
// 0): how a note names a moment of the meeting.
std::string reloj_de_nota(double segundos);

// The note that tells the user their voice was left out in those stretches
// (times shifted by the take's offset); none when there are none.
std::optional<std::string> nota(const std::vector<Tramo>& tramos, double offset);

}  // namespace llamada

// What kqtap says: one JSON object a line on standard output (the app's
// tracker reads them), errors as "kqtap: …" and plain notes for the app's log
// on standard error, and the status line it writes about once a second
// ("stalled": how long its writer has been in the write it is in, 0 when in
// none), with a "gap" event before it for each stretch of silence the track
// took in place of audio since the last one.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include <nlohmann/json.hpp>

#include "estado.hpp"

namespace kqtap {

void linea(const nlohmann::json& j);
// An error of the capture: the app shows it as the capture's problem.
void fallo(const std::string& texto);
// A line for the app's log that is no error of the capture.
void contar(const std::string& texto);

// One "gap" event a stretch of the track that holds silence in place of
// audio: "from" and "to" in seconds of the track, and its "cause".
void decir_los_huecos(const std::vector<Estado::Hueco>& huecos);

// The status line and the events that come with it ("write-failed"), and the
// log's word when the track starts and stops losing audio to a writer that
// does not keep up: a stretch of such losses is said once as it begins and
// once as it ends.
class Informe {
 public:
  // Writes the status line (and a "write-failed" first, once) for the
  // output `descripcion` of rate `rate_de_la_salida`; `rate` is the track's.
  void escribir(std::uint32_t rate, std::uint32_t rate_de_la_salida, const std::string& descripcion);

 private:
  std::uint64_t perdidos_antes_ = 0;
  std::uint64_t perdidos_al_empezar_ = 0;
  bool avisado_de_perdidas_ = false;
};

}  // namespace kqtap

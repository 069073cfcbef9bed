// Where the audio goes in time. The track's second 0 is the take's start
// (`E.inicio`); the first audio of every capture (at the start, and again
// after a gap such as a restarted sound server) is placed at the moment the
// output played it, as the sound server's timing of the stream says, the
// time before it silence. Time in which nothing arrived is written as
// silence too, so a second of track stays a second of meeting — but only
// after asking the server what it still holds for us: a tool held up (a
// loaded machine, a debugger) finds its audio waiting and catches up instead
// of shifting the rest of the call.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kqtap {

// The first audio of a capture has arrived (E.m held, mainloop locked): its
// place in the stream and how much was readable then. It is held back while
// the server says when it was heard.
void al_primer_audio(pa_stream* s, std::uint64_t indice, std::size_t legible_bytes);
// Audio read from the stream (E.m held): held with the first audio while its
// place is asked, else on its way to the track.
void recibir_audio(std::vector<std::int16_t> x);
// Places the held first audio of a capture at `primero` (seconds of
// CLOCK_MONOTONIC), the time before it silence (E.m held). A track already
// past that instant goes on where it is.
void colocar(double primero);

// The padding of time without audio, checked on every turn of the main loop.
class Relleno {
 public:
  Relleno(double inicio, double rate) : inicio_(inicio), rate_(rate) {}
  // One check at `ahora`; true when the server is to be asked how much of
  // the stream it holds for us (its answer comes to `E.capturados`).
  bool revisar(double ahora);

 private:
  double inicio_, rate_;
  // When the track fell behind the clock: the instant the server was asked
  // how much it still holds for us, and how many turns of the loop ago.
  bool preguntado_ = false;
  double preguntado_en_ = 0;
  int vueltas_sin_respuesta_ = 0;
  int fallidas_ = 0;  // answers in a row that said nothing
};

}  // namespace kqtap

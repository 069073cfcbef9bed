// The one state of a kqtap process, shared by the sound server's thread (its
// callbacks), the main loop and the track's writer thread. Everything after
// `m` is guarded by it.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "salida.hpp"

namespace kqtap {

struct Estado {
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  std::atomic<bool> cambio_pendiente{false};
  std::atomic<bool> flujo_caido{false};
  std::atomic<bool> contexto_caido{false};

  Wav wav;  // the writer's alone once it runs

  std::mutex m;  // guards everything below (the read callback writes here)
  std::condition_variable cv;  // wakes the writer, and whoever waits for its end
  std::deque<Trozo> cola;
  std::size_t en_cola = 0;  // audio frames waiting in `cola`
  bool cerrando = false;
  bool escritor_terminado = false;
  std::uint64_t frames_reales = 0;   // real frames received
  // Of them, those the writer could not take in time: written as silence.
  std::uint64_t frames_perdidos = 0;
  std::uint64_t frames_escritos = 0;  // frames of the track, filler included (written or on their way)
  std::uint64_t frames_relleno = 0;
  std::uint64_t frames_en_disco = 0;  // frames the writer has written
  // Frames taken out of the current stream, holes included: beside the
  // server's own count of what it captured for it, what it still holds.
  std::uint64_t leidos_del_flujo = 0;
  std::uint64_t generacion = 0;  // of the current stream
  // Set when a capture starts, and again after a gap: its first audio is
  // placed at the moment it was heard, the time before it silence
  // (`inicio` is the instant the track's first frame belongs to).
  bool alinear_al_llegar = true;
  double inicio = 0;
  // The first audio of a capture, held back while the server says when it
  // was heard: its place in the stream, the arrival's estimate, when it was
  // asked, and the stream it came from.
  struct Colocacion {
    std::uint64_t indice = 0;
    double estimado = 0;
    double pedida_en = 0;
    std::uint64_t generacion = 0;
  };
  std::optional<Colocacion> colocacion;
  std::vector<std::int16_t> retenido;
  // The server's answer to a question about the stream's timing: frames it
  // had captured for the stream of `generacion` by then.
  bool pregunta_en_curso = false;
  std::optional<std::uint64_t> capturados;
  std::uint64_t generacion_de_la_pregunta = 0;
  // The last question about the stream got no usable answer: it is asked
  // again rather than taken as "nothing held".
  bool pregunta_fallida = false;
  float pico = 0;
  bool fallo_escritura = false;
  bool aviso_escritura = false;
  // The track goes into a descriptor another process reads (--fd), not into
  // a file of ours: a writer that does not keep up waits for that reader,
  // not for a disk.
  bool a_un_tubo = false;
  // When the writer began the write it is in (CLOCK_MONOTONIC), 0 when it
  // is in none: a write that lasts is a disk, or a reader, that stopped.
  double escribiendo_desde = 0;
  // The stretches of the track that hold silence in place of audio, said to
  // the app as "gap" events: the one the queue ends with now, and the
  // finished ones not said yet.
  struct Hueco {
    double desde = 0, hasta = 0;
    const char* causa = "";
  };
  std::optional<Hueco> hueco;
  std::vector<Hueco> huecos;
  // Until then (CLOCK_MONOTONIC) time the padding finds missing is this
  // tool's own fault: it was held up (a loaded machine, a debugger,
  // SIGSTOP) and the server did not keep what played meanwhile.
  double retenida_hasta = 0;
};

extern Estado E;

}  // namespace kqtap

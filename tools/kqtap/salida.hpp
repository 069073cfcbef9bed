// The track's output: a 16-bit mono WAV file whose sizes are kept up to date,
// or the same WAV as a stream into a descriptor the app reads (it stores it
// encrypted), and the queue that carries the track from the sound server's
// callback to the thread that writes it. A slow disk or a reader that stops
// never holds up the capture: what cannot wait for the writer is silence in
// its place, counted apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kqtap {

class Wav {
 public:
  bool abrir(const std::string& ruta, std::uint32_t rate);
  // A stream cannot be rewritten: its sizes stay 0 (its reader fills them in
  // when it ends), and every write goes out at once, so whoever reads it
  // holds the audio as soon as it arrives.
  bool abrir_flujo(int fd, std::uint32_t rate);
  // A track this tool began and could not finish: written on after its
  // `frames` frames (anything beyond them, such as half a sample, is cut).
  // The error text otherwise.
  std::optional<std::string> seguir(const std::string& ruta, std::uint32_t rate, std::uint64_t frames);

  // False on the first failed write; nothing more is written after it.
  bool escribir(const std::int16_t* x, std::size_t n);
  bool ceros(std::size_t n);
  bool actualizar();
  void cerrar();
  bool roto() const { return roto_; }
  std::uint32_t rate() const { return rate_; }

 private:
  bool abrir_en(int fd, std::uint32_t rate, bool flujo);
  std::FILE* f_ = nullptr;
  bool flujo_ = false;
  std::uint32_t rate_ = 0;
  std::uint64_t datos_ = 0;
  bool roto_ = false;
};

std::int16_t muestra(float x);

// A piece of the track on its way to the file: audio, or that many frames of
// silence.
struct Trozo {
  std::vector<std::int16_t> x;
  std::size_t ceros = 0;
};

// Audio that may wait for the writer: beyond it, what arrives is written as
// silence instead (a disk or a reader stopped for longer).
constexpr double ESPERA_MAXIMA_S = 5;

// Why the track holds silence a person may miss: audio that arrived could
// not wait for the writer, which a file's disk or the descriptor's reader
// held up ("disk", "reader"), or nothing came while this tool itself was
// held up and the server kept none of it ("held"). None: silence that is
// the output's own (an idle output delivers nothing) or the time before a
// capture's audio.
inline constexpr const char* RETENIDA = "held";
inline constexpr const char* POR_EL_DISCO = "disk";
inline constexpr const char* POR_QUIEN_LEE = "reader";

// Silence at the end of the queue (E.m held), a gap of that cause.
void encolar_ceros(std::size_t n, const char* causa);
// The gap the queue ends with is over (E.m held): it goes to the ones to say.
void cerrar_el_hueco();
// Audio at the end of the queue (E.m held). Never waits on the writer: audio
// that would make the queue longer than ESPERA_MAXIMA_S is silence in its
// place, counted apart, so that the app notes the stretch as audio the track
// does not hold.
void encolar_audio(std::vector<std::int16_t> x);
// The writer thread: the queue into the file, its header kept up to date
// about once a second.
void escribir_la_pista();

}  // namespace kqtap

// Any supported audio or video file, on disk or decrypted in memory, turned
// into what the recogniser hears: mono, 16,000 samples per second, 32-bit
// float in [-1, 1].
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

class Estados;

namespace audio {

inline constexpr std::uint32_t FRECUENCIA = 16000;

// Streaming windowed-sinc resampler to 16 kHz. Downsampling low-passes with a
// Blackman-windowed sinc (cut-off 0.9 of the output's Nyquist) and picks the
// output positions by linear interpolation; upsampling interpolates only.
class StreamingResampler {
 public:
  explicit StreamingResampler(std::uint32_t frecuencia_de_entrada);
  // The output samples that this block completes.
  std::vector<float> push(std::span<const float> bloque);

  const std::vector<float>& taps() const { return taps_; }
  double ratio() const { return ratio_; }

 private:
  // y(e) and y(e + 1) over scratch_.
  void filtrado(std::size_t e, float& a, float& b) const;

  std::vector<float> taps_;
  std::vector<float> historia_;
  std::vector<float> scratch_;
  double ratio_;
  double posicion_ = 0.0;
  bool cebado_ = false;
};

// A readable, seekable byte source (a file or an in-memory buffer).
struct Fuente {
  // Reads up to n bytes; answers the count, 0 at the end, -1 on error (errno set).
  std::function<long(std::uint8_t*, std::size_t)> leer;
  // lseek semantics; answers the new position or -1. `whence` may also be
  // the decoder's size query (answer the total size, or -1).
  std::function<std::int64_t(std::int64_t, int)> buscar;

  static Fuente de_memoria(const std::vector<std::uint8_t>& datos);
  // Borrows the descriptor: the caller closes it.
  static Fuente de_descriptor(int fd);
};

Resultado<std::vector<float>> decode_to_mono_16k(const std::filesystem::path& ruta);
Resultado<std::vector<float>> decode_source_to_mono_16k(Fuente& fuente,
                                                        std::optional<std::string> extension);

// Whether a file is something the decoder can turn into samples, checked
// before it is taken in: its container is recognised, it has an audio track
// with a known codec, and that track yields at least one decoded frame. The
// errors are the decoder's ("formato de audio no reconocido: …", "el archivo
// no tiene pista de audio", "el archivo no contiene audio decodificable").
// Answers the creation time the container states ("creation_time", Unix
// seconds), when it states one.
Resultado<std::optional<std::int64_t>> revisar(const std::filesystem::path& ruta);
// An ISO 8601 time as containers write it ("2024-03-14T09:30:00.000000Z",
// "2024-03-14 09:30:00"), read as UTC; none when it is not one.
std::optional<std::int64_t> fecha_iso(std::string_view texto);

// The extension hint of a file name: the text after its last dot, when the
// name does not start with that dot and the text is valid UTF-8.
std::optional<std::string> extension_de(const std::filesystem::path& ruta);

// Reads an encrypted track's plain bytes: the library encryption registers
// one. Without it an encrypted track cannot be read.
struct LectorCifrado {
  std::function<Resultado<std::vector<std::uint8_t>>(const std::filesystem::path&)> leer;
};

// The audio source of one track: a plain path, or the decrypted content of an
// encrypted track together with the extension it had under encryption.
class AudioALeer {
 public:
  // An encrypted track ("kqv") is read whole and decrypted through the
  // registered `LectorCifrado` (its error, such as a locked library, comes
  // back unchanged); any other path stays a path, not opened here.
  static Resultado<AudioALeer> preparar(Estados& estados, std::filesystem::path ruta);
  static AudioALeer de_ruta(std::filesystem::path ruta);
  static AudioALeer de_memoria(std::filesystem::path ruta, std::vector<std::uint8_t> datos,
                               std::optional<std::string> extension);
  Resultado<std::vector<float>> decodificar() &&;
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
  std::optional<std::vector<std::uint8_t>> datos_;
  std::optional<std::string> extension_;
};

// Progress of one track being transcribed, as a page receives it
// ("pista", "pistas", "porcentaje", "limpiando").
struct Avance {
  std::uint8_t pista = 0;
  std::uint8_t pistas = 0;
  std::uint8_t porcentaje = 0;
  bool limpiando = false;
  bool operator==(const Avance&) const = default;
};

// The progress identity of one track among the tracks of a take.
struct Pista {
  std::shared_ptr<std::function<void(Avance)>> progreso;
  std::uint8_t pista = 0;
  std::uint8_t pistas = 0;

  std::function<void(std::uint8_t)> avisador() const;
  std::function<void()> avisador_de_limpieza() const;
};

}  // namespace audio

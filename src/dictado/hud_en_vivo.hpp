// The hold-to-talk window's live text and the finishing of its recordings:
// reading the microphone file while it grows, cutting it into pieces at the
// pauses, publishing each piece, and handing every take of a finished
// recording to dictation. The threads and the window are wired by the
// dictation pipeline; what they run lives here, behind plain functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "cifrado/formatos.hpp"

namespace hud {

inline constexpr std::size_t MUESTRAS_POR_SEGUNDO = 16000;
inline constexpr std::size_t MUESTRAS_PARA_PROVISIONAL = 32000;  // 2 s of new audio
inline constexpr std::size_t MUESTRAS_MAXIMAS_POR_TRAMO = 320000;  // 20 s

// One piece of live text, the payload of "hud:parcial".
struct Parcial {
  std::uint64_t sesion = 0;
  std::uint32_t ord = 0;
  std::string texto;
  double desde = 0;
  double hasta = 0;
  bool confirmado = false;
  bool operator==(const Parcial&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Parcial& p);

// Reads a 16 kHz mono 16-bit WAV file that another thread is still writing:
// a plain file, or on an encrypted library the take's encrypted stream
// (".kqv"), whose records are read as they are sealed.
// Keeps only the samples from `base()` on: the caller drops what lies before
// the current piece, so a long recording does not pile up in memory.
class LectorDeWav {
 public:
  explicit LectorDeWav(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  // An encrypted take read with the library's data key (only the cipher
  // prepared from it is kept).
  LectorDeWav(std::filesystem::path ruta, vault::Vista clave);
  // True when the file was read (also when nothing new was there); false
  // when it cannot be read yet or is not of the expected format.
  bool leer_nuevas();
  // Samples read since the start of the audio data.
  std::size_t total() const { return base_ + muestras_.size(); }
  std::size_t base() const { return base_; }
  // The samples [desde, hasta) as indexes from the start of the audio data;
  // both must lie within [base(), total()].
  std::span<const float> tramo(std::size_t desde, std::size_t hasta) const;
  // Forgets the samples before `hasta`.
  void descartar_hasta(std::size_t hasta);
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  enum class Formato { SinRevisar, Valido, Invalido };
  // The plaintext bytes from `desde` to what is there now; none when the
  // file cannot be read.
  std::optional<std::vector<unsigned char>> leer_desde(std::uint64_t desde);
  std::filesystem::path ruta_;
  std::optional<vault::LectorDeFlujo> flujo_;
  bool cifrado_ = false;
  std::vector<float> muestras_;
  std::size_t base_ = 0;
  std::uint64_t leidos_ = 0;
  Formato formato_ = Formato::SinRevisar;
};

// What one pass of the piece loop does with the audio read so far.
struct Paso {
  enum Tipo { Nada, Provisional, Confirmar };
  Tipo tipo = Nada;
  std::size_t largo = 0;  // Confirmar: the piece's length in samples
  bool operator==(const Paso&) const = default;
};
// `leidas` samples read, `inicio` the piece start, `regiones` the voice
// regions of [inicio, leidas) relative to `inicio`, `fin_transcrito` the end
// of the last transcribed stretch.
Paso decidir(std::size_t leidas, std::size_t inicio, const std::vector<std::pair<std::size_t, std::size_t>>& regiones,
             std::size_t fin_transcrito);

// The services the piece loop uses: voice detection, recognition and
// sending to the window.
struct Servicios {
  std::function<std::vector<std::pair<std::size_t, std::size_t>>(std::span<const float>)> regiones;
  std::function<Resultado<std::string>(std::span<const float>)> transcribir;
  // A committed or provisional piece for the window.
  std::function<void(const Parcial&, bool confirmado)> publicar;
  std::function<void(const std::string&)> registrar;
};

// The piece loop's state for one recording.
class Tramos {
 public:
  explicit Tramos(Servicios s) : s_(std::move(s)) {}
  // One pass over a reader that has just read new samples.
  void pasar(LectorDeWav& lector);
  // The last piece, once the recording has stopped.
  void terminar(LectorDeWav& lector);
  std::size_t inicio() const { return inicio_; }
  std::uint32_t numero() const { return numero_; }

 private:
  void transcribir(LectorDeWav& lector, std::size_t hasta, bool confirmado, const char* fallo);
  Servicios s_;
  std::size_t inicio_ = 0;
  std::uint32_t numero_ = 0;
  std::size_t fin_transcrito_ = 0;
};

// Sends live text to the window: a committed piece is shown unconfirmed and
// confirmed once the next piece is committed; text of an older recording is
// dropped.
class Publicador {
 public:
  using Enviar = std::function<void(const nlohmann::ordered_json&)>;
  Publicador(std::function<std::uint64_t()> sesion_actual, Enviar enviar)
      : actual_(std::move(sesion_actual)), enviar_(std::move(enviar)) {}
  void publicar(std::uint64_t sesion, Parcial p, bool confirmado);

 private:
  std::function<std::uint64_t()> actual_;
  Enviar enviar_;
  std::optional<Parcial> pendiente_;
};

// The samples of every take of a finished recording, in take order: speech
// after a cut is dictated too. `decodificar` reads one microphone file;
// takes without one are skipped, and a recording without any fails with
// the no-audio sentence.
Resultado<std::vector<float>> muestras_de_las_tomas(
    const std::vector<std::optional<std::filesystem::path>>& microfonos,
    const std::function<Resultado<std::vector<float>>(const std::filesystem::path&)>& decodificar);

// Runs `trabajo` on a new detached thread; when no thread can be started it
// logs why and runs it on the calling thread instead, so the caller (the
// action executor) lives on.
void en_su_hilo(std::function<void()> trabajo,
                const std::function<void(std::function<void()>)>& lanzar = {});

}  // namespace hud

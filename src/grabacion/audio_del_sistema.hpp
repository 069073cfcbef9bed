// Client of the system-audio capture tool `kqtap`: one process per take
// recording the other side of the call, its JSON status lines and error lines
// read on two threads into a tracker, status snapshots, and the stop that
// judges the track and writes the meeting's note.
//
// On a plain library the tool writes the track's WAV file itself. On an
// encrypted one the track never reaches the disk in plain: the tool hands its
// WAV bytes over a pipe and a third thread of the app writes them as the
// chunked encrypted stream, sealing a record per quarter second of audio, as
// the microphone's writer does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"

namespace system_audio {

using Reloj = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stops while asleep
using Instante = Reloj::time_point;

struct SinEntrega {
  std::optional<double> abierta;
  std::vector<std::pair<double, double>> tramos;
  void cerrar(double desde, double hasta);
};

struct Cuenta {
  Instante at;
  std::optional<double> rate;
  std::uint64_t frames = 0;
  double padded = 0;
};

struct Tracker {
  SinEntrega sin_entrega;
  std::uint64_t frames_previos = 0;
  std::optional<std::pair<double, double>> corte;
  std::optional<Cuenta> ultima_cuenta;
  std::optional<std::string> salida;
  std::optional<std::string> aviso;
  double silencio = 0;
  float nivel = 0;
  bool vivo = true;
  std::optional<std::pair<std::string, Instante>> cambio;
  std::optional<std::string> fallo_escritura;
  Instante ultimo_sonido;
  Instante ultima_linea;
  Instante desde;
  double segundos = 0;
  bool arrancado = false;
  // The output's sample rate the tool last reported: its track is written
  // at that rate, mono, 16 bits.
  std::optional<double> tasa;
  // Bytes a second of the track's file, from its WAV header once it can be
  // read (the file keeps the rate it was opened at).
  std::optional<double> bytes_del_archivo;

  // Applies one standard-output line; "started" reports true.
  bool aplicar_linea(const std::string& linea, Instante ahora);
};

struct Compartido {
  std::mutex m;
  Tracker t;
};

// The notice of a track that could no longer be written after `segundos`.
std::string fallo_de_escritura(double segundos);

// A system track that stays after its capture stopped: its file and its
// seconds.
struct PistaGuardada {
  std::filesystem::path ruta;
  double segundos = 0;
  bool operator==(const PistaGuardada&) const = default;
};

// The encrypted stream an encrypted library's system track is written to.
struct Flujo;

struct SystemStatus {
  float level = 0;
  std::optional<std::string> device;
  double silent_seconds = 0;
  double behind_seconds = 0;
  bool alive = false;
  std::optional<std::string> problem;
  std::optional<std::string> notice;
  bool started = false;
  std::string permission = "unknown";
};
void to_json(nlohmann::ordered_json& j, const SystemStatus& s);

// Proof that the system lets the tool hear system audio: set once a status
// line reports a level above 0, never cleared.
extern std::atomic<bool> SE_OYO_EL_SISTEMA;

// Waiting limits of the protocol; tests shorten them.
struct Limites {
  std::chrono::milliseconds arranque{2000};
  std::chrono::milliseconds espera_tras_fallo{2000};
  std::chrono::milliseconds cierre{10000};
  std::chrono::milliseconds cierre_al_soltar{3000};
  std::chrono::milliseconds linea_vieja{2000};
};

class SystemCapture {
 public:
  SystemCapture(SystemCapture&& o) noexcept;
  SystemCapture& operator=(SystemCapture&&) = delete;
  SystemCapture(const SystemCapture&) = delete;
  ~SystemCapture();

  SystemStatus status() const;
  // Bytes a second the track takes on disk: as its file's header says, or
  // until it can be read the output's rate as the tool reported it (48 kHz,
  // the tool's own choice, until it has), 2 bytes a sample.
  double bytes_por_segundo() const;
  // Stops the tool and judges the track: the track kept (none when it is
  // gone or was discarded) and the meeting's note.
  std::pair<std::optional<PistaGuardada>, std::optional<std::string>> stop(double offset) &&;

  const std::shared_ptr<Compartido>& tracker() const { return tracker_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Resultado<SystemCapture> start_con(const std::filesystem::path&, const std::filesystem::path&,
                                            const Limites&, const vault::Secreto*);
  SystemCapture() = default;
  void terminar_al_soltar();
  void esperar_al_flujo();
  std::filesystem::path path_;
  pid_t pid_ = -1;
  bool recogido_ = true;
  std::shared_ptr<Compartido> tracker_;
  Limites limites_;
  std::shared_ptr<Flujo> flujo_;
  std::thread hilo_del_flujo_;
};

std::optional<std::filesystem::path> sidecar_path();
// Starts the tool for one take. Without a key it writes the WAV file at
// `output`; with the library's data key, `output` is the ".kqv" stream the
// app writes from the tool's pipe (`kqtap --fd 3`).
Resultado<SystemCapture> start_con(const std::filesystem::path& tool, const std::filesystem::path& output,
                                   const Limites& limites = {}, const vault::Secreto* clave = nullptr);
std::string salida_en_modo_llamada(const std::optional<std::string>& nombre);

// "mm:ss" under an hour, "h:mm:ss" from there, of whole seconds (never below 0).
std::string reloj_de_pista(double segundos);
// The meeting's sentence about stretches of the track without real audio.
std::optional<std::string> nota_de_tramos(const std::vector<std::pair<double, double>>& tramos, double offset);

}  // namespace system_audio

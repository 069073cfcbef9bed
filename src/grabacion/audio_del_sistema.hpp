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
//
// The track's second 0 is the take's start, as the microphone's: the tool is
// told that instant and places its first audio where it was captured. A tool
// that ends in the middle of the take (killed, crashed) is started again at
// once on the same track, which it continues from where the clock is, the
// time without it a stretch without audio.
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
  // The open stretch is audio the tool received but could not write in time
  // (a disk or a reader that stopped): silence in the track all the same.
  // Inferred only from a tool that does not say its gaps itself.
  bool perdida = false;
  std::vector<std::pair<double, double>> tramos;
  // Stretches the disk did not take in time: the tool's own file's, or, on
  // an encrypted library, the app's stream's while the tool waited for it.
  std::vector<std::pair<double, double>> del_disco;
  void cerrar(double desde, double hasta);
  // A stretch known to hold no audio whatever its length (the tool was not
  // running), in whole seconds that cover it.
  void anotar_hueco(double desde, double hasta);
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
  // "dropped" of the previous status line: frames received and lost.
  std::uint64_t perdidos_previos = 0;
  // The second of the track at which the tool ended, while the one started
  // again in its place has not delivered audio yet.
  std::optional<double> hueco_desde;
  bool relanzada = false;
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
  // The tool says its gaps itself ("gap" events; its status lines carry
  // "stalled"): its dropped audio is not inferred from its counters.
  bool informa_de_huecos = false;
  // The last status line's "dropped" grew: audio is being lost right now.
  bool perdiendo = false;
  // Since when the tool's writer has been in one write (as its lines say,
  // from 0.3 s on): on a plain library, its file's disk that stopped.
  std::optional<Instante> atasco_de_la_herramienta;
  // On an encrypted library the app writes the track: since when its own
  // write has lasted, and whether one lasted a second or more since the
  // tool last said a gap (then a gap of the tool waiting for the app is the
  // disk's).
  bool con_flujo = false;
  std::optional<Instante> atasco_del_flujo;
  bool flujo_se_atasco = false;

  // Applies one standard-output line; "started" reports true.
  bool aplicar_linea(const std::string& linea, Instante ahora);
  // The tool ended with the track at `segundos` and another one goes on
  // with it: its counters start again, the time until its first audio is a
  // stretch without audio.
  void al_relanzar(double segundos);
  // The take closes after `reloj` seconds: what is still open is closed at
  // the track's end (a tool that never came back, at the clock's).
  void cerrar_tramos(double reloj);
  // The tool says the track holds silence from `desde` to `hasta` (its
  // seconds) for `causa`: "held" (no audio came while the tool itself was
  // held up), "disk" (its file's disk did not take it in time), "reader"
  // (whoever reads its stream did not).
  void al_hueco(double desde, double hasta, const std::string& causa);
  // Since when the disk under the track has been holding it up, if it is.
  std::optional<Instante> atasco_del_disco() const;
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
// The running tool process and how to start it again.
struct Proceso;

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
  // The take ends now for the call track: the tool is told to stop
  // capturing, without waiting for it (`stop` does).
  void pedir_el_cierre();
  // Stops the tool and judges the track: the track kept (none when it is
  // gone or was discarded) and the meeting's note. A tool whose last writes
  // of the track a disk that stopped is holding up is waited for as long.
  std::pair<std::optional<PistaGuardada>, std::optional<std::string>> stop(double offset) &&;

  const std::shared_ptr<Compartido>& tracker() const { return tracker_; }
  // The tool's process now (another one after a restart).
  pid_t pid() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Resultado<SystemCapture> start_con(const std::filesystem::path&, const std::filesystem::path&,
                                            const Limites&, const vault::Secreto*, std::optional<double>);
  SystemCapture() = default;
  void terminar_al_soltar();
  void esperar_al_flujo();
  std::filesystem::path path_;
  std::shared_ptr<Proceso> proceso_;
  std::shared_ptr<Compartido> tracker_;
  Limites limites_;
  std::shared_ptr<Flujo> flujo_;
  std::thread hilo_del_flujo_;
};

std::optional<std::filesystem::path> sidecar_path();
// Starts the tool for one take. Without a key it writes the WAV file at
// `output`; with the library's data key, `output` is the ".kqv" stream the
// app writes from the tool's pipe (`kqtap --fd 3`). `desde` is the take's
// start on CLOCK_MONOTONIC, where the track's second 0 belongs (the
// microphone track's start); without it, the moment the tool captures.
Resultado<SystemCapture> start_con(const std::filesystem::path& tool, const std::filesystem::path& output,
                                   const Limites& limites = {}, const vault::Secreto* clave = nullptr,
                                   std::optional<double> desde = std::nullopt);
std::string salida_en_modo_llamada(const std::optional<std::string>& nombre);

// "mm:ss" under an hour, "h:mm:ss" from there, of whole seconds (never below 0).
std::string reloj_de_pista(double segundos);
// The meeting's sentence about stretches of the track without real audio.
std::optional<std::string> nota_de_tramos(const std::vector<std::pair<double, double>>& tramos, double offset);

}  // namespace system_audio

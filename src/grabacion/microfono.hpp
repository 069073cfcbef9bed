// Microphone capture of one take (to a 16 kHz mono 16-bit WAV file) or of a
// dictation (to memory). The audio callback hands each buffer to a writer
// thread over a bounded channel; a watcher thread follows device changes;
// counters and texts shared by all of them answer the health snapshot.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/canal.hpp"
#include "grabacion/dispositivos.hpp"

namespace recorder {

struct Corte {
  double gap = 0;
  double asleep = 0;
};

struct Shared {
  std::atomic<std::uint64_t> written_samples{0};
  std::atomic<std::uint64_t> padded_samples{0};
  std::atomic<std::uint64_t> input_frames{0};
  std::atomic<std::uint64_t> dropped_chunks{0};
  std::atomic<std::uint64_t> last_callback_ms{0};
  std::atomic<std::uint64_t> last_sound_ms{0};
  std::atomic<std::uint32_t> input_rate{0};
  std::atomic<std::uint32_t> peak{0};  // bit pattern of a non-negative float
  std::atomic<bool> failed{false};
  // The delivery the input is opened with, again at every reopening.
  std::uint32_t entrega_ms = 50;
  // Audio the input delivered that found the channel full (the writer held
  // up by a disk that stopped), in 16 kHz samples since the start; how much
  // of it the writer has put in the track as silence in its place; and that
  // silence, apart from `padded_samples` (time no audio came at all).
  std::atomic<std::uint64_t> sin_sitio{0};
  std::atomic<std::uint64_t> sin_sitio_puesto{0};
  std::atomic<std::uint64_t> sin_guardar{0};
  // The writer is in a write of the track (to the file or the encrypted
  // stream) since `escribiendo_desde` (the `activo` clock): a write that
  // lasts is a disk that stopped taking the take.
  std::atomic<bool> escribiendo{false};
  std::atomic<double> escribiendo_desde{0};
  // When the input ended (the `continuo` clock; 0 while it runs): the take's
  // end. A writer that the disk still holds up measures its track against it,
  // not against the clock that goes on while it waits.
  std::atomic<double> fin_de_la_entrada{0};

  mutable std::mutex m_error, m_device, m_notice, m_problem, m_corte;
  std::optional<std::string> error;
  std::optional<std::string> device;
  std::optional<std::pair<std::string, double>> notice;  // text, activo() stamp
  std::optional<std::string> problem;
  std::optional<Corte> corte;
  // The stretches of the track, in its seconds, that hold silence: where no
  // audio came from the input, and where the disk did not take it in time.
  mutable std::mutex m_huecos;
  std::vector<std::pair<double, double>> sin_audio, sin_disco;

  Relojes relojes = Relojes::del_sistema();

  // Seconds the track holds: audio and silence alike.
  double segundos_de_pista() const;

  std::optional<std::string> dispositivo() const;
  void cambio_a(std::optional<std::string> nombre, std::optional<std::string> aviso);
  void avisar(const std::string& texto);
  void quedarse_sin_entrada(const std::string& problema, const std::optional<std::string>& detalle);
  void fail(const std::string& texto);
  std::optional<Corte> leer_corte() const;
};

struct Formato {
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;
};
struct Muestras {
  std::vector<float> samples;
  // `Shared::sin_sitio` when it was handed over: what before it found no
  // room goes into the track as silence right before it.
  std::uint64_t sin_sitio_antes = 0;
};
using Paquete = std::variant<Formato, Muestras>;
using CanalDePaquetes = Canal<Paquete>;
inline constexpr std::size_t CAPACIDAD_DEL_CANAL = 64;

struct Entrada {
  std::unique_ptr<Flujo> stream;
  std::optional<std::string> uid;
  std::optional<std::string> name;
  std::shared_ptr<std::atomic<bool>> lost;
  DeviceId device_id = 0;
  std::uint32_t rate = 0;
};

struct Health {
  float level = 0;
  std::optional<std::string> device;
  double seconds = 0;
  bool healthy = true;
  std::optional<std::string> problem;
  std::uint64_t dropped_chunks = 0;
  double paused_seconds = 0;
  std::string microphone = "granted";
  std::optional<std::string> notice;
};
void to_json(nlohmann::ordered_json& j, const Health& h);

// The refusal text of a microphone permission state ("denied", "restricted"),
// none when recording may go on. A denial comes from the sound server, and
// the button beside the text opens the sound settings it names.
std::optional<std::string> problema_de_permiso(std::string_view permiso);

using Buffer = std::shared_ptr<std::pair<std::mutex, std::vector<float>>>;

// The result slot of the writer thread.
struct FinDelEscritor {
  std::mutex m;
  std::optional<Hecho> resultado;
  bool cayo = false;
  bool vigia_cayo = false;
  // A recording whose input never opened: the writer removes the file it
  // made once it ends, so a later attempt can create that name again.
  std::optional<std::filesystem::path> borrar;
};

struct Opciones {
  Relojes relojes = Relojes::del_sistema();
  // Period of the device watcher; shortened only by tests.
  double periodo_del_vigia = 0.3;
  // The library's data key while the library is encrypted: the take is then
  // written as the chunked encrypted file, never as a plain WAV.
  std::optional<vault::Secreto> clave;
};

class Recording {
 public:
  Recording() = default;
  Recording(Recording&& o) noexcept { *this = std::move(o); }
  Recording& operator=(Recording&& o) noexcept;
  ~Recording();

  // Ends the input: the take ends here for this track. The writer goes on
  // with what is on its way (a disk that stopped may hold it for as long as
  // it does), which `finish` waits for.
  void parar_la_entrada();
  Hecho finish();
  std::pair<Hecho, std::filesystem::path> stop_to_disk() &&;
  Resultado<std::vector<float>> stop_to_memory() &&;
  Health health() const;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  double started() const { return started_; }
  // The same instant on the clock that stops while the machine sleeps
  // (CLOCK_MONOTONIC), which other processes read too: where the take's
  // second 0 is for the call track.
  double started_activo() const { return started_activo_; }

 private:
  friend Resultado<Recording> start_inner(std::optional<std::filesystem::path>, std::optional<std::string>,
                                          std::optional<std::string>, const Opciones&);
  std::optional<Canal<int>::Emisor> stop_;
  std::optional<std::filesystem::path> path_;
  double opened_ = 0;
  std::shared_ptr<Shared> shared_;
  std::optional<std::thread> watcher_;
  std::optional<std::thread> writer_;
  std::shared_ptr<FinDelEscritor> fin_;
  Buffer buffer_;
  double started_ = 0;
  double started_activo_ = 0;
};

Resultado<Recording> start_to_disk(const std::filesystem::path& path, std::optional<std::string> name,
                                   std::optional<std::string> previous, const Opciones& op = {});
Resultado<Recording> start_inner(std::optional<std::filesystem::path> destino, std::optional<std::string> name,
                                 std::optional<std::string> previous, const Opciones& op = {});

struct Eleccion {
  DeviceId id = 0;
  int outcome = 2;  // 0 the named device, 1 the default instead, 2 none at all
};
Eleccion pick_input(const std::optional<std::string>& name);

Resultado<Entrada> abrir_entrada(DeviceId id, CanalDePaquetes::Emisor emisor, std::shared_ptr<Shared> shared,
                                 double opened);

// The WAV file of the microphone track: canonical 44-byte header, writes
// through an 8192-byte buffer, header sizes rewritten on request.
class EscritorWav {
 public:
  struct Error {
    int codigo = 0;
    std::string texto;
  };
  // With a key the WAV's bytes go into a chunked encrypted file at `path`
  // instead, record by record; its sizes are filled in when it is finished.
  static Resultado<std::unique_ptr<EscritorWav>> crear(const std::filesystem::path& path,
                                                       const vault::Secreto* clave = nullptr);
  ~EscritorWav();
  std::optional<Error> escribir(std::int16_t muestra);
  // Empties the buffer into the file; a plain WAV's sizes are set too.
  std::optional<Error> actualizar_cabecera();
  // An encrypted take hands every packet to its stream at once (the stream
  // seals a record per quarter second); a plain one keeps buffering.
  std::optional<Error> pasar_al_flujo();
  std::optional<Error> terminar();
  // The audio the file holds for sure: what the system took of the writes,
  // or an encrypted take's sealed records.
  double segundos_en_disco() const;

 private:
  std::optional<Error> vaciar();
  std::optional<Error> error_cifrado(const std::string& texto) const;
  int fd_ = -1;
  std::optional<vault::EscritorPorTrozos> cifrado_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t datos_ = 0;
  std::uint64_t en_disco_ = 0;  // audio bytes after the header the system took
  bool terminado_ = false;
};

// What a crash can lose of a take: the writer's file holds everything but at
// most this much audio (its header updates, and an encrypted take's records).
inline constexpr std::uint64_t MUESTRAS_ENTRE_VOLCADOS = 4000;  // 250 ms at 16 kHz

std::string describir_fallo_de_escritura(const EscritorWav::Error& e, double segundos);
// That failure as a sentence of the meeting's capture note, and whether a
// note holds one: the take was cut by its file, not by the app closing.
std::string nota_del_fallo_de_escritura(std::string texto);
bool anota_un_fallo_de_escritura(std::string_view nota);
// Zeros into the take for time no audio came; a failed write cuts it (the
// failure names the length the file holds).
Hecho escribir_silencio(EscritorWav& wav, std::uint64_t n, Shared& shared);
// Silence in place of what found no room on its way to the writer, up to
// `hasta` of `Shared::sin_sitio`: where it belonged, before what came after.
Hecho poner_lo_que_no_cupo(EscritorWav& wav, std::uint64_t hasta, Shared& shared);
// While it lives the writer is in a write of the track (`Shared::escribiendo`).
class Escribiendo {
 public:
  explicit Escribiendo(Shared& s);
  ~Escribiendo();
  Escribiendo(const Escribiendo&) = delete;
  Escribiendo& operator=(const Escribiendo&) = delete;

 private:
  Shared& s_;
};
std::string texto_escritura_fallida(const EscritorWav::Error& e);

std::thread spawn_writer(CanalDePaquetes::Receptor rx, std::unique_ptr<EscritorWav> wav,
                         std::shared_ptr<Shared> shared, double started, Buffer buffer,
                         std::shared_ptr<FinDelEscritor> fin);

void watcher_body(Entrada entrada, Canal<int>::Receptor stop, CanalDePaquetes::Emisor emisor, double opened,
                  std::shared_ptr<Shared> shared, bool fijo, double periodo);

std::string sin_otro_microfono(const std::optional<std::string>& name);
std::string entre_comillas(const std::optional<std::string>& name);

// Round to nearest, halves away from zero.
inline long long redondear(double x) { return std::llround(x); }

}  // namespace recorder

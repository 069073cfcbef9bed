// kqtap: records what the machine plays (the default output's monitor) as a
// 16-bit mono WAV and reports on standard output, one JSON object per line:
// "started" once capture runs, a status line every second ("seconds",
// "frames", "dropped", "rate", "padded", "level", "output"), "output-changed" when the
// default output changes (capture follows it), "format-changed" when the
// output's rate changes, "cut" after the machine slept,
// "write-failed" when the track can no longer be written. Errors go to
// standard error as "kqtap: …". SIGTERM finishes the track and exits.
//
//   kqtap [options] <file.wav>   writes the WAV file, its sizes kept up to date
//   kqtap [options] --fd <n>     writes the WAV as a stream into the open
//                      descriptor n (a pipe to the app, which stores it
//                      encrypted): the header first, with sizes 0 since a
//                      stream is never rewritten, then the samples as they
//                      come, unbuffered
// Options:
//   --desde <s>   the instant, in seconds of CLOCK_MONOTONIC, at which the
//                 track's first frame belongs (the take's start): the first
//                 audio is placed at the moment the output played it, as the
//                 sound server tells, the time before it silence. Without
//                 it, the moment capture starts.
//   --tasa <hz> --tras <frames>
//                 continue a track that already holds that many frames at
//                 that rate (the tool that wrote it ended mid-take): a file is
//                 kept and written on from there; a stream's samples follow
//                 those. "seconds" then counts them too.
//
// The track is written by a thread of its own: a slow disk or a reader that
// stops never holds up the sound server's callback nor the status lines. What
// cannot wait for it (more than a few seconds) is written as silence, so the
// track keeps its timing, and counted apart ("dropped") from what reached it.
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

double reloj(clockid_t c) {
  timespec ts{};
  if (clock_gettime(c, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
// Stops while the machine sleeps, so sleep is never padded with silence.
double activo() { return reloj(CLOCK_MONOTONIC); }
double dormido() { return std::max(0.0, reloj(CLOCK_BOOTTIME) - reloj(CLOCK_MONOTONIC)); }

void linea(const nlohmann::json& j) {
  std::string s = j.dump() + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void fallo(const std::string& texto) {
  std::fprintf(stderr, "kqtap: %s\n", texto.c_str());
  std::fflush(stderr);
}

// A line for the app's log that is no error of the capture.
void contar(const std::string& texto) {
  std::fprintf(stderr, "%s\n", texto.c_str());
  std::fflush(stderr);
}

// ------------------------------------------------------------------ WAV

class Wav {
 public:
  bool abrir(const std::string& ruta, std::uint32_t rate) {
    // The other side of a call is private: the file is the owner's only.
    int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    return abrir_en(fd, rate, false);
  }
  // A stream cannot be rewritten: its sizes stay 0 (its reader fills them in
  // when it ends), and every write goes out at once, so whoever reads it
  // holds the audio as soon as it arrives.
  bool abrir_flujo(int fd, std::uint32_t rate) { return abrir_en(fd, rate, true); }
  // A track this tool began and could not finish: written on after its
  // `frames` frames (anything beyond them, such as half a sample, is cut).
  // The error text otherwise.
  std::optional<std::string> seguir(const std::string& ruta, std::uint32_t rate, std::uint64_t frames) {
    int fd = ::open(ruta.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::string(std::strerror(errno));
    std::uint8_t h[44];
    struct stat st {};
    if (::pread(fd, h, 44, 0) != 44 || ::fstat(fd, &st) != 0) {
      ::close(fd);
      return std::string("no es una pista WAV");
    }
    auto u16 = [&](int o) { return std::uint32_t(h[o] | (h[o + 1] << 8)); };
    auto u32 = [&](int o) { return u16(o) | (u16(o + 2) << 16); };
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || u16(20) != 1 || u16(22) != 1 ||
        u16(34) != 16 || std::memcmp(h + 36, "data", 4) != 0) {
      ::close(fd);
      return std::string("no es una pista WAV mono de 16 bits");
    }
    if (u32(24) != rate) {
      ::close(fd);
      return "la pista es de " + std::to_string(u32(24)) + " Hz, no de " + std::to_string(rate);
    }
    const std::uint64_t largo = 44 + 2 * frames;
    if (std::uint64_t(st.st_size) < largo) {
      ::close(fd);
      return std::string("la pista tiene menos audio del que se esperaba");
    }
    if (::ftruncate(fd, off_t(largo)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
      const int e = errno;
      ::close(fd);
      return std::string(std::strerror(e));
    }
    f_ = ::fdopen(fd, "wb");
    if (!f_) {
      ::close(fd);
      return std::string(std::strerror(errno));
    }
    flujo_ = false;
    rate_ = rate;
    datos_ = 2 * frames;
    return std::nullopt;
  }

  // False on the first failed write; nothing more is written after it.
  bool escribir(const std::int16_t* x, std::size_t n) {
    if (roto_ || !f_) return false;
    if (std::fwrite(x, 2, n, f_) != n) {
      roto_ = true;
      return false;
    }
    datos_ += 2 * n;
    return true;
  }
  bool ceros(std::size_t n) {
    std::vector<std::int16_t> z(std::min<std::size_t>(n, 16000), 0);
    while (n > 0) {
      std::size_t k = std::min(n, z.size());
      if (!escribir(z.data(), k)) return false;
      n -= k;
    }
    return true;
  }
  bool actualizar() {
    if (!f_ || roto_) return false;
    if (std::fflush(f_) != 0) {
      roto_ = true;
      return false;
    }
    if (flujo_) return true;
    std::uint8_t b[4];
    long fin = std::ftell(f_);
    pon32(b, std::uint32_t(36 + datos_));
    std::fseek(f_, 4, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    pon32(b, std::uint32_t(datos_));
    std::fseek(f_, 40, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    std::fseek(f_, fin, SEEK_SET);
    if (std::fflush(f_) != 0) {
      roto_ = true;
      return false;
    }
    return true;
  }
  void cerrar() {
    if (!f_) return;
    actualizar();
    std::fclose(f_);
    f_ = nullptr;
  }
  bool roto() const { return roto_; }
  std::uint32_t rate() const { return rate_; }

 private:
  bool abrir_en(int fd, std::uint32_t rate, bool flujo) {
    f_ = ::fdopen(fd, "wb");
    if (!f_) {
      ::close(fd);
      return false;
    }
    flujo_ = flujo;
    if (flujo_) std::setvbuf(f_, nullptr, _IONBF, 0);
    rate_ = rate;
    std::uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    pon32(h + 16, 16);
    h[20] = 1;
    h[22] = 1;
    pon32(h + 24, rate);
    pon32(h + 28, rate * 2);
    h[32] = 2;
    h[34] = 16;
    std::memcpy(h + 36, "data", 4);
    return std::fwrite(h, 1, 44, f_) == 44 && std::fflush(f_) == 0;
  }
  static void pon32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
  }
  std::FILE* f_ = nullptr;
  bool flujo_ = false;
  std::uint32_t rate_ = 0;
  std::uint64_t datos_ = 0;
  bool roto_ = false;
};

std::int16_t muestra(float x) {
  const float v = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
  return std::int16_t(std::trunc(v * 32767.0f));
}

// ------------------------------------------------------------------ capture

struct Salida {
  std::string nombre, descripcion, monitor;
  std::uint32_t rate = 0;
};

// A piece of the track on its way to the file: audio, or that many frames of
// silence.
struct Trozo {
  std::vector<std::int16_t> x;
  std::size_t ceros = 0;
};

// Audio that may wait for the writer: beyond it, what arrives is written as
// silence instead (a disk or a reader stopped for longer).
constexpr double ESPERA_MAXIMA_S = 5;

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
  float pico = 0;
  bool fallo_escritura = false;
  bool aviso_escritura = false;
};

Estado E;

void senal(pa_threaded_mainloop* ml) { pa_threaded_mainloop_signal(ml, 0); }

// Waits (mainloop locked) for an operation to finish.
void esperar(pa_operation* op) {
  if (!op) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(E.ml);
  pa_operation_unref(op);
}

std::optional<std::string> salida_por_defecto_bloqueado() {
  std::optional<std::string> nombre;
  auto* op = pa_context_get_server_info(
      E.ctx,
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* n = static_cast<std::optional<std::string>*>(u);
        if (i && i->default_sink_name) *n = i->default_sink_name;
        senal(E.ml);
      },
      &nombre);
  esperar(op);
  return nombre;
}

std::optional<Salida> describir_bloqueado(const std::string& nombre) {
  std::optional<Salida> s;
  auto* op = pa_context_get_sink_info_by_name(
      E.ctx, nombre.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* u) {
        auto* s = static_cast<std::optional<Salida>*>(u);
        if (!eol && i) {
          Salida x;
          x.nombre = i->name ? i->name : "";
          x.descripcion = i->description && *i->description ? i->description : x.nombre;
          x.monitor = i->monitor_source_name ? i->monitor_source_name : "";
          x.rate = i->sample_spec.rate;
          *s = x;
        }
        senal(E.ml);
      },
      &s);
  esperar(op);
  return s;
}

// Silence at the end of the queue (E.m held).
void encolar_ceros(std::size_t n) {
  if (n == 0) return;
  if (E.cola.empty() || !E.cola.back().x.empty()) E.cola.emplace_back();
  E.cola.back().ceros += n;
  E.frames_escritos += n;
  E.frames_relleno += n;
  E.cv.notify_all();
}

// Audio at the end of the queue (E.m held). Never waits on the writer: audio
// that would make the queue longer than ESPERA_MAXIMA_S is silence in its
// place, counted apart, so that the app notes the stretch as audio the track
// does not hold.
void encolar_audio(std::vector<std::int16_t> x) {
  const std::size_t k = x.size();
  if (k == 0) return;
  if (double(E.en_cola + k) <= ESPERA_MAXIMA_S * E.wav.rate()) {
    Trozo t;
    t.x = std::move(x);
    E.cola.push_back(std::move(t));
    E.en_cola += k;
    E.frames_escritos += k;
    E.cv.notify_all();
  } else {
    encolar_ceros(k);
    E.frames_perdidos += k;
  }
}

// Places the held first audio of a capture at `primero` (seconds of
// CLOCK_MONOTONIC), the time before it silence (E.m held). A track already
// past that instant goes on where it is.
void colocar(double primero) {
  const double rate = E.wav.rate();
  const double falta = (primero - E.inicio) - double(E.frames_escritos) / rate;
  if (!E.fallo_escritura) {
    if (falta > 0) encolar_ceros(std::size_t(falta * rate));
    encolar_audio(std::move(E.retenido));
  }
  E.retenido.clear();
  E.colocacion.reset();
}

// When the frame `indice` of the stream was heard, in seconds of
// CLOCK_MONOTONIC, from the server's timing of the stream; none when the
// answer cannot say. The server knows how long its newest frame for us
// took from the source (`source_usec`), and, for an output's monitor, how
// long it will still take to be played (`sink_usec`): an output renders
// ahead of what it plays, and its monitor hands that out as soon as it is
// rendered.
std::optional<double> cuando_se_oyo(const pa_timing_info* ti, std::uint64_t indice) {
  if (!ti || ti->write_index_corrupt || ti->write_index < 0) return std::nullopt;
  const double rate = E.wav.rate();
  const double al_informar = double(ti->timestamp.tv_sec) + double(ti->timestamp.tv_usec) / 1e6 -
                             (reloj(CLOCK_REALTIME) - activo());
  // The timestamp is the server's moment of these counts (its clock is ours
  // on one machine): the way back to us does not move when a frame was heard.
  const double retraso = (double(ti->source_usec) - double(ti->sink_usec)) / 1e6;
  const double ultimo = double(std::uint64_t(ti->write_index) / sizeof(float));
  return al_informar - retraso - (ultimo - double(indice)) / rate;
}

// Asks the server when the first audio of the current capture was heard
// (mainloop locked, E.m held); its answer places it.
void pedir_el_momento(pa_stream* s, std::uint64_t generacion) {
  auto* op = pa_stream_update_timing_info(
      s,
      [](pa_stream* s, int bien, void* u) {
        const auto generacion = std::uint64_t(reinterpret_cast<std::uintptr_t>(u));
        const pa_timing_info* ti = bien ? pa_stream_get_timing_info(s) : nullptr;
        std::lock_guard l(E.m);
        if (!E.colocacion || E.colocacion->generacion != generacion) return;
        auto t = cuando_se_oyo(ti, E.colocacion->indice);
        // An answer far from what the arrival says is not believed: the
        // latencies of a desktop's outputs stay within a couple of seconds.
        if (!t || std::fabs(*t - E.colocacion->estimado) > 2.5) t = E.colocacion->estimado;
        colocar(*t);
      },
      reinterpret_cast<void*>(std::uintptr_t(generacion)));
  if (op)
    pa_operation_unref(op);
  else
    colocar(E.colocacion->estimado);
}

void al_leer(pa_stream* s, std::size_t, void*) {
  const void* datos;
  std::size_t n;
  while (pa_stream_readable_size(s) > 0) {
    const std::size_t legible = pa_stream_readable_size(s);
    if (pa_stream_peek(s, &datos, &n) < 0 || n == 0) return;
    const std::size_t k = n / sizeof(float);
    {
      std::lock_guard l(E.m);
      const std::uint64_t indice = E.leidos_del_flujo;
      E.leidos_del_flujo += k;
      if (datos && E.alinear_al_llegar) {
        // The first audio of a capture is placed when it was heard, not
        // when the capture was asked for: a sound server takes a varying
        // while to deliver it (most of a second on a busy machine, more
        // after a restart). Nor is it when it arrived less what is readable
        // now: an output's monitor hands out what the output has rendered
        // and not yet played, a resumed output a whole burst of it at once,
        // so what is readable may lie ahead of the clock; counted as past,
        // it put the call up to a tenth of a second early against the
        // microphone, and a tool started again mid-take as early again.
        // The server says, in one round trip; until then the audio waits
        // here, and the arrival's estimate stands in when it does not.
        E.alinear_al_llegar = false;
        const double llegado = double(legible / sizeof(float)) / E.wav.rate();
        E.colocacion = Estado::Colocacion{indice, activo() - llegado, activo(), E.generacion};
        pedir_el_momento(s, E.generacion);
      }
      if (datos) {
        const float* x = static_cast<const float*>(datos);
        for (std::size_t i = 0; i < k; ++i) E.pico = std::max(E.pico, std::fabs(x[i]));
        E.frames_reales += k;
        if (!E.fallo_escritura) {
          std::vector<std::int16_t> t(k);
          for (std::size_t i = 0; i < k; ++i) t[i] = muestra(x[i]);
          if (E.colocacion)
            E.retenido.insert(E.retenido.end(), t.begin(), t.end());
          else
            encolar_audio(std::move(t));
        }
      }
      // A hole the server left is not counted: the padding finds it missing.
    }
    pa_stream_drop(s);
  }
}

// The writer thread: the queue into the file, its header kept up to date
// about once a second.
void escribir_la_pista() {
  auto ultima = std::chrono::steady_clock::now();
  std::unique_lock l(E.m);
  while (true) {
    E.cv.wait_for(l, std::chrono::seconds(1), [] { return !E.cola.empty() || E.cerrando; });
    if (E.cola.empty() && E.cerrando) break;
    std::deque<Trozo> lote;
    lote.swap(E.cola);
    const bool roto = E.fallo_escritura;
    l.unlock();
    bool bien = !roto;
    std::uint64_t hechos = 0, audio = 0;
    for (auto& t : lote) {
      audio += t.x.size();
      if (!bien) continue;
      if (!t.x.empty()) {
        bien = E.wav.escribir(t.x.data(), t.x.size());
        if (bien) hechos += t.x.size();
      } else {
        bien = E.wav.ceros(t.ceros);
        if (bien) hechos += t.ceros;
      }
    }
    const auto ahora = std::chrono::steady_clock::now();
    if (bien && ahora - ultima >= std::chrono::milliseconds(900)) {
      ultima = ahora;
      bien = E.wav.actualizar();
    }
    l.lock();
    E.en_cola -= std::min<std::uint64_t>(E.en_cola, audio);
    E.frames_en_disco += hechos;
    if (!bien) E.fallo_escritura = true;
  }
  if (!E.fallo_escritura) {
    l.unlock();
    const bool bien = E.wav.actualizar();
    l.lock();
    if (!bien) E.fallo_escritura = true;
  }
  E.escritor_terminado = true;
  E.cv.notify_all();
}

// Asks the server how much it has captured for the stream (mainloop locked);
// the answer comes to `capturados` and is read by the main loop.
void preguntar_por_el_flujo_bloqueado() {
  if (!E.stream || pa_stream_get_state(E.stream) != PA_STREAM_READY) return;
  std::uint64_t generacion;
  {
    std::lock_guard l(E.m);
    if (E.pregunta_en_curso) return;
    E.pregunta_en_curso = true;
    E.capturados.reset();
    generacion = E.generacion_de_la_pregunta = E.generacion;
  }
  auto* op = pa_stream_update_timing_info(
      E.stream,
      [](pa_stream* s, int bien, void* u) {
        const auto generacion = std::uint64_t(reinterpret_cast<std::uintptr_t>(u));
        const pa_timing_info* ti = bien ? pa_stream_get_timing_info(s) : nullptr;
        std::lock_guard l(E.m);
        E.pregunta_en_curso = false;
        if (generacion != E.generacion || !ti || ti->write_index_corrupt || ti->write_index < 0) return;
        // Never more than the stream can hold (the server's queue and ours),
        // whatever the server counts.
        std::uint64_t frames = std::uint64_t(ti->write_index) / sizeof(float);
        if (const pa_buffer_attr* ba = pa_stream_get_buffer_attr(s))
          frames = std::min<std::uint64_t>(frames, E.leidos_del_flujo + 2 * (ba->maxlength / sizeof(float)));
        E.capturados = frames;
      },
      reinterpret_cast<void*>(std::uintptr_t(generacion)));
  if (op) {
    pa_operation_unref(op);
  } else {
    std::lock_guard l(E.m);
    E.pregunta_en_curso = false;
  }
}

// Connects a capture of the output's monitor (mainloop locked).
bool conectar_bloqueado(const Salida& s, std::string& error) {
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, E.wav.rate(), 1};
  pa_stream* st = pa_stream_new(E.ctx, "Audio del sistema", &ss, nullptr);
  if (!st) {
    error = pa_strerror(pa_context_errno(E.ctx));
    return false;
  }
  pa_stream_set_state_callback(st, [](pa_stream* s, void*) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) E.flujo_caido = true;
    senal(E.ml);
  }, nullptr);
  pa_stream_set_read_callback(st, al_leer, nullptr);
  pa_buffer_attr ba;
  std::memset(&ba, 0xff, sizeof ba);
  // 100 ms per delivery, as the app asks for a meeting's microphone: every
  // delivery wakes the sound server and this tool, and nobody waits on the
  // last few milliseconds of a meeting's system audio.
  ba.fragsize = std::uint32_t(pa_usec_to_bytes(100000, &ss));
  if (pa_stream_connect_record(st, s.monitor.c_str(), &ba,
                               pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) < 0) {
    error = pa_strerror(pa_context_errno(E.ctx));
    pa_stream_unref(st);
    return false;
  }
  while (true) {
    auto estado = pa_stream_get_state(st);
    if (estado == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(estado)) {
      error = pa_strerror(pa_context_errno(E.ctx));
      pa_stream_unref(st);
      return false;
    }
    pa_threaded_mainloop_wait(E.ml);
  }
  E.flujo_caido = false;
  E.stream = st;
  std::lock_guard l(E.m);
  ++E.generacion;
  E.leidos_del_flujo = 0;
  E.pregunta_en_curso = false;
  E.capturados.reset();
  return true;
}

void desconectar_bloqueado() {
  if (!E.stream) return;
  pa_stream_set_read_callback(E.stream, nullptr, nullptr);
  pa_stream_set_state_callback(E.stream, nullptr, nullptr);
  pa_stream_disconnect(E.stream);
  pa_stream_unref(E.stream);
  E.stream = nullptr;
  std::lock_guard l(E.m);
  // Audio held for its place is placed as the arrival says: its stream
  // will not answer now.
  if (E.colocacion) colocar(E.colocacion->estimado);
  ++E.generacion;
  E.leidos_del_flujo = 0;
  E.pregunta_en_curso = false;
  E.capturados.reset();
}

void al_estado_del_contexto(pa_context* c, void*) {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) E.contexto_caido = true;
  senal(E.ml);
}

void al_evento(pa_context*, pa_subscription_event_type_t, std::uint32_t, void*) { E.cambio_pendiente = true; }

// A new context to the server, ready and following the outputs (mainloop
// locked); the error text otherwise.
std::optional<std::string> conectar_contexto_bloqueado() {
  if (E.ctx) {
    pa_context_set_state_callback(E.ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(E.ctx, nullptr, nullptr);
    pa_context_disconnect(E.ctx);
    pa_context_unref(E.ctx);
  }
  pa_proplist* pl = pa_proplist_new();
  pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, "kqtap");
  E.ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(E.ml), "kqtap", pl);
  pa_proplist_free(pl);
  E.contexto_caido = false;
  pa_context_set_state_callback(E.ctx, al_estado_del_contexto, nullptr);
  if (pa_context_connect(E.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::string(pa_strerror(pa_context_errno(E.ctx)));
  while (pa_context_get_state(E.ctx) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(E.ctx))) return std::string(pa_strerror(pa_context_errno(E.ctx)));
    pa_threaded_mainloop_wait(E.ml);
  }
  E.contexto_caido = false;
  pa_context_set_subscribe_callback(E.ctx, al_evento, nullptr);
  if (auto* op = pa_context_subscribe(
          E.ctx, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK), nullptr, nullptr))
    pa_operation_unref(op);
  return std::nullopt;
}

}  // namespace

// The descriptor given with --fd: a number naming one that is open.
std::optional<int> descriptor(const char* texto) {
  char* fin = nullptr;
  errno = 0;
  const long n = std::strtol(texto, &fin, 10);
  if (errno != 0 || fin == texto || *fin != '\0' || n < 0 || n > 1 << 20) return std::nullopt;
  if (::fcntl(int(n), F_GETFD) < 0) return std::nullopt;
  return int(n);
}

// A number of the command line, finite and not negative.
std::optional<double> numero(const char* texto) {
  char* fin = nullptr;
  errno = 0;
  const double v = std::strtod(texto, &fin);
  if (errno != 0 || fin == texto || *fin != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

int main(int argc, char** argv) {
  std::optional<int> flujo;
  std::string ruta;
  std::optional<double> desde, tasa, tras;
  int i = 1;
  bool bien = true;
  for (; bien && i + 1 < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--fd") != 0; i += 2) {
    auto v = numero(argv[i + 1]);
    if (!v) bien = false;
    else if (std::strcmp(argv[i], "--desde") == 0) desde = v;
    else if (std::strcmp(argv[i], "--tasa") == 0 && *v >= 1 && *v <= 768000 && *v == std::floor(*v)) tasa = v;
    else if (std::strcmp(argv[i], "--tras") == 0 && *v == std::floor(*v) && *v < 1e15) tras = v;
    else bien = false;
  }
  if (bien && i + 2 == argc && std::strcmp(argv[i], "--fd") == 0) {
    flujo = descriptor(argv[i + 1]);
    if (!flujo) {
      fallo(std::string("el descriptor ") + argv[i + 1] + " no está abierto");
      return 2;
    }
    ruta = std::string("el descriptor ") + argv[i + 1];
  } else if (bien && i + 1 == argc && argv[i][0] != '-') {
    ruta = argv[i];
  } else {
    bien = false;
  }
  if (!bien || tras.has_value() != tasa.has_value()) {
    fallo("uso: kqtap [--desde <s>] [--tasa <hz> --tras <frames>] <archivo.wav> | --fd <descriptor>");
    return 2;
  }

  // SIGTERM and SIGINT are taken synchronously by the main loop; the
  // mainloop thread inherits the mask.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
  // The app that started us may die without stopping us (a crash, a forced
  // quit): the file must end where its recording ended, so its end is ours.
  const pid_t padre = ::getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit is one more way for the disk to refuse: report it as a
  // failed write instead of dying.
  signal(SIGXFSZ, SIG_IGN);

  E.ml = pa_threaded_mainloop_new();
  pa_threaded_mainloop_start(E.ml);
  pa_threaded_mainloop_lock(E.ml);
  if (auto e = conectar_contexto_bloqueado()) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no se pudo conectar con el servidor de audio: " + *e);
    return 1;
  }
  auto nombre = salida_por_defecto_bloqueado();
  std::optional<Salida> salida;
  if (nombre) salida = describir_bloqueado(*nombre);
  if (!salida) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no hay una salida de audio que capturar");
    return 1;
  }
  // A track continued keeps its rate; a new one takes the output's.
  const std::uint32_t rate_de_la_pista = tasa ? std::uint32_t(*tasa) : salida->rate ? salida->rate : 48000;
  if (tras && !flujo) {
    if (auto e = E.wav.seguir(ruta, rate_de_la_pista, std::uint64_t(*tras))) {
      pa_threaded_mainloop_unlock(E.ml);
      fallo("no se pudo seguir " + ruta + ": " + *e);
      return 1;
    }
  } else if (!(flujo ? E.wav.abrir_flujo(*flujo, rate_de_la_pista) : E.wav.abrir(ruta, rate_de_la_pista))) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no se pudo crear " + ruta + ": " + std::strerror(errno));
    return 1;
  }
  {
    // The track's time begins at the take's start (never later than now);
    // what it already holds counts.
    std::lock_guard l(E.m);
    E.inicio = std::min(desde.value_or(activo()), activo());
    E.frames_escritos = E.frames_en_disco = tras ? std::uint64_t(*tras) : 0;
  }
  std::string error;
  if (!conectar_bloqueado(*salida, error)) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no se pudo capturar «" + salida->descripcion + "»: " + error);
    return 1;
  }
  pa_threaded_mainloop_unlock(E.ml);

  const std::uint32_t rate = E.wav.rate();
  std::thread escritor(escribir_la_pista);
  linea({{"event", "started"}, {"output", salida->descripcion}, {"rate", salida->rate}});

  double inicio;
  {
    std::lock_guard l(E.m);
    inicio = E.inicio;
  }
  double ultimo_estado = activo();
  // Frames lost to a writer that did not keep up, as of the last status
  // line: a stretch of them is said once as it begins and once as it ends.
  std::uint64_t perdidos_antes = 0;
  std::uint64_t perdidos_al_empezar = 0;
  bool avisado_de_perdidas = false;
  double dormido_previo = dormido();
  std::optional<double> sin_servidor_desde;
  double proximo_intento = 0;
  double espera_reintento = 0.25;
  // When the track fell behind the clock: the instant the server was asked
  // how much it still holds for us, and how many turns of the loop ago.
  bool preguntado = false;
  double preguntado_en = 0;
  int vueltas_sin_respuesta = 0;
  while (true) {
    timespec espera{0, 200 * 1000 * 1000};
    int s = sigtimedwait(&senales, nullptr, &espera);
    if (s == SIGTERM || s == SIGINT) break;
    if (::getppid() != padre) break;

    // The server went away (restarted on an update, or killed): connect again
    // with a growing wait; the time without audio is padded below.
    if (E.contexto_caido) {
      const double t = activo();
      if (!sin_servidor_desde) {
        sin_servidor_desde = t;
        fallo("se perdió la conexión con el servidor de audio: se reintenta");
      }
      if (t >= proximo_intento) {
        pa_threaded_mainloop_lock(E.ml);
        desconectar_bloqueado();
        auto e = conectar_contexto_bloqueado();
        pa_threaded_mainloop_unlock(E.ml);
        if (e) {
          espera_reintento = std::min(espera_reintento * 2, 2.0);
          proximo_intento = t + espera_reintento;
        } else {
          espera_reintento = 0.25;
          sin_servidor_desde.reset();
          E.flujo_caido = true;  // capture again below, from the default output
        }
      }
    }

    // A changed default output, or a capture that died with its output (the
    // output may come back under the same name, e.g. a restarted server).
    if (!E.contexto_caido && (E.cambio_pendiente.exchange(false) || E.flujo_caido || !E.stream)) {
      pa_threaded_mainloop_lock(E.ml);
      auto nuevo = salida_por_defecto_bloqueado();
      const bool misma = nuevo && *nuevo == salida->nombre;
      if (nuevo && (!misma || E.flujo_caido || !E.stream)) {
        auto d = describir_bloqueado(*nuevo);
        desconectar_bloqueado();
        std::string e = "la salida no se pudo leer";
        if (d && conectar_bloqueado(*d, e)) {
          const std::uint32_t antes = salida->rate;
          salida = d;
          {
            // What the capture did not deliver while it was down (a server
            // that restarted, an output that went away) or on its way when
            // it was replaced is a gap of the meeting: the track is brought
            // up to the moment the new capture's first audio was played, not
            // left as far behind as the padding below allows, which would
            // put everything after it that much early against the
            // microphone.
            std::lock_guard l(E.m);
            E.alinear_al_llegar = true;
          }
          pa_threaded_mainloop_unlock(E.ml);
          if (!misma)
            linea({{"event", "output-changed"}, {"output", d->descripcion}, {"capturing", true}, {"rate", d->rate}});
          else if (d->rate != antes)
            linea({{"event", "format-changed"}, {"output", d->descripcion}, {"rate", d->rate}});
        } else {
          std::string desc = d ? d->descripcion : *nuevo;
          if (!misma) {
            salida = Salida{*nuevo, desc, "", 0};
            linea({{"event", "output-changed"}, {"output", desc}, {"capturing", false}, {"reason", e}});
          }
          pa_threaded_mainloop_unlock(E.ml);
        }
      } else {
        pa_threaded_mainloop_unlock(E.ml);
      }
    }

    const double ahora = activo();
    const double dormido_ahora = dormido();
    const double crecio = dormido_ahora - dormido_previo;
    dormido_previo = dormido_ahora;
    if (crecio >= 1) linea({{"event", "cut"}, {"gap", crecio}, {"asleep", crecio}});

    // Time in which nothing arrived is written as silence, so that a second
    // of track stays a second of meeting; the clock skips sleep. What the
    // server still holds for us is not missing: when this tool was held up
    // (a loaded machine, a debugger) the server kept the audio, and it comes
    // after. So a track behind the clock first asks the server what it
    // captured, and pads only what it did not.
    bool preguntar = false;
    {
      std::unique_lock l(E.m);
      // A first audio whose place the server has not said in half a
      // second is placed as its arrival says.
      if (E.colocacion && ahora - E.colocacion->pedida_en > 0.5) colocar(E.colocacion->estimado);
      const double atraso = (ahora - inicio) - 0.5 - double(E.frames_escritos) / rate;
      // The answer takes a turn of the loop: a threshold of 0.8 s keeps the
      // track within 1.5 s of the clock, as padding at once after 1 s would.
      if (E.fallo_escritura || atraso <= 0.8 || E.colocacion) {
        preguntado = false;
      } else if (!preguntado) {
        preguntado = true;
        preguntado_en = ahora;
        vueltas_sin_respuesta = 0;
        preguntar = true;
      } else if (!E.pregunta_en_curso) {
        // The answer (or none, without a stream): what was missing then.
        std::uint64_t guardado = E.frames_escritos;
        if (E.capturados && *E.capturados > E.leidos_del_flujo) guardado += *E.capturados - E.leidos_del_flujo;
        const double falta = (preguntado_en - inicio) - 0.5 - double(guardado) / rate;
        if (falta > 0.8) encolar_ceros(std::size_t(falta * rate));
        E.capturados.reset();
        preguntado = false;
      } else if (++vueltas_sin_respuesta >= 10) {
        // A server that does not answer in 2 s of our running time holds
        // nothing for us.
        const double falta = (preguntado_en - inicio) - 0.5 - double(E.frames_escritos) / rate;
        if (falta > 0.8) encolar_ceros(std::size_t(falta * rate));
        preguntado = false;
      }
    }
    if (preguntar) {
      pa_threaded_mainloop_lock(E.ml);
      preguntar_por_el_flujo_bloqueado();
      pa_threaded_mainloop_unlock(E.ml);
    }

    // Checked every 200 ms: a threshold of 0.8 s keeps lines at most 1 s apart.
    if (ahora - ultimo_estado >= 0.8) {
      ultimo_estado = ahora;
      std::optional<double> fallo_a_los;
      nlohmann::json estado;
      {
        std::lock_guard l(E.m);
        if (E.fallo_escritura && !E.aviso_escritura) {
          E.aviso_escritura = true;
          // What the file got, not what was on its way to it.
          fallo_a_los = double(E.frames_en_disco) / rate;
        }
        estado = {{"seconds", double(E.frames_escritos) / rate},
                  {"frames", E.frames_reales},
                  {"dropped", E.frames_perdidos},
                  {"rate", salida->rate},
                  {"padded", double(E.frames_relleno) / rate},
                  {"level", E.pico},
                  {"output", salida->descripcion}};
        E.pico = 0;
      }
      // Written without the lock: a reader of these lines that is slow never
      // holds up the capture.
      if (fallo_a_los) linea({{"event", "write-failed"}, {"seconds", *fallo_a_los}});
      linea(estado);
      const std::uint64_t perdidos = estado["dropped"].get<std::uint64_t>();
      if (perdidos > perdidos_antes && !avisado_de_perdidas) {
        avisado_de_perdidas = true;
        perdidos_al_empezar = perdidos_antes;
        contar("la pista no se escribe a tiempo (el disco o quien la lee no responde): lo que no cabe queda como "
               "silencio");
      } else if (perdidos == perdidos_antes && avisado_de_perdidas) {
        avisado_de_perdidas = false;
        char b[96];
        std::snprintf(b, sizeof b, "la pista vuelve a escribirse: %.1f s de audio quedaron como silencio",
                      double(perdidos - perdidos_al_empezar) / rate);
        contar(b);
      }
      perdidos_antes = perdidos;
    }
  }

  pa_threaded_mainloop_lock(E.ml);
  desconectar_bloqueado();
  pa_threaded_mainloop_unlock(E.ml);
  // What is on its way is written, for as long as the app can wait: a disk
  // or a reader that does not take it in that time keeps what it has (the
  // app repairs a plain file's header).
  bool terminado;
  {
    std::unique_lock l(E.m);
    E.cerrando = true;
    E.cv.notify_all();
    terminado = E.cv.wait_for(l, std::chrono::seconds(3), [] { return E.escritor_terminado; });
  }
  if (!terminado) {
    fallo("la pista no terminó de escribirse a tiempo: se cierra como está");
    std::_Exit(0);
  }
  escritor.join();
  E.wav.cerrar();
  pa_threaded_mainloop_stop(E.ml);
  pa_context_disconnect(E.ctx);
  pa_context_unref(E.ctx);
  pa_threaded_mainloop_free(E.ml);
  return 0;
}

// The writer thread of a microphone recording: mix-down, resampling to
// 16 kHz, 16-bit PCM into the WAV file (or floats into memory), zero-filling
// of time for which no audio arrived, and cutting the track when the process
// stood still or the machine slept.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/fallos.hpp"
#include "base/texto.hpp"
#include "grabacion/microfono.hpp"
#include "audio/audio.hpp"
#include "audio/pistas.hpp"
#include "base/registro.hpp"
#include "grabacion/huecos.hpp"

namespace recorder {

// ---------------------------------------------------------------- WAV file

namespace {

void pon_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// `aceptados` counts what the system took, also of a write that fails
// part of the way (a disk that fills in the middle of it).
std::optional<EscritorWav::Error> escribir_todo(int fd, const std::uint8_t* p, std::size_t n,
                                                std::uint64_t* aceptados = nullptr) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return EscritorWav::Error{errno, fallos::error_del_sistema(errno)};
    if (r == 0) return EscritorWav::Error{EIO, fallos::error_del_sistema(EIO)};
    p += r;
    n -= std::size_t(r);
    if (aceptados) *aceptados += std::uint64_t(r);
  }
  return std::nullopt;
}

std::optional<EscritorWav::Error> escribir_en(int fd, off_t off, std::uint32_t v) {
  std::uint8_t b[4];
  pon_le32(b, v);
  ssize_t r;
  do r = ::pwrite(fd, b, 4, off);
  while (r < 0 && errno == EINTR);
  if (r < 0) return EscritorWav::Error{errno, fallos::error_del_sistema(errno)};
  if (r != 4) return EscritorWav::Error{EIO, fallos::error_del_sistema(EIO)};
  return std::nullopt;
}

}  // namespace

Resultado<std::unique_ptr<EscritorWav>> EscritorWav::crear(const std::filesystem::path& path,
                                                           const vault::Secreto* clave) {
  std::unique_ptr<EscritorWav> w(new EscritorWav());
  if (clave) {
    // A record per quarter second of audio: what a crash can lose of the take.
    static_assert(vault::kTrozoDeFlujo == 2 * MUESTRAS_ENTRE_VOLCADOS);
    auto c = vault::EscritorPorTrozos::crear(clave->bytes(), path, vault::kTrozoDeFlujo);
    if (!c) return error(c.error());
    w->cifrado_.emplace(std::move(c.valor()));
  } else {
    // Never over an existing file: a name already taken is an older
    // recording, whatever the clock says.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return error(fallos::error_del_sistema(errno));
    w->fd_ = fd;
  }
  w->buf_.reserve(8192);
  std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0};
  pon_le32(h + 24, 16000);
  pon_le32(h + 28, 32000);
  h[32] = 2;
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  if (w->cifrado_) {
    if (auto r = w->cifrado_->escribir(vault::Vista(h, 44)); !r) return error(r.error());
  } else if (auto e = escribir_todo(w->fd_, h, 44)) {
    return error(e->texto);
  }
  return w;
}

EscritorWav::~EscritorWav() {
  if (cifrado_) {
    // Finishes what was written; if that fails the working file stays, and
    // the recording's save or the next start finishes it.
    if (!terminado_) (void)terminar();
    return;
  }
  if (fd_ < 0) return;
  if (!terminado_) (void)actualizar_cabecera();
  ::close(fd_);
}

std::optional<EscritorWav::Error> EscritorWav::error_cifrado(const std::string& texto) const {
  const int codigo = cifrado_ && cifrado_->codigo() ? cifrado_->codigo() : 0;
  if (codigo) return Error{codigo, fallos::error_del_sistema(codigo)};
  return Error{EIO, texto};
}

std::optional<EscritorWav::Error> EscritorWav::vaciar() {
  if (buf_.empty()) return std::nullopt;
  if (cifrado_) {
    auto r = cifrado_->escribir(vault::Vista(buf_.data(), buf_.size()));
    buf_.clear();
    if (!r) return error_cifrado(r.error());
    return std::nullopt;
  }
  auto e = escribir_todo(fd_, buf_.data(), buf_.size(), &en_disco_);
  buf_.clear();
  return e;
}

double EscritorWav::segundos_en_disco() const {
  // An encrypted take holds its sealed records, the WAV's header first.
  const std::uint64_t bytes = cifrado_ ? std::max<std::uint64_t>(cifrado_->sellados(), 44) - 44 : en_disco_;
  return double(bytes / 2) / 16000.0;
}

std::optional<EscritorWav::Error> EscritorWav::escribir(std::int16_t m) {
  if (buf_.size() + 2 > 8192) {
    if (auto e = vaciar()) return e;
  }
  buf_.push_back(std::uint8_t(std::uint16_t(m) & 0xFF));
  buf_.push_back(std::uint8_t(std::uint16_t(m) >> 8));
  datos_ += 2;
  return std::nullopt;
}

// An encrypted take's sizes can only be set when it is finished; until then
// its whole records are on disk and the rest waits in memory.
std::optional<EscritorWav::Error> EscritorWav::actualizar_cabecera() {
  auto e = vaciar();
  if (e || cifrado_) return e;
  if (auto e2 = escribir_en(fd_, 4, std::uint32_t(36 + datos_))) return e2;
  return escribir_en(fd_, 40, std::uint32_t(datos_));
}

std::optional<EscritorWav::Error> EscritorWav::pasar_al_flujo() {
  if (!cifrado_) return std::nullopt;
  return vaciar();
}

std::optional<EscritorWav::Error> EscritorWav::terminar() {
  auto e = actualizar_cabecera();
  terminado_ = true;
  if (cifrado_ && !cifrado_->terminado()) {
    auto r = cifrado_->terminar(
        [](std::uint64_t largo, unsigned char* inicio, std::size_t n) { audio::ajustar_cabecera_wav(inicio, n, largo); });
    if (!r && !e) e = error_cifrado(r.error());
  }
  return e;
}

// ---------------------------------------------------------------- texts

std::string describir_fallo_de_escritura(const EscritorWav::Error& e, double segundos) {
  std::string tiempo = segundos < 60 ? std::to_string(redondear(segundos)) + " s"
                                     : std::to_string(redondear(segundos / 60.0)) + " min";
  if (e.codigo == ENOSPC) {
    return "el disco se llenó: la grabación se cortó a los " + tiempo +
           ". Lo grabado hasta ahí está a salvo; libera espacio antes de parar";
  }
  return "no se pudo seguir escribiendo el audio a los " + tiempo + ": " + e.texto;
}

std::string nota_del_fallo_de_escritura(std::string texto) {
  while (!texto.empty() && texto.back() == '.') texto.pop_back();
  return texto + ".";
}

bool anota_un_fallo_de_escritura(std::string_view nota) {
  return nota.find("el disco se llenó: la grabación se cortó a los ") != std::string_view::npos ||
         nota.find("no se pudo seguir escribiendo el audio a los ") != std::string_view::npos;
}

std::string texto_escritura_fallida(const EscritorWav::Error& e) { return "escritura fallida: " + e.texto; }

namespace {

Hecho cortar_por_fallo(const EscritorWav& wav, const EscritorWav::Error& e, Shared& shared) {
  // The length the file holds, not the time counted: what could not be
  // written is not in the take.
  shared.fail(describir_fallo_de_escritura(e, wav.segundos_en_disco()));
  return error(texto_escritura_fallida(e));
}

}  // namespace

Escribiendo::Escribiendo(Shared& s) : s_(s) {
  s_.escribiendo_desde = s_.relojes.activo();
  s_.escribiendo = true;
}

Escribiendo::~Escribiendo() { s_.escribiendo = false; }

namespace {

// n zeros into the take where it stands, counted in `cuenta` and kept as a
// stretch of `tramos`; a failed write cuts the take.
Hecho escribir_ceros(EscritorWav& wav, std::uint64_t n, Shared& shared, std::atomic<std::uint64_t>& cuenta,
                     std::vector<std::pair<double, double>>& tramos) {
  if (n == 0) return hecho();
  Escribiendo escribiendo(shared);
  const double desde = shared.segundos_de_pista();
  for (std::uint64_t i = 0; i < n; ++i) {
    if (auto e = wav.escribir(0)) return cortar_por_fallo(wav, *e, shared);
  }
  cuenta.fetch_add(n);
  std::lock_guard l(shared.m_huecos);
  huecos::anadir(tramos, desde, desde + double(n) / 16000.0);
  return hecho();
}

}  // namespace

Hecho escribir_silencio(EscritorWav& wav, std::uint64_t n, Shared& shared) {
  return escribir_ceros(wav, n, shared, shared.padded_samples, shared.sin_audio);
}

Hecho poner_lo_que_no_cupo(EscritorWav& wav, std::uint64_t hasta, Shared& shared) {
  const std::uint64_t puesto = shared.sin_sitio_puesto.load();
  if (hasta <= puesto) return hecho();
  auto r = escribir_ceros(wav, hasta - puesto, shared, shared.sin_guardar, shared.sin_disco);
  shared.sin_sitio_puesto = hasta;
  return r;
}

// ---------------------------------------------------------------- thread

namespace {

std::string formatear(const char* fmt, double a, double b, double c) { return ::texto::formato(fmt, a, b, c); }

Hecho bucle(CanalDePaquetes::Receptor& rx, EscritorWav* wav, Shared& sh, double started, const Buffer& buffer) {
  const Relojes& rel = sh.relojes;
  audio::StreamingResampler remuestreador(16000);
  std::uint32_t rate = 16000;
  std::uint16_t canales = 1;
  bool format_seen = false, cut = false, packet_seen = false;
  // The first packet is placed in time as a reopening's is, from the take's
  // start: a sound server may take most of a second to deliver a capture's
  // first audio, and the call track places its own first audio the same way,
  // so the two tracks of a take share their second 0.
  bool pending = wav != nullptr;
  double base = started, last_arrival = 0;
  // Track seconds right after the latest packet: zeros the lag check writes
  // after it must not move the estimated start of the track.
  double accounted_at_arrival = 0;
  std::uint64_t since_flush = 0;
  double asleep_prev = rel.dormido();
  auto accounted = [&] { return sh.segundos_de_pista(); };
  // Audio on its way that the track does not hold yet: what waits in the
  // channel, and what found it full (a disk that held the writer up), which
  // goes in as silence of its length. Neither is missing: a stall of the
  // disk is no time without audio, and padding it would put the audio that
  // waited that much late, after its own time.
  auto en_camino = [&] {
    double s = 0;
    std::uint32_t r = rate;
    std::uint16_t ch = canales;
    rx.mirar([&](const Paquete& p) {
      if (const auto* f = std::get_if<Formato>(&p)) {
        r = f->rate;
        ch = f->channels == 0 ? 1 : f->channels;
      } else if (const auto& x = std::get<Muestras>(p).samples; r > 0) {
        s += double(x.size() / ch) / double(r);
      }
      return true;
    });
    const std::uint64_t sin_sitio = sh.sin_sitio.load(), puesto = sh.sin_sitio_puesto.load();
    return s + double(sin_sitio > puesto ? sin_sitio - puesto : 0) / 16000.0;
  };

  // The clock the track keeps up with: it stops where the input ended, so
  // that what a disk that stopped still holds once the take is paused or
  // stopped goes in as the take's end, with no silence after it for the
  // time the writer waited.
  auto ahora = [&] {
    const double fin = sh.fin_de_la_entrada.load();
    const double t = rel.continuo();
    return fin > 0 ? std::min(t, fin) : t;
  };

  while (true) {
    Paquete msg;
    auto r = rx.recibir_durante(std::chrono::seconds(1), msg);
    if (r == CanalDePaquetes::Recibo::Desconectado) break;
    if (cut) continue;
    if (wav) {
      const double acc = accounted();
      const double asleep_now = rel.dormido();
      const double lag = (ahora() - started) - 0.5 - acc - en_camino();
      const double growth = asleep_now - asleep_prev;
      asleep_prev = asleep_now;
      if (lag > 30 || growth >= 1) {
        Escribiendo escribiendo(sh);
        if (auto e = wav->actualizar_cabecera()) return cortar_por_fallo(*wav, *e, sh);
        registro::escribir(formatear(
            "[rec] el micrófono no se rellena: hueco de %.0f s (el equipo durmió %.0f s) · la toma se corta a los %.1f s",
            lag, growth, acc));
        {
          std::lock_guard l(sh.m_corte);
          if (!sh.corte) sh.corte = Corte{lag, growth};
        }
        cut = true;
        continue;
      }
      if (lag > 1) {
        std::uint64_t n = std::uint64_t(lag * 16000.0);
        if (n > 0) {
          auto e = escribir_silencio(*wav, n, sh);
          if (!e) return e;
          since_flush += n;
        }
      }
    }
    if (r == CanalDePaquetes::Recibo::Tiempo) {
      if (wav) {
        Escribiendo escribiendo(sh);
        if (auto e = wav->actualizar_cabecera()) return cortar_por_fallo(*wav, *e, sh);
        since_flush = 0;
      }
      continue;
    }
    if (auto* f = std::get_if<Formato>(&msg)) {
      if (!pending && packet_seen) {
        base = last_arrival - accounted_at_arrival;
        pending = true;
      }
      remuestreador = audio::StreamingResampler(f->rate);
      canales = f->channels == 0 ? 1 : f->channels;
      rate = f->rate;
      format_seen = true;
      continue;
    }
    auto& m = std::get<Muestras>(msg).samples;
    // What found no room before this delivery goes in before it.
    if (wav && !m.empty()) {
      auto e = poner_lo_que_no_cupo(*wav, std::get<Muestras>(msg).sin_sitio_antes, sh);
      if (!e) return e;
    }
    // An empty delivery holds no audio to place.
    if (!format_seen || m.empty()) continue;
    last_arrival = rel.continuo();
    std::vector<float> mono;
    if (canales == 1) {
      mono = std::move(m);
    } else {
      mono.reserve(m.size() / canales + 1);
      for (std::size_t i = 0; i < m.size(); i += canales) {
        float s = 0;
        for (std::size_t c = i; c < std::min(m.size(), i + canales); ++c) s += m[c];
        mono.push_back(s / float(canales));
      }
    }
    if (wav && pending && rate > 0) {
      // The packets already waiting behind this one were delivered with
      // it or since: it began before them, as long ago as they all last.
      std::size_t detras = 0;
      rx.mirar([&](const Paquete& p) {
        const auto* x = std::get_if<Muestras>(&p);
        if (x) detras += x->samples.size() / canales;
        return x != nullptr;
      });
      const double gap = last_arrival - double(mono.size() + detras) / double(rate) - base - accounted();
      const long long n = redondear(gap * 16000.0);
      if (gap > 0 && n > 0) {
        auto e = escribir_silencio(*wav, std::uint64_t(n), sh);
        if (!e) return e;
        since_flush += std::uint64_t(n);
      }
    }
    std::vector<float> out = remuestreador.push(mono);
    if (wav) {
      Escribiendo escribiendo(sh);
      for (float x : out) {
        if (std::isnan(x)) x = 0;
        x = std::clamp(x, -1.0f, 1.0f);
        float v = std::trunc(x * 32767.0f);
        v = std::clamp(v, -32768.0f, 32767.0f);
        if (auto e = wav->escribir(std::int16_t(v))) return cortar_por_fallo(*wav, *e, sh);
      }
      if (auto e = wav->pasar_al_flujo()) return cortar_por_fallo(*wav, *e, sh);
      sh.written_samples.fetch_add(out.size());
      since_flush += out.size();
      // A quarter second at most waits in memory: a crash of the app loses
      // no more of the take than that.
      // A write that fails ends the take there: what comes after it would
      // be counted and lost.
      if (since_flush >= MUESTRAS_ENTRE_VOLCADOS) {
        if (auto e = wav->actualizar_cabecera()) return cortar_por_fallo(*wav, *e, sh);
        since_flush = 0;
      }
    } else {
      sh.written_samples.fetch_add(out.size());
      if (buffer) {
        std::lock_guard l(buffer->first);
        buffer->second.insert(buffer->second.end(), out.begin(), out.end());
      }
    }
    pending = false;
    packet_seen = true;
    accounted_at_arrival = accounted();
  }
  if (wav) {
    // What found no room after the last delivery (the take ended while the
    // disk held the writer up) is the end of the take, in silence.
    if (!cut) {
      auto e = poner_lo_que_no_cupo(*wav, sh.sin_sitio.load(), sh);
      if (!e) return e;
    }
    Escribiendo escribiendo(sh);
    if (auto e = wav->terminar()) {
      sh.fail(describir_fallo_de_escritura(*e, wav->segundos_en_disco()));
      return error("no se pudo cerrar el WAV: " + e->texto);
    }
  }
  return hecho();
}

}  // namespace

std::thread spawn_writer(CanalDePaquetes::Receptor rx, std::unique_ptr<EscritorWav> wav,
                         std::shared_ptr<Shared> shared, double started, Buffer buffer,
                         std::shared_ptr<FinDelEscritor> fin) {
  return std::thread([rx = std::move(rx), wav = std::move(wav), shared, started, buffer, fin]() mutable {
    std::optional<Hecho> r;
    bool cayo = false;
    try {
      r = bucle(rx, wav.get(), *shared, started, buffer);
    } catch (...) {
      cayo = true;
    }
    wav.reset();
    std::lock_guard l(fin->m);
    fin->resultado = std::move(r);
    fin->cayo = cayo;
    if (fin->borrar) {
      std::error_code ec;
      std::filesystem::remove(*fin->borrar, ec);
    }
  });
}

}  // namespace recorder

/*
 * Decodes audio from a file or from memory into mono float samples at FRECUENCIA. AudioALeer picks
 * the origin, a Fuente hides it behind read and seek functions, and abrir_pista opens the
 * container over them. The decode loop then takes packets to frames, frames to interleaved floats,
 * those to mono and through StreamingResampler, and gathers the result in Trozo pieces that are
 * joined at the end. revisar shares the opening but stops at the first frame with samples. The
 * FFmpeg functions are reached through ff(), which needs abrir_pista to have loaded the library
 * first.
 */
#include "audio/audio.hpp"
#include "base/estado.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>

#include "audio/ffmpeg.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"

namespace audio {

// ---------------------------------------------------------------- resampler

StreamingResampler::StreamingResampler(std::uint32_t r)
    : ratio_(static_cast<double>(r) / FRECUENCIA) {
  // Only lowering the rate needs a low-pass filter, to keep tones above the new range from folding
  // back as noise. Other rates get a single tap of 1, which leaves the samples as they are for the
  // interpolation in push.
  if (r > FRECUENCIA) {
    // The filter grows with the ratio, and an even m gives an odd number of taps with one exactly
    // in the middle. For 44100 Hz the ratio is 2.75625, c is 89, m is 88 and there are 89 taps.
    auto c = static_cast<std::size_t>(std::ceil(ratio_ * 32.0));
    std::size_t m = c - (c % 2);
    std::vector<double> h(m + 1);
    // In cycles per input sample. From 48000 Hz the ratio is 3 and fc is 0.15, or 7200 Hz, which
    // sits below the 8000 Hz that a 16 kHz output can hold.
    const double fc = 0.45 / ratio_;
    double suma = 0.0;
    for (std::size_t i = 0; i <= m; ++i) {
      double d = static_cast<double>(i) - static_cast<double>(m) / 2.0;
      // At the centre the sinc would be 0 / 0, so its limit, 2 * fc, is written out. The window in
      // the next line fades both ends to about zero, which limits ripple from cutting the sinc
      // short.
      double paso = d == 0.0 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * d) / (M_PI * d);
      double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / m) + 0.08 * std::cos(4.0 * M_PI * i / m);
      h[i] = w * paso;
      suma += h[i];
    }
    taps_.reserve(h.size());
    // Dividing by the sum makes the taps add up to 1, so a steady level comes out at the same
    // level.
    for (double v : h) taps_.push_back(static_cast<float>(v / suma));
  } else {
    taps_ = {1.0f};
  }
  // As long as the taps, because push puts it in front of each block to give the first samples a
  // full past.
  historia_.assign(taps_.size(), 0.0f);
}

void StreamingResampler::filtrado(std::size_t e, float& a, float& b) const {
  // The N work samples that end at x[e] (x[e] sits at scratch_[N + e]), and
  // the N that end at x[e + 1]: one pass over the taps gives both. Eight
  // partial sums each let the compiler use vector instructions (a recording
  // resamples every block of both tracks as it arrives).
  const float* w = scratch_.data() + e + 1;
  // The last tap meets w[n - 1], which is x[e]. The taps are symmetric, so running them forwards
  // gives the same result as the reversed order of a textbook convolution.
  const float* t = taps_.data();
  const std::size_t n = taps_.size();
  float pa[8] = {}, pb[8] = {};
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8)
    for (std::size_t j = 0; j < 8; ++j) {
      pa[j] += t[k + j] * w[k + j];
      pb[j] += t[k + j] * w[k + j + 1];
    }
  float sa = ((pa[0] + pa[4]) + (pa[1] + pa[5])) + ((pa[2] + pa[6]) + (pa[3] + pa[7]));
  float sb = ((pb[0] + pb[4]) + (pb[1] + pb[5])) + ((pb[2] + pb[6]) + (pb[3] + pb[7]));
  // What does not fill a group of eight: with 97 taps one is left over, and the single tap of 1 is
  // handled entirely here.
  for (; k < n; ++k) {
    sa += t[k] * w[k];
    sb += t[k] * w[k + 1];
  }
  a = sa;
  b = sb;
}

// historia_ and posicion_ carry over between calls, so a stream cut into blocks continues without
// a seam; one object therefore serves one stream, in order. A call can return nothing: at ratio 3,
// blocks of one sample give an output only every third call.
std::vector<float> StreamingResampler::push(std::span<const float> x) {
  const std::size_t L = x.size();
  if (L == 0) return {};
  // At equal rates the samples are copied through and the state is left untouched.
  if (std::fabs(ratio_ - 1.0) < 2.220446049250313e-16) return {x.begin(), x.end()};
  // A rate of 0 could never advance the position: nothing comes out.
  if (!(ratio_ > 0.0) || !std::isfinite(ratio_)) return {};
  // The past before the first block is filled with its first sample rather than with silence, so
  // the filter does not start with a ramp up from zero.
  if (!cebado_) {
    std::fill(historia_.begin(), historia_.end(), x[0]);
    cebado_ = true;
  }
  const std::size_t n = taps_.size();
  // One slot more than the work samples: the pass for x[L - 1] reads one
  // past it (for a second value that is not used there).
  scratch_.resize(n + L + 1);
  std::copy(historia_.begin(), historia_.end(), scratch_.begin());
  std::copy(x.begin(), x.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
  scratch_.back() = 0.0f;

  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(std::floor(L / ratio_)) + 2);
  while (posicion_ < static_cast<double>(L)) {
    // The position falls between two input samples: at 2.75625, e is 2 and f is 0.75625, so the
    // output lies about three quarters of the way from the filtered value at 2 to the one at 3.
    auto e = static_cast<std::size_t>(std::floor(posicion_));
    auto f = static_cast<float>(posicion_ - static_cast<double>(e));
    float a = 0.0f, b = 0.0f;
    filtrado(e, a, b);
    // At the last sample of the block the next one has not arrived, so its own value is used
    // without interpolating.
    if (f == 0.0f || e + 1 >= L) b = a;
    out.push_back(a + (b - a) * f);
    posicion_ += ratio_;
  }
  // Makes the position relative to the next block. With 10 samples at ratio 3 the outputs fall at
  // 0, 3, 6 and 9; the position ends at 12, and the next block starts at its index 2.
  posicion_ -= static_cast<double>(L);
  // Keeps the last n samples and leaves out the spare slot. Taking them from scratch_ also works
  // for a block shorter than the filter, since part of the old history is then carried on.
  std::copy(scratch_.end() - 1 - static_cast<std::ptrdiff_t>(n), scratch_.end() - 1, historia_.begin());
  return out;
}

// ---------------------------------------------------------------- sources

Fuente Fuente::de_memoria(const std::vector<std::uint8_t>& datos) {
  // Shared, because reading and seeking are two separate functions that must move one position.
  // The bytes themselves are only pointed to, so `datos` must outlive the Fuente.
  auto pos = std::make_shared<std::int64_t>(0);
  const std::vector<std::uint8_t>* d = &datos;
  Fuente f;
  f.leer = [d, pos](std::uint8_t* buf, std::size_t n) -> long {
    auto tam = static_cast<std::int64_t>(d->size());
    if (*pos >= tam) return 0;
    auto k = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), tam - *pos));
    std::memcpy(buf, d->data() + *pos, k);
    *pos += static_cast<std::int64_t>(k);
    return static_cast<long>(k);
  };
  f.buscar = [d, pos](std::int64_t off, int whence) -> std::int64_t {
    auto tam = static_cast<std::int64_t>(d->size());
    // FFmpeg's request for the total length, which must not move the position.
    if (whence == AVSEEK_SIZE) return tam;
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? *pos : whence == SEEK_END ? tam : -1;
    // A place before the start is refused, but one past the end is accepted, as lseek does; the
    // next read then returns 0.
    if (base < 0 || base + off < 0) return -1;
    *pos = base + off;
    return *pos;
  };
  return f;
}

// The descriptor is borrowed: whoever opened it closes it, after the last use of the Fuente.
Fuente Fuente::de_descriptor(int fd) {
  Fuente f;
  f.leer = [fd](std::uint8_t* buf, std::size_t n) -> long {
    for (;;) {
      ssize_t r = ::read(fd, buf, n);
      // A signal can interrupt a read before it brings any bytes; that is no failure of the file,
      // so it is tried again.
      if (r < 0 && errno == EINTR) continue;
      return static_cast<long>(r);
    }
  };
  f.buscar = [fd](std::int64_t off, int whence) -> std::int64_t {
    if (whence == AVSEEK_SIZE) {
      // The length is found by going to the end, so the old position is noted and put back, or the
      // next read would find nothing. A source that cannot seek, such as a pipe, answers -1.
      off_t actual = ::lseek(fd, 0, SEEK_CUR);
      off_t fin = ::lseek(fd, 0, SEEK_END);
      if (actual < 0 || fin < 0 || ::lseek(fd, actual, SEEK_SET) < 0) return -1;
      return fin;
    }
    return ::lseek(fd, static_cast<off_t>(off), whence);
  };
  return f;
}

// ---------------------------------------------------------------- decoding

namespace {

// The decoder's functions. Only called once abrir_pista has loaded them.
const ffmpeg::Funciones& ff() { return *ffmpeg::cargar().valor(); }

std::string texto_de(int codigo) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff().av_strerror(codigo, buf, sizeof buf);
  return buf;
}

// Translates a Fuente's answers for FFmpeg, which expects the end as AVERROR_EOF and not as 0. A
// failure that left errno at 0 becomes EIO, since AVERROR(0) would look like no error.
int leer_cb(void* opaco, std::uint8_t* buf, int n) {
  auto* f = static_cast<Fuente*>(opaco);
  long r = f->leer(buf, static_cast<std::size_t>(n));
  if (r == 0) return AVERROR_EOF;
  if (r < 0) return AVERROR(errno ? errno : EIO);
  return static_cast<int>(r);
}

std::int64_t buscar_cb(void* opaco, std::int64_t off, int whence) {
  auto* f = static_cast<Fuente*>(opaco);
  // AVSEEK_FORCE is a flag that may be added to `whence`; it is removed so that the comparisons in
  // the Fuente match.
  std::int64_t r = f->buscar(off, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(EIO) : r;
}

// Everything one decode owns, released on every path.
struct Decodificacion {
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* paquete = nullptr;
  AVFrame* cuadro = nullptr;
  std::vector<float> intercalado;
  ~Decodificacion() {
    // Nothing was made when FFmpeg could not be loaded.
    if (!io && !fmt) return;
    ff().av_frame_free(&cuadro);
    ff().av_packet_free(&paquete);
    ff().swr_free(&swr);
    ff().avcodec_free_context(&codec);
    // Closed before `io`, which the format context still points to. With custom input FFmpeg
    // leaves that context to its owner, so it is released separately below.
    if (fmt) ff().avformat_close_input(&fmt);
    if (io) {
      // Freed through `io` because FFmpeg may have replaced the buffer given at the start with
      // another one.
      ff().av_freep(&io->buffer);
      ff().avio_context_free(&io);
    }
  }
};

// A piece of decoded samples in pages mapped for it alone, unmapped when it
// goes.
struct Trozo {
  // In samples: 1048576 floats take 4 MiB and hold about 65 seconds at 16 kHz.
  static constexpr std::size_t CAPACIDAD = std::size_t(1) << 20;
  float* p = nullptr;
  std::size_t n = 0;
  Trozo() {
    void* m = ::mmap(nullptr, CAPACIDAD * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping leaves `p` null, which the code that adds a piece must check before
    // writing.
    if (m != MAP_FAILED) p = static_cast<float*>(m);
  }
  // A piece with no pages; assigning it over another is how that one's memory is released early.
  static Trozo vacio() {
    Trozo t(0);
    return t;
  }
  // The source is left null, so when the vector moves its pieces as it grows, each mapping is
  // still released once.
  Trozo(Trozo&& o) noexcept : p(std::exchange(o.p, nullptr)), n(std::exchange(o.n, 0)) {}
  Trozo& operator=(Trozo&& o) noexcept {
    if (this != &o) {
      soltar();
      p = std::exchange(o.p, nullptr);
      n = std::exchange(o.n, 0);
    }
    return *this;
  }
  Trozo(const Trozo&) = delete;
  Trozo& operator=(const Trozo&) = delete;
  ~Trozo() { soltar(); }

 private:
  explicit Trozo(int) {}
  void soltar() {
    if (p) ::munmap(p, CAPACIDAD * sizeof(float));
    p = nullptr;
  }
};

// Opens the container over `fuente` (the extension, when given, is the
// probe's hint) and finds its first audio track with a known codec.
Resultado<AVStream*> abrir_pista(Decodificacion& d, Fuente& fuente, const std::optional<std::string>& extension) {
  // Must come first: ff() takes the loaded functions without checking that there are any.
  if (auto cargado = ffmpeg::cargar(); !cargado) return error(cargado.error());
  // Failures come back as texts; the library's own messages would only
  // repeat them on standard error.
  static std::once_flag silencio;
  std::call_once(silencio, [] { ff().av_log_set_level(AV_LOG_QUIET); });
  const int tam = 64 * 1024;
  auto* buffer = static_cast<std::uint8_t*>(ff().av_malloc(tam));
  if (!buffer) return error("formato de audio no reconocido: " + texto_de(AVERROR(ENOMEM)));
  // FFmpeg keeps the address of `fuente`, so it must outlive `d`. On success the buffer belongs to
  // `io`; on failure it is still ours, hence the av_free below.
  d.io = ff().avio_alloc_context(buffer, tam, 0, &fuente, leer_cb, nullptr, buscar_cb);
  if (!d.io) {
    ff().av_free(buffer);
    return error("formato de audio no reconocido: " + texto_de(AVERROR(ENOMEM)));
  }
  d.fmt = ff().avformat_alloc_context();
  if (!d.fmt) return error("formato de audio no reconocido: " + texto_de(AVERROR(ENOMEM)));
  d.fmt->pb = d.io;
  // Tells FFmpeg that the input context is not its own to close.
  d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name only carries the extension, which the probe weighs as a hint.
  std::string nombre = extension ? "audio." + *extension : "";
  int r = ff().avformat_open_input(&d.fmt, nombre.c_str(), nullptr, nullptr);
  if (r < 0) {
    d.fmt = nullptr;  // freed by a failed open
    return error("formato de audio no reconocido: " + texto_de(r));
  }
  r = ff().avformat_find_stream_info(d.fmt, nullptr);
  if (r < 0) return error("formato de audio no reconocido: " + texto_de(r));
  // The returned track belongs to d.fmt and is valid as long as `d` is.
  for (unsigned i = 0; i < d.fmt->nb_streams; ++i) {
    AVStream* s = d.fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE) return s;
  }
  return error("el archivo no tiene pista de audio");
}


}  // namespace

Resultado<std::vector<float>> decode_source_to_mono_16k(Fuente& fuente,
                                                        std::optional<std::string> extension) {
  Decodificacion d;
  auto abierta = abrir_pista(d, fuente, extension);
  if (!abierta) return error(abierta.error());
  AVStream* pista = abierta.valor();
  int r = 0;

  const AVCodecParameters* par = pista->codecpar;
  int canales = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1;
  // A stated rate of 0 could never be resampled; FFmpeg keeps 0 for a rate
  // the container does not give, which then counts as 16 kHz.
  std::uint32_t frecuencia = par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : FRECUENCIA;
  registro::escribir("[audio] " + std::to_string(frecuencia) + " Hz · " + std::to_string(canales) +
                     " canal(es)");

  const AVCodec* decodificador = ff().avcodec_find_decoder(par->codec_id);
  if (!decodificador) return error("códec no soportado: " + texto_de(AVERROR_DECODER_NOT_FOUND));
  d.codec = ff().avcodec_alloc_context3(decodificador);
  if (!d.codec) return error("códec no soportado: " + texto_de(AVERROR(ENOMEM)));
  r = ff().avcodec_parameters_to_context(d.codec, par);
  if (r >= 0) {
    d.codec->pkt_timebase = pista->time_base;
    r = ff().avcodec_open2(d.codec, decodificador, nullptr);
  }
  if (r < 0) return error("códec no soportado: " + texto_de(r));

  StreamingResampler resampler(frecuencia);
  // The samples are gathered in pieces of a fixed size and joined once at the
  // end, each piece given back to the system as soon as it is copied: a
  // growing vector would hold its old and new storage at once whenever it
  // outgrew a length the container stated too low (or did not state), and so
  // peak at two copies. The pieces are mapped pages of their own, because
  // memory the allocator keeps for reuse after a free stays resident.
  std::vector<Trozo> trozos;
  std::size_t reunidas = 0;
  bool sin_memoria = false;
  // Spreads a block over as many pieces as it needs: with 100 places left and 250 samples, 100
  // fill the current piece and 150 open the next. It returns nothing, so running out of memory is
  // passed on through `sin_memoria`.
  auto guardar = [&](const std::vector<float>& bloque) {
    std::size_t desde = 0;
    while (desde < bloque.size()) {
      if (trozos.empty() || trozos.back().n == Trozo::CAPACIDAD) {
        trozos.emplace_back();
        if (!trozos.back().p) {
          sin_memoria = true;
          return;
        }
      }
      auto& t = trozos.back();
      const std::size_t n = std::min(Trozo::CAPACIDAD - t.n, bloque.size() - desde);
      std::memcpy(t.p + t.n, bloque.data() + desde, n * sizeof(float));
      t.n += n;
      desde += n;
    }
    reunidas += bloque.size();
  };

  d.paquete = ff().av_packet_alloc();
  d.cuadro = ff().av_frame_alloc();
  if (!d.paquete || !d.cuadro) return error("error decodificando: " + texto_de(AVERROR(ENOMEM)));

  std::vector<float> mono;
  // Converts one decoded buffer to interleaved floats, mixes it down and
  // resamples it. Answers an error text or nothing.
  auto consumir = [&](AVFrame* c) -> std::optional<std::string> {
    // Made from the first frame, when the decoder's real sample format is known. Layout and rate
    // are the same on both sides, so only the sample format changes, to interleaved floats; the
    // rate is left to `resampler`.
    if (!d.swr) {
      int e = ff().swr_alloc_set_opts2(&d.swr, &c->ch_layout, AV_SAMPLE_FMT_FLT, c->sample_rate, &c->ch_layout,
                                  static_cast<AVSampleFormat>(c->format), c->sample_rate, 0, nullptr);
      if (e >= 0) e = ff().swr_init(d.swr);
      if (e < 0) return "error decodificando: " + texto_de(e);
    }
    int ch = std::max(c->ch_layout.nb_channels, 1);
    d.intercalado.resize(static_cast<std::size_t>(c->nb_samples) * static_cast<std::size_t>(ch));
    auto* destino = reinterpret_cast<std::uint8_t*>(d.intercalado.data());
    int n = ff().swr_convert(d.swr, &destino, c->nb_samples, const_cast<const std::uint8_t**>(c->extended_data),
                        c->nb_samples);
    if (n < 0) return "error decodificando: " + texto_de(n);
    std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(ch);
    mono.clear();
    mono.reserve(total / static_cast<std::size_t>(canales) + 1);
    // Averages each group of channels, so that the mix cannot exceed the loudest of them: 0.5 and
    // 0.3 give 0.4, where the plain sum would be 0.8.
    for (std::size_t i = 0; i < total; i += static_cast<std::size_t>(canales)) {
      std::size_t fin = std::min(total, i + static_cast<std::size_t>(canales));
      float suma = 0.0f;
      for (std::size_t k = i; k < fin; ++k) suma += d.intercalado[k];
      mono.push_back(suma / static_cast<float>(canales));
    }
    guardar(resampler.push(mono));
    if (sin_memoria) return "error decodificando: " + texto_de(AVERROR(ENOMEM));
    return std::nullopt;
  };
  // Drains the frames the decoder has ready.
  auto recibir = [&]() -> std::optional<std::string> {
    for (;;) {
      int e = ff().avcodec_receive_frame(d.codec, d.cuadro);
      // Neither is a failure: the first asks for another packet, the second says the decoder is
      // empty after the final flush.
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return std::nullopt;
      if (e == AVERROR_INVALIDDATA) continue;  // a damaged buffer costs only itself
      if (e < 0) return "error decodificando: " + texto_de(e);
      auto fallo = consumir(d.cuadro);
      ff().av_frame_unref(d.cuadro);
      if (fallo) return fallo;
    }
  };

  for (;;) {
    r = ff().av_read_frame(d.fmt, d.paquete);
    if (r == AVERROR_EOF) break;
    if (r < 0) return error("error leyendo el audio: " + texto_de(r));
    // Packets of other tracks, such as video or a cover image, are released unread.
    if (d.paquete->stream_index != pista->index) {
      ff().av_packet_unref(d.paquete);
      continue;
    }
    r = ff().avcodec_send_packet(d.codec, d.paquete);
    // The decoder keeps its own reference to what it needs, so the packet can be emptied here for
    // the next read.
    ff().av_packet_unref(d.paquete);
    // A packet rejected as damaged is dropped and the reading goes on with the next.
    if (r == AVERROR_INVALIDDATA) continue;
    if (r < 0 && r != AVERROR(EAGAIN)) return error("error decodificando: " + texto_de(r));
    if (auto fallo = recibir()) return error(*fallo);
  }
  // The decoder may still hold buffers that its last packets completed.
  if (ff().avcodec_send_packet(d.codec, nullptr) >= 0) {
    if (auto fallo = recibir()) return error(*fallo);
  }
  // A track that opened but yielded no samples counts as a failure, so a successful result is
  // never empty.
  if (reunidas == 0) return error("el archivo no contiene audio decodificable");
  std::vector<float> salida;
  salida.reserve(reunidas);
  for (auto& t : trozos) {
    salida.insert(salida.end(), t.p, t.p + t.n);
    t = Trozo::vacio();
  }
  return salida;
}

// Takes what follows the last dot: "a.b.mp3" gives "mp3". A name whose only dot comes first, such
// as ".mp3", has no extension, and "a." gives an empty one.
std::optional<std::string> extension_de(const std::filesystem::path& ruta) {
  std::string nombre = ruta.filename().string();
  auto punto = nombre.rfind('.');
  if (punto == std::string::npos || punto == 0) return std::nullopt;
  std::string ext = nombre.substr(punto + 1);
  // Valid UTF-8 only.
  for (std::size_t i = 0; i < ext.size();) {
    auto c = static_cast<unsigned char>(ext[i]);
    // The lead byte tells the length of the character: 0xC3 shifted by 5 is 6, so two bytes. A
    // byte that cannot start one gives 0 and the extension is refused.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > ext.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(ext[i + k]) & 0xC0) != 0x80) return std::nullopt;
    i += n;
  }
  return ext;
}

Resultado<std::vector<float>> decode_to_mono_16k(const std::filesystem::path& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error("no se pudo abrir el audio: " + fallos::error_del_sistema(errno));
  Fuente fuente = Fuente::de_descriptor(fd);
  // The samples are in memory of their own by the time this returns, so the file can be closed
  // right after.
  auto r = decode_source_to_mono_16k(fuente, extension_de(ruta));
  ::close(fd);
  return r;
}

// Answers seconds since 1970, reading the time as UTC. A date alone means midnight: "1971-01-01"
// gives 31536000. What follows the seconds, such as ".000000Z", is not read.
std::optional<std::int64_t> fecha_iso(std::string_view t) {
  int Y, M, D, h = 0, m = 0, sec = 0, n = 0;
  const std::string s(t);
  // %n stores how many characters were read and is not counted in the result. Requiring 10 refuses
  // unpadded dates: "2024-5-1" ends at 8.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &Y, &M, &D, &n) != 3 || n != 10) return std::nullopt;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    if (std::sscanf(s.c_str() + 11, "%2d:%2d:%2d", &h, &m, &sec) != 3) return std::nullopt;
  }
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (Y < 1971 || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  // Unlike mktime, it does not apply the machine's time zone.
  const std::time_t r = timegm(&tm);
  if (r <= 0) return std::nullopt;
  return std::int64_t(r);
}

// Checks that a file really decodes without decoding it whole. An error means it cannot be used;
// success with an empty date means it is good but states no creation time.
Resultado<std::optional<std::int64_t>> revisar(const std::filesystem::path& ruta) {
  // Read through the same byte source as the decoder, so that the name never
  // reaches the library as a URL.
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error("no se pudo abrir el audio: " + fallos::error_del_sistema(errno));
  // Closes the file on every return. Being declared before `fuente` and `d`, it runs after the
  // decoder has been released.
  struct Cerrar {
    int fd;
    ~Cerrar() { ::close(fd); }
  } cerrar{fd};
  Fuente fuente = Fuente::de_descriptor(fd);
  Decodificacion d;
  auto abierta = abrir_pista(d, fuente, extension_de(ruta));
  if (!abierta) return error(abierta.error());
  AVStream* pista = abierta.valor();
  int r = 0;
  std::optional<std::int64_t> creado;
  // The container's date is preferred; the track's is taken when that one is absent or cannot be
  // parsed.
  for (AVDictionary* md : {d.fmt->metadata, pista->metadata})
    if (const AVDictionaryEntry* e = ff().av_dict_get(md, "creation_time", nullptr, 0); e && e->value && !creado)
      creado = fecha_iso(e->value);
  const AVCodec* codec = ff().avcodec_find_decoder(pista->codecpar->codec_id);
  if (!codec) return error("códec no soportado: " + texto_de(AVERROR_DECODER_NOT_FOUND));
  d.codec = ff().avcodec_alloc_context3(codec);
  if (!d.codec) return error("códec no soportado: " + texto_de(AVERROR(ENOMEM)));
  if ((r = ff().avcodec_parameters_to_context(d.codec, pista->codecpar)) < 0) return error("códec no soportado: " + texto_de(r));
  if ((r = ff().avcodec_open2(d.codec, codec, nullptr)) < 0) return error("códec no soportado: " + texto_de(r));
  d.paquete = ff().av_packet_alloc();
  d.cuadro = ff().av_frame_alloc();
  if (!d.paquete || !d.cuadro) return error("formato de audio no reconocido: " + texto_de(AVERROR(ENOMEM)));
  // A damaged start is allowed a few packets before the file counts as empty.
  for (int leidos = 0; leidos < 256;) {
    r = ff().av_read_frame(d.fmt, d.paquete);
    if (r < 0) break;
    if (d.paquete->stream_index == pista->index) {
      ++leidos;
      if (ff().avcodec_send_packet(d.codec, d.paquete) >= 0 && ff().avcodec_receive_frame(d.codec, d.cuadro) >= 0 &&
          d.cuadro->nb_samples > 0)
        return creado;
    }
    ff().av_packet_unref(d.paquete);
  }
  // A very short file can end while the decoder still holds its first frame; the null packet makes
  // it hand that over.
  if (ff().avcodec_send_packet(d.codec, nullptr) >= 0 && ff().avcodec_receive_frame(d.codec, d.cuadro) >= 0 &&
      d.cuadro->nb_samples > 0)
    return creado;
  return error("el archivo no contiene audio decodificable");
}

// ---------------------------------------------------------------- sources of a track

AudioALeer AudioALeer::de_ruta(std::filesystem::path ruta) {
  AudioALeer a;
  a.ruta_ = std::move(ruta);
  return a;
}

// Files ending in ".kqv" are read here, through the registered LectorCifrado, and kept in memory;
// for others only the path is kept, and a missing file shows up in decodificar.
Resultado<AudioALeer> AudioALeer::preparar(Estados& estados, std::filesystem::path ruta) {
  auto nombre = ruta.filename().string();
  const auto punto = nombre.rfind('.');
  const bool cifrada = punto != std::string::npos && punto > 0 && nombre.substr(punto + 1) == "kqv";
  if (!cifrada) return de_ruta(std::move(ruta));
  auto lector = estados.buscar<LectorCifrado>();
  if (!lector || !lector->leer) return error("la app está bloqueada");
  auto datos = lector->leer(ruta);
  if (!datos) return error(datos.error());
  // Dropping the last extension uncovers the inner one as the probe's hint: "nota.ogg.kqv" gives
  // "ogg".
  auto sin_kqv = ruta.parent_path() / ruta.stem();
  auto extension = extension_de(sin_kqv);
  return de_memoria(std::move(ruta), std::move(datos.valor()), std::move(extension));
}

AudioALeer AudioALeer::de_memoria(std::filesystem::path ruta, std::vector<std::uint8_t> datos,
                                  std::optional<std::string> extension) {
  AudioALeer a;
  a.ruta_ = std::move(ruta);
  a.datos_ = std::move(datos);
  a.extension_ = std::move(extension);
  return a;
}

// Whether `datos_` is set decides the route, even if it holds no bytes. The Fuente points into it,
// which holds because this object lives until the call ends.
Resultado<std::vector<float>> AudioALeer::decodificar() && {
  if (!datos_) return decode_to_mono_16k(ruta_);
  Fuente fuente = Fuente::de_memoria(*datos_);
  return decode_source_to_mono_16k(fuente, extension_);
}

std::function<void(std::uint8_t)> Pista::avisador() const {
  // The values are copied into the function, so it can be called after the Pista is gone. A
  // missing listener is checked at each call and simply gets no notice.
  auto p = progreso;
  auto n = pista, total = pistas;
  return [p, n, total](std::uint8_t porcentaje) {
    if (p && *p) (*p)(Avance{n, total, porcentaje, false});
  };
}

std::function<void()> Pista::avisador_de_limpieza() const {
  auto p = progreso;
  auto n = pista, total = pistas;
  return [p, n, total]() {
    // The percentage is fixed at 99, and the final `true` sets this notice apart from those of
    // avisador, which pass `false`.
    if (p && *p) (*p)(Avance{n, total, 99, true});
  };
}

}  // namespace audio

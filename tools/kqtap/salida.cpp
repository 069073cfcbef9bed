/*
 * Puts the track on its way to a WAV in two steps. Callers holding E.m append audio or silence to
 * E.cola; the writer thread swaps the whole queue out under that lock and writes it unlocked,
 * which keeps a slow descriptor from blocking the callers. E.frames_escritos advances when frames
 * are queued and E.frames_en_disco after they are written, so gap times follow the track rather
 * than the writer. A failed write is remembered in the Wav and in E.fallo_escritura, after which
 * the queue is drained but its contents are dropped.
 */
#include "salida.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "estado.hpp"
#include "reloj.hpp"

namespace kqtap {

namespace {

// WAV fields are little-endian whatever the host: 32036 (0x7D24) becomes 24 7D 00 00.
void pon32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

bool Wav::abrir(const std::string& ruta, std::uint32_t rate) {
  // The other side of a call is private: the file is the owner's only.
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return abrir_en(fd, rate, false);
}

bool Wav::abrir_flujo(int fd, std::uint32_t rate) { return abrir_en(fd, rate, true); }

std::optional<std::string> Wav::seguir(const std::string& ruta, std::uint32_t rate, std::uint64_t frames) {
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
  // Accepts just the 44-byte layout that abrir_en writes; a WAV with another chunk before "data"
  // is refused.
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
  // The file is cut only after every check has passed. Neither pread nor ftruncate moves the
  // offset, hence the seek to the end.
  if (::ftruncate(fd, off_t(largo)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
    const int e = errno;
    ::close(fd);
    return std::string(std::strerror(e));
  }
  // Unlike fopen, fdopen with "wb" does not truncate, so the audio kept above survives.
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

bool Wav::escribir(const std::int16_t* x, std::size_t n) {
  if (roto_ || !f_) return false;
  if (std::fwrite(x, 2, n, f_) != n) {
    roto_ = true;
    return false;
  }
  datos_ += 2 * n;
  return true;
}

bool Wav::ceros(std::size_t n) {
  // Long silences go out in blocks of at most 16000 samples: 40000 becomes 16000, 16000 and 8000.
  std::vector<std::int16_t> z(std::min<std::size_t>(n, 16000), 0);
  while (n > 0) {
    std::size_t k = std::min(n, z.size());
    if (!escribir(z.data(), k)) return false;
    n -= k;
  }
  return true;
}

bool Wav::actualizar() {
  if (!f_ || roto_) return false;
  if (std::fflush(f_) != 0) {
    roto_ = true;
    return false;
  }
  if (flujo_) return true;
  std::uint8_t b[4];
  long fin = std::ftell(f_);
  // After 16000 frames datos_ is 32000: the RIFF size at offset 4 becomes 32036 and the data size
  // at offset 40 becomes 32000.
  pon32(b, std::uint32_t(36 + datos_));
  std::fseek(f_, 4, SEEK_SET);
  std::fwrite(b, 1, 4, f_);
  pon32(b, std::uint32_t(datos_));
  std::fseek(f_, 40, SEEK_SET);
  std::fwrite(b, 1, 4, f_);
  // Back to the end, or the next samples would overwrite the header.
  std::fseek(f_, fin, SEEK_SET);
  if (std::fflush(f_) != 0) {
    roto_ = true;
    return false;
  }
  return true;
}

void Wav::cerrar() {
  if (!f_) return;
  actualizar();
  std::fclose(f_);
  f_ = nullptr;
}

bool Wav::abrir_en(int fd, std::uint32_t rate, bool flujo) {
  f_ = ::fdopen(fd, "wb");
  if (!f_) {
    ::close(fd);
    return false;
  }
  flujo_ = flujo;
  // setvbuf has to come before the first write on the stream.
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

// NaN becomes silence and the rest is clamped, then truncated toward zero: 0.5 gives 16383 and -1
// gives -32767.
std::int16_t muestra(float x) {
  const float v = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
  return std::int16_t(std::trunc(v * 32767.0f));
}

// Must run before later frames are counted, since the gap ends at the current E.frames_escritos. A
// gap of no length is discarded.
void cerrar_el_hueco() {
  if (!E.hueco) return;
  E.hueco->hasta = double(E.frames_escritos) / E.wav.rate();
  if (E.hueco->hasta > E.hueco->desde) E.huecos.push_back(*E.hueco);
  E.hueco.reset();
}

void encolar_ceros(std::size_t n, const char* causa) {
  if (n == 0) return;
  // Silence of the same cause extends the open gap; another cause, or none, ends it.
  if (E.hueco && (!causa || std::strcmp(E.hueco->causa, causa) != 0)) cerrar_el_hueco();
  if (causa && !E.hueco) E.hueco = Estado::Hueco{double(E.frames_escritos) / E.wav.rate(), 0, causa};
  if (E.cola.empty() || !E.cola.back().x.empty()) E.cola.emplace_back();
  E.cola.back().ceros += n;
  E.frames_escritos += n;
  E.frames_relleno += n;
  E.cv.notify_all();
}

void encolar_audio(std::vector<std::int16_t> x) {
  const std::size_t k = x.size();
  if (k == 0) return;
  // At 16000 Hz the limit is 80000 frames. E.en_cola still includes the batch being written,
  // because the writer subtracts it afterwards.
  if (double(E.en_cola + k) <= ESPERA_MAXIMA_S * E.wav.rate()) {
    cerrar_el_hueco();
    Trozo t;
    t.x = std::move(x);
    E.cola.push_back(std::move(t));
    E.en_cola += k;
    E.frames_escritos += k;
    E.cv.notify_all();
  } else {
    encolar_ceros(k, E.a_un_tubo ? POR_QUIEN_LEE : POR_EL_DISCO);
    E.frames_perdidos += k;
  }
}

void escribir_la_pista() {
  auto ultima = std::chrono::steady_clock::now();
  std::unique_lock l(E.m);
  while (true) {
    // The timeout lets the sizes be refreshed even when nothing is queued.
    E.cv.wait_for(l, std::chrono::seconds(1), [] { return !E.cola.empty() || E.cerrando; });
    // Closing waits for an empty queue, so pieces queued earlier are still handled.
    if (E.cola.empty() && E.cerrando) break;
    std::deque<Trozo> lote;
    lote.swap(E.cola);
    const bool roto = E.fallo_escritura;
    E.escribiendo_desde = activo();
    l.unlock();
    bool bien = !roto;
    std::uint64_t hechos = 0, audio = 0;
    for (auto& t : lote) {
      // Counted even when the piece is dropped, otherwise E.en_cola would stay high after a
      // failure.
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
    E.escribiendo_desde = 0;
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

}  // namespace kqtap

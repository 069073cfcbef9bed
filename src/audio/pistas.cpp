/*
 * Measures recorded tracks, corrects the sizes in their WAV headers and works out when a recording
 * began. One chunk walk, medir, serves files and memory through a read callback, so plain and
 * decrypted tracks are measured by the same rules. A plain track has its header repaired first,
 * because the length comes from the data size field and not from the file's size. comienzo_del_wav
 * stands apart: it takes the file's modification time or a container's creation time and subtracts
 * the length its caller gives.
 */
#include "audio/pistas.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/fallos.hpp"
#include "base/reloj.hpp"

namespace audio {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
void pon_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills all n bytes or answers false: short reads go on from where they stopped, and reaching the
// end of the file early counts as failure. That end sets no errno, which is why callers have EIO
// to fall back on.
bool leer_en(int fd, std::uint64_t off, std::uint8_t* buf, std::size_t n) {
  std::size_t hecho = 0;
  while (hecho < n) {
    ssize_t r = ::pread(fd, buf + hecho, n - hecho, off_t(off + hecho));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    hecho += std::size_t(r);
  }
  return true;
}

bool escribir_en(int fd, std::uint64_t off, const std::uint8_t* buf, std::size_t n) {
  std::size_t hecho = 0;
  while (hecho < n) {
    ssize_t r = ::pwrite(fd, buf + hecho, n - hecho, off_t(off + hecho));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    hecho += std::size_t(r);
  }
  return true;
}

// A random-access view over either a file or bytes in memory, for the reader.
using Leer = std::function<bool(std::uint64_t off, std::uint8_t* buf, std::size_t n)>;

// Walks the chunks from byte 12 until "data" and reads only that chunk's header, not its samples,
// so a prefix of the file is enough if it reaches that far. A missing signature, "data" before
// "fmt " or a failed read gives none.
std::optional<double> medir(const Leer& leer) {
  std::uint8_t cab[12];
  if (!leer(0, cab, 12)) return std::nullopt;
  if (std::memcmp(cab, "RIFF", 4) != 0 || std::memcmp(cab + 8, "WAVE", 4) != 0) return std::nullopt;
  std::uint64_t off = 12;
  bool fmt = false;
  std::uint16_t canales = 0, bits = 0;
  std::uint32_t rate = 0;
  for (int vueltas = 0; vueltas < 4096; ++vueltas) {
    std::uint8_t h[8];
    if (!leer(off, h, 8)) return std::nullopt;
    std::uint32_t tam = le32(h + 4);
    if (std::memcmp(h, "fmt ", 4) == 0) {
      if (tam < 16) return std::nullopt;
      std::uint8_t f[16];
      if (!leer(off + 8, f, 16)) return std::nullopt;
      std::uint16_t formato = le16(f);
      canales = le16(f + 2);
      rate = le32(f + 4);
      bits = le16(f + 14);
      // Zero channels or bits are refused here, so the frame size used as a divisor below is at
      // least 1.
      if (canales == 0 || bits == 0 || (formato != 1 && formato != 3 && formato != 0xFFFE)) return std::nullopt;
      fmt = true;
    } else if (std::memcmp(h, "data", 4) == 0) {
      if (!fmt) return std::nullopt;
      // The whole frames that are there: a writer cut in the middle of a
      // sample leaves a part of one at the end, which is no reason to read
      // the track as nothing (its length places later takes and marks).
      const std::uint64_t bytes_por_cuadro = std::uint64_t((bits + 7u) / 8u) * canales;
      if (rate == 0) return std::nullopt;
      // For 16-bit stereo at 48,000 per second a frame is 4 bytes, so a size of 192,003 gives
      // 48,000 whole frames and 1.0 second.
      return double(tam / bytes_por_cuadro) / double(rate);
    }
    // An odd-sized chunk is followed by a padding byte that its size does not count: a size of 27
    // at offset 12 puts the next chunk at 48.
    off += 8 + std::uint64_t(tam) + (tam & 1u);
  }
  return std::nullopt;
}

}  // namespace

void ajustar_cabecera_wav(std::uint8_t* inicio, std::size_t n, std::uint64_t largo) {
  // The bounds keep the subtractions from wrapping and the sizes within 32 bits. With a largo of
  // 32,044 the fields become 32,036 and 32,000; n covers only the bytes at hand and may be less
  // than largo.
  if (n < 44 || largo < 44 || largo - 8 > UINT32_MAX) return;
  if (std::memcmp(inicio, "RIFF", 4) != 0 || std::memcmp(inicio + 8, "WAVE", 4) != 0 ||
      std::memcmp(inicio + 36, "data", 4) != 0)
    return;
  pon_le32(inicio + 4, std::uint32_t(largo - 8));
  pon_le32(inicio + 40, std::uint32_t(largo - 44));
}

Resultado<bool> repair_wav_header(const std::filesystem::path& path) {
  Fd f;
  // A track is a regular file of the audio folder: a link at its name (to a
  // file anywhere) is never written through, and a pipe there is neither
  // waited for nor read.
  f.fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) return error("no se pudo abrir " + path.string() + ": " + fallos::error_del_sistema(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return error(fallos::error_del_sistema(errno));
  if (!S_ISREG(st.st_mode)) return error("no es un archivo WAV");
  const std::uint64_t tam = std::uint64_t(st.st_size);
  if (tam < 44) return error("el archivo es demasiado corto para ser un WAV");
  std::uint8_t cab[12];
  if (!leer_en(f.fd, 0, cab, 12)) return error(fallos::error_del_sistema(errno ? errno : EIO));
  if (std::memcmp(cab, "RIFF", 4) != 0 || std::memcmp(cab + 8, "WAVE", 4) != 0) return error("no es un archivo WAV");
  const std::uint32_t riff = le32(cab + 4);
  std::uint64_t off = 12;
  while (true) {
    std::uint8_t h[8];
    if (off + 8 > tam || !leer_en(f.fd, off, h, 8)) return error("el WAV no tiene chunk de datos");
    std::uint32_t t = le32(h + 4);
    if (std::memcmp(h, "data", 4) == 0) break;
    off += 8 + std::uint64_t(t) + (t & 1u);
    if (off + 8 > tam) return error("el WAV no tiene chunk de datos");
  }
  std::uint8_t dh[4];
  if (!leer_en(f.fd, off + 4, dh, 4)) return error(fallos::error_del_sistema(errno ? errno : EIO));
  const std::uint32_t datos = le32(dh);
  // Nothing is written when both sizes agree, which also preserves the modification time that
  // comienzo_del_wav reads. The data is taken to run to the end of the file: 32,044 bytes with
  // "data" at offset 36 expect 32,036 and 32,000. Because both fields are tested, a repair that
  // stopped between the two writes is completed by the next call.
  if (std::uint64_t(riff) == tam - 8 && std::uint64_t(datos) == tam - off - 8) return false;
  std::uint8_t v[4];
  pon_le32(v, std::uint32_t(tam - 8));
  if (!escribir_en(f.fd, 4, v, 4)) return error(fallos::error_del_sistema(errno ? errno : EIO));
  pon_le32(v, std::uint32_t(tam - off - 8));
  if (!escribir_en(f.fd, off + 4, v, 4)) return error(fallos::error_del_sistema(errno ? errno : EIO));
  return true;
}

std::optional<double> wav_seconds(const std::filesystem::path& path) {
  Fd f;
  // Opening a pipe for reading would wait for a writer; only a file is read.
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return medir([&](std::uint64_t off, std::uint8_t* buf, std::size_t n) { return leer_en(f.fd, off, buf, n); });
}

std::optional<double> wav_seconds_de_bytes(std::span<const std::uint8_t> bytes) {
  return medir([&](std::uint64_t off, std::uint8_t* buf, std::size_t n) {
    if (off > bytes.size() || n > bytes.size() - off) return false;
    std::memcpy(buf, bytes.data() + off, n);
    return true;
  });
}

}  // namespace audio

namespace {

std::optional<std::string> extension(const std::filesystem::path& p) {
  std::string nombre = p.filename().string();
  if (nombre == "..") return std::nullopt;
  auto punto = nombre.rfind('.');
  if (punto == std::string::npos || punto == 0) return std::nullopt;
  return nombre.substr(punto + 1);
}

}  // namespace

std::optional<double> segundos_de_la_pista(const std::filesystem::path& path, const LectorDeRango& descifrar) {
  if (extension(path) == std::optional<std::string>("kqv")) {
    if (!descifrar) return std::nullopt;
    auto bytes = descifrar(path, 65536);
    if (!bytes) return std::nullopt;
    return audio::wav_seconds_de_bytes(*bytes);
  }
  (void)audio::repair_wav_header(path);
  // The outcome of the repair is ignored: a file that cannot be opened for writing is still
  // measured by the sizes it has.
  return audio::wav_seconds(path);
}

bool es_audio_grabado(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // Takes off the encryption extension to see the one beneath: "toma.wav.kqv" counts as recorded,
  // "toma.mp3.kqv" and "toma.kqv" do not.
  if (extension(p) == std::optional<std::string>("kqv")) p = p.parent_path() / p.stem();
  return extension(p) == std::optional<std::string>("wav");
}

namespace fecha_del_contenedor {

std::optional<std::uint64_t> leer(std::FILE* f, std::uint64_t offset, unsigned n) {
  if (n > 8 || offset > std::uint64_t(INT64_MAX)) return std::nullopt;
  if (::fseeko(f, off_t(offset), SEEK_SET) != 0) return std::nullopt;
  std::uint8_t b[8];
  if (n > 0 && std::fread(b, 1, n, f) != n) return std::nullopt;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace fecha_del_contenedor

std::int64_t comienzo_del_wav(const std::filesystem::path& path, double segundos) {
  constexpr std::uint64_t EPOCA_1904 = 2082844800ull;
  constexpr std::uint64_t ULTIMO_SEGUNDO = 253402300799ull;  // 9999-12-31 23:59:59 UTC
  std::int64_t base;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) {
    base = std::int64_t(st.st_mtim.tv_sec);
  } else {
    base = ahora();
  }
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    struct stat fs {};
    if (::fstat(fileno(f), &fs) == 0) {
      std::uint64_t limite = std::uint64_t(fs.st_size);
      std::uint64_t off = 0;
      using fecha_del_contenedor::leer;
      // Walks boxes laid out as in MP4, each with a big-endian size and a type. In a WAV, "RIFF"
      // read as a size is 1,380,533,830, which jumps past the end of a smaller file, so the
      // modification time stands.
      while (off < limite && limite - off > 7) {
        auto tam32 = leer(f, off, 4);
        auto tipo = leer(f, off + 4, 4);
        if (!tam32 || !tipo) break;
        std::uint64_t tam = *tam32;
        std::uint64_t cabecera = 8;
        if (tam == 1) {
          auto t64 = leer(f, off + 8, 8);
          if (!t64 || *t64 < 16) break;
          tam = *t64;
          cabecera = 16;
        } else if (tam == 0) {
          tam = limite - off;
        } else if (tam < 8) {
          break;
        }
        if (off > UINT64_MAX - tam) break;
        const std::uint64_t fin = off + tam;
        if (*tipo == 0x6D6F6F76u) {  // "moov"
          // Enters "moov" instead of skipping it, and narrows the limit so that the search for
          // "mvhd" does not run past it.
          limite = std::min(limite, fin);
          off += cabecera;
          continue;
        }
        if (*tipo == 0x6D766864u) {  // "mvhd"
          auto version = leer(f, off + cabecera, 1);
          if (!version) break;
          // A version byte and three flag bytes come before the creation time, which takes 8 bytes
          // in version 1 and 4 otherwise.
          auto creado = leer(f, off + cabecera + 4, *version == 1 ? 8 : 4);
          // A 64-bit time is the file's to choose: one past any date the
          // app can write (year 9999) says nothing and is not taken.
          if (creado && *creado > EPOCA_1904 && *creado - EPOCA_1904 <= ULTIMO_SEGUNDO)
            base = std::int64_t(*creado - EPOCA_1904);
          break;
        }
        off = fin;
      }
    }
    std::fclose(f);
  }
  // A length that is no number, or one that would run the time out of
  // range, leaves the file's own time.
  std::int64_t comienzo = base;
  // The finite and range tests come first because llround has no defined result for a value that
  // does not fit. A base of 1,700,000,000 and 90.4 seconds give 1,699,999,910.
  if (!std::isfinite(segundos) || std::fabs(segundos) > double(ULTIMO_SEGUNDO) ||
      __builtin_sub_overflow(base, std::int64_t(std::llround(segundos)), &comienzo))
    return base;
  return comienzo;
}

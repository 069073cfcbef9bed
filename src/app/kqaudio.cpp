#include "app/kqaudio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/fallos.hpp"

namespace kqaudio {

namespace fs = std::filesystem;

std::optional<std::string> Respuesta::cabecera(const std::string& nombre) const {
  for (const auto& [k, v] : cabeceras)
    if (k == nombre) return v;
  return std::nullopt;
}

namespace {

Respuesta texto(int estado, std::string cuerpo) {
  return {estado, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(cuerpo), nullptr};
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_valido(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::optional<std::uint64_t> numero(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

bool visible(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

const char* tipo(const std::optional<std::string>& ext) {
  if (!ext) return "application/octet-stream";
  if (*ext == "flac") return "audio/flac";
  if (*ext == "wav") return "audio/wav";
  if (*ext == "mp3") return "audio/mpeg";
  if (*ext == "m4a" || *ext == "mp4") return "audio/mp4";
  if (*ext == "ogg") return "audio/ogg";
  return "application/octet-stream";
}

// Bytes [pos, fin) of an open plain file.
class ArchivoLlano : public Fuente {
 public:
  ArchivoLlano(int fd, fs::path ruta, std::uint64_t pos, std::uint64_t fin)
      : fd_(fd), ruta_(std::move(ruta)), pos_(pos), fin_(fin) {}
  ~ArchivoLlano() override { ::close(fd_); }
  ArchivoLlano(const ArchivoLlano&) = delete;
  ArchivoLlano& operator=(const ArchivoLlano&) = delete;

  Resultado<std::size_t> leer(char* destino, std::size_t max) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, fin_ - pos_));
    if (n == 0) return std::size_t{0};
    for (;;) {
      const ssize_t r = ::pread(fd_, destino, n, static_cast<off_t>(pos_));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return error(fallos::con_errno("no se pudo leer " + ruta_.string()));
      pos_ += static_cast<std::uint64_t>(r);
      // A file cut short since it was measured ends the range here.
      if (r == 0) fin_ = pos_;
      return static_cast<std::size_t>(r);
    }
  }

 private:
  int fd_;
  fs::path ruta_;
  std::uint64_t pos_, fin_;
};

}  // namespace

Resultado<std::shared_ptr<Fuente>> abrir_llano(const fs::path& p, std::uint64_t inicio, std::uint64_t fin) {
  // O_NONBLOCK: opening a named pipe (or a device) waits for a writer that
  // may never come; with it the open returns at once and the check below
  // refuses what is not a regular file. Reads of regular files ignore it.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return error(fallos::con_errno("no se pudo leer " + p.string()));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return error("no se pudo leer " + p.string() + ": no es un archivo");
  }
  if (fin > inicio) {
    char uno;
    ssize_t r;
    do {
      r = ::pread(fd, &uno, 1, static_cast<off_t>(inicio));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      const std::string e = fallos::con_errno("no se pudo leer " + p.string());
      ::close(fd);
      return error(e);
    }
  }
  return std::shared_ptr<Fuente>(std::make_shared<ArchivoLlano>(fd, p, inicio, std::max(inicio, fin)));
}

Claves sin_cifrado() {
  return {[](const fs::path&) -> std::optional<std::uint64_t> { return std::nullopt; }, abrir_llano};
}

std::string decodificar_ruta(std::string_view r) {
  while (!r.empty() && r.front() == '/') r.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '%' && i + 2 < r.size() && hex(r[i + 1]) >= 0 && hex(r[i + 2]) >= 0) {
      out += static_cast<char>(hex(r[i + 1]) * 16 + hex(r[i + 2]));
      i += 2;
    } else {
      out += r[i];
    }
  }
  return utf8_valido(out);
}

std::optional<std::string> extension_de_audio(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext == ".kqv") ext = p.stem().extension().string();
  if (ext.size() <= 1) return std::nullopt;
  return ext.substr(1);
}

namespace {
// Whether `hijo` is `padre` or inside it, component by component.
bool dentro(const fs::path& hijo, const fs::path& padre) {
  auto h = hijo.begin();
  for (auto p = padre.begin(); p != padre.end(); ++p, ++h) {
    if (h == hijo.end() || *h != *p) return false;
  }
  return true;
}
}  // namespace

namespace {

const char* const kNoEsGrabacion = "esa ruta no es una grabacion de esta app";

// The range [inicio, fin) a "range" header asks for, or nothing for the whole
// track. A header that is not one well-formed byte range is ignored: a start
// or an end that is not a number is never read as absent (" 0-1" is not the
// suffix "-1"), and several ranges are not merged into one.
struct Rango {
  std::uint64_t inicio = 0, fin = 0;
  bool parcial = false;
};
Rango leer_rango(const std::optional<std::string>& rango, std::uint64_t total) {
  Rango r{0, total, false};
  if (!rango || !visible(*rango) || rango->size() <= 5 || rango->rfind("bytes=", 0) != 0) return r;
  const std::string_view resto = std::string_view(*rango).substr(6);
  const auto guion = resto.find('-');
  if (guion == std::string_view::npos) return r;
  const std::string_view ta = resto.substr(0, guion), tb = resto.substr(guion + 1);
  const auto a = numero(ta);
  const auto b = numero(tb);
  if ((!ta.empty() && !a) || (!tb.empty() && !b)) return r;
  if (a && (!b || *b >= *a)) {
    r.parcial = true;
    r.inicio = *a;
    // An end at or past the last byte (up to 2^64 - 1) stops at the total.
    r.fin = b && *b < total ? *b + 1 : total;
  } else if (!a && b) {
    r.parcial = true;
    r.inicio = *b > total ? 0 : total - *b;
    r.fin = total;
  }
  return r;
}

}  // namespace

Respuesta atender(const std::string& ruta, const std::optional<std::string>& rango, const Resultado<fs::path>& notas,
                  const Claves& claves, const DeLaBiblioteca& de_la_biblioteca) {
  if (!notas) return texto(500, "sin carpeta de notas");
  // A NUL would cut the name the system opens short of the name checked here.
  if (ruta.empty() || ruta.find('\0') != std::string::npos) return texto(403, kNoEsGrabacion);
  const fs::path archivo = ruta;
  std::error_code e1, e2;
  const fs::path real = fs::canonical(archivo, e1);
  const fs::path carpeta = fs::canonical(notas.valor(), e2);
  if (e1 || e2 || !dentro(real, carpeta)) return texto(403, kNoEsGrabacion);
  // Only a regular file: a named pipe or a device would block the read, a
  // folder has nothing to play. stat() itself never waits on a writer.
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return texto(403, kNoEsGrabacion);

  const bool cifrada = archivo.extension() == ".kqv";
  std::optional<std::uint64_t> largo_cifrado;
  if (cifrada) {
    // Asked before the library is: while it is locked the library knows no
    // track, and the player says why it cannot play.
    largo_cifrado = claves.largo_cifrado ? claves.largo_cifrado(real) : std::nullopt;
    if (!largo_cifrado) return texto(423, "la app esta bloqueada");
  }
  if (!de_la_biblioteca || !de_la_biblioteca(ruta)) return texto(403, kNoEsGrabacion);
  const std::uint64_t total = cifrada ? *largo_cifrado : static_cast<std::uint64_t>(st.st_size);

  const Rango r = leer_rango(rango, total);
  if (r.parcial && r.inicio >= total) {
    return {416, {{"Content-Range", "bytes */" + std::to_string(total)}}, {}, nullptr};
  }
  auto fuente = claves.abrir_rango(real, r.inicio, r.fin);
  if (!fuente) return texto(500, fuente.error());
  Respuesta out;
  out.estado = r.parcial ? 206 : 200;
  out.cabeceras = {{"Content-Type", tipo(extension_de_audio(archivo))},
                   {"Accept-Ranges", "bytes"},
                   {"Content-Length", std::to_string(r.fin - r.inicio)}};
  if (r.parcial) {
    out.cabeceras.emplace_back("Content-Range", "bytes " + std::to_string(r.inicio) + "-" +
                                                    std::to_string(r.fin - 1) + "/" + std::to_string(total));
  }
  out.fuente = std::move(fuente.valor());
  return out;
}

namespace {

Respuesta sin_cuerpo(int estado) { return {estado, {}, {}, nullptr}; }

}  // namespace

std::variant<std::string, Respuesta> pasar(const Pedido& p, std::string_view secreto, std::uint16_t puerto) {
  // The secret first, in constant time: nothing else of a stranger's
  // request is looked at.
  const std::string prefijo = "/" + std::string(secreto) + "/";
  if (secreto.empty() || p.ruta.size() < prefijo.size() ||
      CRYPTO_memcmp(p.ruta.data(), prefijo.data(), prefijo.size()) != 0)
    return sin_cuerpo(403);
  // Only the address the pages were given: a page that had a name of its own
  // resolve to 127.0.0.1 sends that name.
  const std::string aqui = "127.0.0.1:" + std::to_string(puerto);
  if (p.destino != aqui || p.host != aqui) return sin_cuerpo(403);
  // A media element sends no Origin; anything that does is some page's
  // script, and no page's script is answered.
  if (p.origen) return sin_cuerpo(403);
  if (p.metodo != "GET" && p.metodo != "HEAD") {
    Respuesta r = sin_cuerpo(405);
    r.cabeceras.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  // The file path follows the secret's "/" (a page writes it as one
  // percent-encoded component, so it begins with its own "/").
  return std::string(p.ruta.substr(prefijo.size()));
}

std::string secreto_nuevo() {
  unsigned char azar[16];
  if (RAND_bytes(azar, sizeof azar) != 1) return {};
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : azar) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  OPENSSL_cleanse(azar, sizeof azar);
  return s;
}

std::string codificar_componente(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += d[c >> 4];
      out += d[c & 15];
    }
  }
  return out;
}

}  // namespace kqaudio

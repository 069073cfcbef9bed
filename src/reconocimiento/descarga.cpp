/*
 * Fetches a speech model and, when it is missing, the voice detector into the "modelos" folder.
 * download decides which files are needed and joins their progress into one total;
 * descargar_archivo does the work for one file. Parcial owns the ".part" file, its lock and the
 * running hash, and is used in a fixed order: reservar, retomar, escribir for the body, digesto,
 * entregar. Bytes on disk, hash and count have to move together, so a restart goes through
 * de_cero, which resets all three. Most failures keep the partial bytes, and the next attempt
 * continues from them.
 */
#include "reconocimiento/descarga.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/registro.hpp"
#include "reconocimiento/red.hpp"

namespace models {

namespace {

// Redirects may leave the model host only for its file-delivery domain
// (cmake/modelos.cmake).
#ifndef NUVARO_MODELOS_ENTREGA
#error "the model host's file-delivery domain comes from cmake/modelos.cmake"
#endif

std::string errno_texto(int e) { return std::error_code(e, std::generic_category()).message(); }

// Rounds to the nearest decimal megabyte: 1,499,999 bytes give 1 and 1,500,000 give 2.
std::uint64_t mb(std::uint64_t b) { return (b + 500000) / 1000000; }

#ifdef NUVARO_TEST_HOOKS
// "archivo=hex;archivo=hex" from the environment.
std::optional<std::string> de_la_lista(const char* var, std::string_view clave) {
  const char* v = std::getenv(var);
  if (!v) return std::nullopt;
  std::string_view s(v);
  while (!s.empty()) {
    auto fin = s.find(';');
    std::string_view par = s.substr(0, fin);
    auto igual = par.find('=');
    // The first matching entry wins, and an entry without "=" is skipped.
    if (igual != std::string_view::npos && par.substr(0, igual) == clave) return std::string(par.substr(igual + 1));
    if (fin == std::string_view::npos) break;
    s.remove_prefix(fin + 1);
  }
  return std::nullopt;
}
#endif

}  // namespace

void to_json(nlohmann::ordered_json& j, const Progress& p) {
  j = nlohmann::ordered_json::object();
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["done"] = p.done;
}

std::string direccion_de(const Entrada& e) {
#ifdef NUVARO_TEST_HOOKS
  // A local server stands in for the model host: same paths, its own origin.
  if (const char* h = std::getenv("NUVARO_PRUEBA_HOST_MODELOS"); h && *h) {
    std::string u = e.url();
    auto esquema = u.find("://");
    auto ruta = u.find('/', esquema == std::string::npos ? 0 : esquema + 3);
    return std::string(h) + (ruta == std::string::npos ? "/" : u.substr(ruta));
  }
#endif
  return e.url();
}

std::string_view dominio_de_entrega() { return NUVARO_MODELOS_ENTREGA; }

std::string digesto_de(const Entrada& e) {
#ifdef NUVARO_TEST_HOOKS
  if (auto d = de_la_lista("NUVARO_PRUEBA_DIGESTOS", e.archivo)) return *d;
#endif
  return std::string(e.sha256);
}

bool recomendado(const Entrada& e) {
#ifdef NUVARO_TEST_HOOKS
  if (const char* r = std::getenv("NUVARO_PRUEBA_RECOMENDADO"); r && *r) return e.id == r;
#endif
  return e.recomendado;
}

// ------------------------------------------------------------------ Parcial

Parcial::Parcial(std::filesystem::path ruta, int fd)
    : ruta_(std::move(ruta)), fd_(fd), sha_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr);
}

Parcial::Parcial(Parcial&& o) noexcept
    : ruta_(std::move(o.ruta_)),
      fd_(o.fd_),
      contados_(o.contados_),
      sha_(std::move(o.sha_)),
      entregado_(o.entregado_),
      descartar_(o.descartar_) {
  // The moved-from object must give up the descriptor, or its destructor would close the file and
  // drop the lock under the new owner.
  o.fd_ = -1;
}

Parcial::~Parcial() { cerrar(); }

// Runs from entregar and again from the destructor; the -1 left in fd_ makes the second run do
// nothing. A partial with bytes in it stays on disk for the next attempt, while an empty or
// discarded one is removed. After a delivery the path no longer belongs to this file, so nothing
// is unlinked.
void Parcial::cerrar() {
  if (fd_ < 0) return;
  if (!entregado_) {
    struct stat st {};
    bool vacio = ::fstat(fd_, &st) == 0 && st.st_size == 0;
    // Removed while still locked, so no other attempt picks up what is discarded.
    if (vacio || descartar_) ::unlink(ruta_.c_str());
  }
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

// Takes the lock without waiting: a second download of the same file gets an error at once, even
// within this process, because flock belongs to the open file and not to the process.
Resultado<Parcial> Parcial::reservar(const std::filesystem::path& ruta) {
  for (int intento = 0; intento < 2; ++intento) {
    // No O_TRUNC here: the bytes of an earlier attempt are what retomar continues from.
    int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return error("no se pudo escribir en disco: " + errno_texto(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return error("el modelo ya se está descargando");
    }
    struct stat a {}, b {};
    // Between open and flock the previous holder may have renamed or unlinked the file, which
    // leaves this lock on an inode the path no longer names. Comparing device and inode detects
    // that, and the loop opens the path once more.
    bool igual = ::fstat(fd, &a) == 0 && ::stat(ruta.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (igual) {
      Parcial p(ruta, fd);
      return p;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  return error("el modelo ya se está descargando");
}

// Reads the whole partial file through the hash, since the state of the hash is not kept between
// attempts. It answers the offset to continue from and leaves the file position at the end, where
// escribir goes on.
Resultado<std::uint64_t> Parcial::retomar(std::uint64_t esperado) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return error("no se pudo leer " + ruta_.string() + ": " + errno_texto(errno));
  // A file already at or past the expected size has nothing left to ask for, so it starts again:
  // with 1000 expected, 1000 bytes on disk give offset 0.
  if (static_cast<std::uint64_t>(st.st_size) >= esperado) {
    auto r = de_cero();
    if (!r) return error(r.error());
    return std::uint64_t{0};
  }
  if (::lseek(fd_, 0, SEEK_SET) < 0) return error("no se pudo leer " + ruta_.string() + ": " + errno_texto(errno));
  char buf[8192];
  std::uint64_t n = 0;
  for (;;) {
    ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return error("no se pudo leer " + ruta_.string() + ": " + errno_texto(errno));
    if (r == 0) break;
    EVP_DigestUpdate(sha_.get(), buf, static_cast<std::size_t>(r));
    n += static_cast<std::uint64_t>(r);
  }
  contados_ = n;
  return n;
}

// ftruncate does not move the file position; without the lseek the next write would land at the
// old offset and leave a run of zeros before it.
Hecho Parcial::de_cero() {
  int r;
  do r = ::ftruncate(fd_, 0);
  while (r != 0 && errno == EINTR);
  if (r != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return error("no se pudo escribir: " + errno_texto(errno));
  EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr);
  contados_ = 0;
  return hecho();
}

// write may take fewer bytes than given, hence the loop. Hash and count advance only once the
// whole piece is written; after an error they may lag behind the file, but the next attempt hashes
// again from disk.
Hecho Parcial::escribir(const char* datos, std::size_t n) {
  std::size_t hecho_ = 0;
  while (hecho_ < n) {
    ssize_t r = ::write(fd_, datos + hecho_, n - hecho_);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return error("no se pudo escribir: " + errno_texto(errno));
    hecho_ += static_cast<std::size_t>(r);
  }
  EVP_DigestUpdate(sha_.get(), datos, n);
  contados_ += n;
  return hecho();
}

// The hash accepts no more data after this until de_cero starts it again. The high half of a byte
// comes first: 0xAF gives "af".
std::string Parcial::digesto() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(sha_.get(), d, &n);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += hex[d[i] >> 4];
    s += hex[d[i] & 15];
  }
  return s;
}

// The data is synced before the rename, so the final name does not appear ahead of the contents.
// If either step fails, entregado_ stays false and the partial file is kept.
Hecho Parcial::entregar(const std::filesystem::path& destino) {
  int r;
  do r = ::fsync(fd_);
  while (r != 0 && errno == EINTR);
  std::string fallo;
  if (r != 0) fallo = errno_texto(errno);
  else if (::rename(ruta_.c_str(), destino.c_str()) != 0) fallo = errno_texto(errno);
  else entregado_ = true;
  // The error text was taken before this call, because unlocking and closing may change errno.
  cerrar();
  if (!fallo.empty()) return error("no se pudo guardar el modelo: " + fallo);
  return hecho();
}

// ------------------------------------------------------------------ one file

namespace {

constexpr std::uint64_t CADA_AVISO = 2097152;  // 2 MiB of body between progress messages

}  // namespace

// An early return leaves the cleaning up to the destructor of parcial, which releases the lock and
// keeps or removes the bytes.
Resultado<std::filesystem::path> descargar_archivo(const std::filesystem::path& G, const Entrada& entrada,
                                                   const std::string& direccion, const std::string& digesto,
                                                   const Opciones& op) {
  const std::uint64_t S = entrada.bytes;
  const std::filesystem::path T = G / std::string(entrada.archivo);
  std::error_code ec;
  std::filesystem::create_directories(G, ec);
  if (ec) return error("no se pudo crear " + G.string() + ": " + ec.message());

  auto reservado = Parcial::reservar(G / (std::string(entrada.archivo) + ".part"));
  if (!reservado) return error(reservado.error());
  Parcial parcial = std::move(reservado).valor();
  auto O_ = parcial.retomar(S);
  if (!O_) return error(O_.error());
  const std::uint64_t O = O_.valor();

  auto libre = op.espacio ? op.espacio(G) : espacio_libre(G);
  // Only the missing part has to fit: with 1000 MB expected and 400 on disk, 600 are needed. When
  // the free space is unknown the check is skipped.
  if (libre && *libre < S - O)
    return error("no hay espacio suficiente: hacen falta " + std::to_string(mb(S - O)) + " MB y quedan " +
                 std::to_string(mb(*libre)) + " MB libres");

  auto destinos = red::destinos_de(direccion, std::string(dominio_de_entrega()));
  if (!destinos) return error("no se pudo preparar la descarga: la dirección no es segura");

  // C counts bytes of the whole file, resumed ones included; ultimo is the value of C at the last
  // progress message.
  std::uint64_t C = 0, ultimo = 0;
  red::Receptor rec;
  rec.cancelar = op.cancelar;
  rec.al_empezar = [&](const red::Respuesta& r) -> std::optional<std::string> {
    std::uint64_t B = 0;
    // A partial response must continue exactly at O. With O = 400 and S = 1000 the header has to
    // read "bytes 400-999/1000"; anything else discards the partial file, as the message promises.
    // Any other status leaves B at 0, meaning the body is the whole file.
    if (r.estado == 206) {
      bool visible = r.content_range.has_value();
      if (visible)
        for (unsigned char ch : *r.content_range)
          if (!(ch == '\t' || (ch >= 0x20 && ch <= 0x7e))) visible = false;
      const std::string esperado = "bytes " + std::to_string(O) + "-" + std::to_string(S - 1) + "/" + std::to_string(S);
      if (!(O > 0 && visible && *r.content_range == esperado)) {
        parcial.descartar();
        return "el servidor no siguió la descarga donde iba: vuelve a intentarlo y empezará de cero";
      }
      B = O;
    }
    // The announced length covers only the body, so the resumed bytes are added: 400 + 600 = 1000.
    // The check stands before de_cero, so a response of the wrong size does not wipe what was
    // saved. Without a length, the comparison of C and S after the transfer decides.
    if (r.longitud && B + *r.longitud != S)
      return "el servidor no ofrece el modelo esperado (" + std::to_string(mb(B + *r.longitud)) + " MB en vez de " +
             std::to_string(mb(S)) + " MB)";
    if (B == 0) {
      if (auto z = parcial.de_cero(); !z) return z.error();
    }
    C = B;
    ultimo = B;
    return std::nullopt;
  };
  rec.al_recibir = [&](std::string_view trozo) -> std::optional<std::string> {
    if (auto w = parcial.escribir(trozo.data(), trozo.size()); !w) return w.error();
    C += trozo.size();
    if (C - ultimo > CADA_AVISO) {
      ultimo = C;
      if (op.progreso) op.progreso(Progress{C, S, false});
    }
    return std::nullopt;
  };

  auto r = red::obtener(direccion, O, 30, *destinos, rec);
  switch (r.fallo) {
    case red::Fallo::ninguno: break;
    case red::Fallo::preparar: return error("no se pudo preparar la descarga: " + r.texto);
    case red::Fallo::desvio:
      return error(
          "la descarga se desvió a un sitio que no es Hugging Face y se detuvo: vuelve a intentarlo y, si se repite, "
          "prueba desde otra red");
    case red::Fallo::conexion: return error("no se pudo conectar para descargar el modelo: " + r.texto);
    case red::Fallo::estado: return error("la descarga falló con estado " + r.texto);
    case red::Fallo::corte: return error("se cortó la descarga: " + r.texto);
    case red::Fallo::receptor: return error(r.texto);
    case red::Fallo::cancelada: return error("se cortó la descarga: cancelada");
  }
  // The bytes stay on disk here: a short file is continued next time, and one that is too long is
  // restarted by retomar.
  if (C != S)
    return error("descarga incompleta (" + std::to_string(mb(C)) + " de " + std::to_string(mb(S)) +
                 " MB): vuelve a intentarlo");
  // The hash covers the resumed bytes as well as the new ones. On a mismatch nobody can tell which
  // bytes are wrong, so continuing would be pointless and the file is discarded.
  if (parcial.digesto() != digesto) {
    parcial.descartar();
    return error(
        "la descarga llegó alterada y se descartó: vuelve a intentarlo y, si se repite, prueba desde otra red");
  }
  if (auto e = parcial.entregar(T); !e) return error(e.error());
  // Sent after the rename, so whoever sees "done" finds the file in place.
  if (op.progreso) op.progreso(Progress{C, S, true});
  return T;
}

// ------------------------------------------------------------------ model + detector

Resultado<Descargado> download(const std::filesystem::path& datos, const std::string& id, bool reemplazar,
                               const Opciones& op) {
  const Entrada* modelo = nullptr;
  for (const auto& e : modelos())
    if (e.id == id) modelo = &e;
  if (!modelo) return error("modelo desconocido: " + id);

  const auto ubic = localizar(datos, *modelo);
  const bool hay = std::holds_alternative<Encontrado>(ubic);
  // W and V are the bytes still to fetch for the model and the detector, 0 for a file that is not
  // needed. Their sum is the total in the progress messages of both downloads.
  const std::uint64_t W = (reemplazar || !hay) ? modelo->bytes : 0;
  const std::uint64_t V = std::holds_alternative<Encontrado>(localizar(datos, silero())) ? 0 : silero().bytes;
  const std::filesystem::path G = datos / "modelos";

  Descargado d;
  if (!reemplazar && hay) {
    d.ruta = std::get<Encontrado>(ubic).ruta;
  } else {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the target also counts as
    // existing.
    d.existia = std::filesystem::exists(std::filesystem::symlink_status(G / std::string(modelo->archivo), ec));
    Opciones uno = op;
    // The model's own "done" is passed on only when no detector follows. With W = 900 and V = 2,
    // the finished model reports 900 of 902, not done.
    uno.progreso = [&](const Progress& p) {
      if (op.progreso) op.progreso(Progress{p.downloaded, W + V, p.done && V == 0});
    };
    auto r = descargar_archivo(G, *modelo, direccion_de(*modelo), digesto_de(*modelo), uno);
    if (!r) return error(r.error());
    d.ruta = r.valor();
  }
  // Looked up again because the detector may have arrived while the model was downloading.
  if (V != 0 && !std::holds_alternative<Encontrado>(localizar(datos, silero()))) {
    Opciones dos = op;
    dos.progreso = [&](const Progress& p) {
      if (op.progreso) op.progreso(Progress{W + p.downloaded, W + V, p.done});
    };
    auto r = descargar_archivo(G, silero(), direccion_de(silero()), digesto_de(silero()), dos);
    if (!r) registro::escribir("[modelos] el detector de voz Silero no se pudo bajar, se sigue con el detector de respaldo: " + r.error());
  }
  return d;
}

}  // namespace models

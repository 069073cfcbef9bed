/*
 * Encrypts and decrypts data with AES-256-GCM through OpenSSL, either as one blob held in memory
 * or as a file of separately sealed chunks. A chunked file is a header (magic, random prefix,
 * chunk size C, plaintext length L) followed by records of ciphertext plus tag, and the header is
 * authenticated with every record. ArchivoPorTrozos reads ranges of a finished file.
 * EscritorPorTrozos appends records under a header that marks the length as still open, while
 * LectorDeFlujo can follow that file by path. Closing a stream, through terminar or, after an
 * interruption, rematar_por_trozos, goes through rehacer, which seals everything again under the
 * real length and renames the result into place.
 */
#include "cifrado/formatos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/fallos.hpp"

namespace vault {

namespace fs = std::filesystem;

namespace {

// The two magics differ only in their last character, so a whole blob and a chunked file are told
// apart by their first 8 bytes, before any key is used.
constexpr char kMagiaBlob[8] = {'K', 'Q', 'V', 'A', 'U', 'L', 'T', '1'};
constexpr char kMagiaTrozos[8] = {'K', 'Q', 'V', 'A', 'U', 'L', 'T', '2'};
// 12 bytes is OpenSSL's default IV length for GCM, which is why preparar never sets one.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kEtiqueta = 16;

constexpr const char* kNoCifrar = "no se pudo cifrar";
// One message covers both causes because a GCM tag mismatch cannot tell a wrong key from altered
// data.
constexpr const char* kNoDescifrar = "no se pudo descifrar: contraseña incorrecta o archivo alterado";
constexpr const char* kIncompleto =
    "el audio cifrado de esta grabación está incompleto: si tienes una copia de seguridad de la carpeta de datos, "
    "restáurala";
constexpr const char* kDanado =
    "el audio cifrado de esta grabación está dañado: si tienes una copia de seguridad de la carpeta de datos, "
    "restáurala";

// Lets every early return free the context, which also clears the key inside it. Classes that keep
// a raw context take it with release() and free it themselves.
struct LiberaCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx>;

// One AES-256-GCM encryption; `ctx` already holds the key.
bool sellar(EVP_CIPHER_CTX* ctx, const unsigned char* nonce, Vista ad, Vista claro, unsigned char* salida,
            unsigned char* etiqueta) {
  // The lengths OpenSSL stores in n are ignored: GCM yields exactly as many bytes as it is given
  // and the final call adds none, so the output of claro.size() bytes is already complete.
  int n = 0;
  // Only the nonce is set here; the cipher and key stay from preparar, so one context can seal
  // many records without expanding the key again.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return false;
  // A null output pointer tells OpenSSL that these bytes are associated data: covered by the tag
  // but not encrypted. They have to go in before the plaintext.
  if (!ad.empty() && EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) != 1) return false;
  if (!claro.empty() && EVP_EncryptUpdate(ctx, salida, &n, claro.data(), static_cast<int>(claro.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(ctx, salida + claro.size(), &n) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kEtiqueta, etiqueta) == 1;
}

// One AES-256-GCM decryption; false on a tag mismatch or any failure.
bool abrir_sello(EVP_CIPHER_CTX* ctx, const unsigned char* nonce, Vista ad, Vista cifrado,
                 const unsigned char* etiqueta, unsigned char* salida) {
  int n = 0;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return false;
  if (!ad.empty() && EVP_DecryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) != 1) return false;
  // Plaintext lands in salida before the tag has been checked, so a caller that gets false must
  // discard what was written there.
  if (!cifrado.empty() &&
      EVP_DecryptUpdate(ctx, salida, &n, cifrado.data(), static_cast<int>(cifrado.size())) != 1)
    return false;
  // The expected tag must be in place before the final call, since that is where the comparison
  // happens. The const_cast is needed because the control call takes a non-const pointer.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kEtiqueta, const_cast<unsigned char*>(etiqueta)) != 1)
    return false;
  return EVP_DecryptFinal_ex(ctx, salida + cifrado.size(), &n) == 1;
}

// Builds a context with the key loaded and no nonce yet; sellar and abrir_sello supply one per
// message. Null means a key that is not 32 bytes or an OpenSSL failure. A wrong key of the right
// size passes here and shows up only when a tag fails.
Ctx preparar(Vista clave, bool cifrar) {
  if (clave.size() != 32) return nullptr;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int r = cifrar ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, clave.data(), nullptr)
                       : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, clave.data(), nullptr);
  if (r != 1) return nullptr;
  return ctx;
}

// Least significant byte first whatever the machine's own order, so files move between platforms:
// 0x01020304 is stored as 04 03 02 01. The readers below rebuild it starting from the highest
// byte.
void poner_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void poner_u64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t leer_u32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t leer_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// C as the readers take it: not zero, and no larger than this app writes.
std::optional<std::string> trozo_invalido(std::uint32_t c) {
  // Zero has to be refused before any record count is worked out, because those computations
  // divide by C.
  if (c == 0) return "cabecera cifrada inválida: trozo de tamaño cero";
  // C comes from a header that nothing has authenticated yet, and it sizes the buffers; this cap
  // bounds what a damaged header can make the readers allocate.
  if (c > kTrozo) return "cabecera cifrada inválida: trozo más grande de lo que esta app escribe";
  return std::nullopt;
}

// Layout: magic at 0, prefix at 8, C at 16, L at 20, both numbers little-endian. These bytes are
// also the associated data of every record, so a reader must rebuild them exactly as they were
// when sealing, and changing any of them later makes every record fail to open.
void cabecera(unsigned char* h, const unsigned char* prefijo, std::uint32_t c, std::uint64_t l) {
  std::memcpy(h, kMagiaTrozos, 8);
  std::memcpy(h + 8, prefijo, 8);
  poner_u32(h + 16, c);
  poner_u64(h + 20, l);
}

// Prefix plus little-endian record number: record 258 ends in 02 01 00 00. The number keeps nonces
// distinct within a file and the prefix keeps them distinct between files under the same key. It
// also ties a record to its position, so one moved elsewhere does not open.
void nonce_de(unsigned char* nonce, const unsigned char* prefijo, std::uint64_t i) {
  std::memcpy(nonce, prefijo, 8);
  poner_u32(nonce + 8, static_cast<std::uint32_t>(i));
}

// Exactly `n` bytes, or fewer only at end of file; -1 with errno on error.
// `leer(destino, cuantos, hecho)` is one read or pread call.
template <class Leer>
ssize_t leer_hasta(unsigned char* p, std::size_t n, Leer leer) {
  std::size_t hecho = 0;
  while (hecho < n) {
    const ssize_t r = leer(p + hecho, n - hecho, hecho);
    if (r < 0) {
      // A signal interrupted the call before it moved any data, so the same read is simply tried
      // again.
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file. The short count goes back to the caller, which compares it with what it asked
    // for to detect a truncated file.
    if (r == 0) break;
    hecho += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(hecho);
}

// Reads from the descriptor's current position and advances it, so successive calls walk through
// the file.
ssize_t leer_todo(int fd, unsigned char* p, std::size_t n) {
  return leer_hasta(p, n, [fd](unsigned char* q, std::size_t k, std::size_t) { return ::read(fd, q, k); });
}

// Reads at an absolute offset and leaves the descriptor's position alone. Adding hecho makes a
// retry after a short read continue where the previous one stopped.
ssize_t leer_todo_en(int fd, unsigned char* p, std::size_t n, std::uint64_t desde) {
  return leer_hasta(p, n, [fd, desde](unsigned char* q, std::size_t k, std::size_t hecho) {
    return ::pread(fd, q, k, static_cast<off_t>(desde + hecho));
  });
}

// Loops because write may accept fewer bytes than offered. On false, errno still holds the cause
// for the caller's message.
bool escribir_todo(int fd, const unsigned char* p, std::size_t n) {
  std::size_t hecho = 0;
  while (hecho < n) {
    const ssize_t r = ::write(fd, p + hecho, n - hecho);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    hecho += static_cast<std::size_t>(r);
  }
  return true;
}

// Closes the descriptor on every way out of a scope. Code that closes it earlier must set fd back
// to -1, as rehacer does, or the number would be closed twice.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string del_sistema() { return fallos::error_del_sistema(errno); }

// Opens `ruta` to read into `in` and gives its size; the error names the step
// that failed ("no se pudo <verbo>" when it does not open).
Resultado<std::uint64_t> abrir_y_medir(Descriptor& in, const fs::path& ruta, const char* verbo) {
  in.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return error(std::string("no se pudo ") + verbo + " " + ruta.string() + ": " + del_sistema());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return error("no se pudo medir " + ruta.string() + ": " + del_sistema());
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// Draws a new random nonce each time, so encrypting the same bytes twice gives two different
// blobs.
Resultado<Bytes> encrypt(Vista clave, Vista claro) {
  auto nonce = azar(kNonce);
  if (!nonce) return error(nonce.error());
  return encrypt_con_nonce(clave, nonce.valor().bytes(), claro);
}

// The caller answers for the nonce: using one twice with the same key for different data breaks
// GCM's protection. The blob is magic (0 to 7), nonce (8 to 19), ciphertext from 20, and the tag
// in the last 16 bytes, so it is 36 bytes longer than the plaintext.
Resultado<Bytes> encrypt_con_nonce(Vista clave, Vista nonce, Vista claro) {
  if (nonce.size() != kNonce) return error(kNoCifrar);
  Ctx ctx = preparar(clave, true);
  if (!ctx) return error(kNoCifrar);
  Bytes blob(8 + kNonce + claro.size() + kEtiqueta);
  std::memcpy(blob.data(), kMagiaBlob, 8);
  std::memcpy(blob.data() + 8, nonce.data(), kNonce);
  if (!sellar(ctx.get(), blob.data() + 8, {}, claro, blob.data() + 20, blob.data() + 20 + claro.size()))
    return error(kNoCifrar);
  return blob;
}

Resultado<Secreto> decrypt(Vista clave, Vista blob) {
  // Too short for magic and nonce, or another magic: not one of these blobs. One that has both but
  // no room for a tag, 20 to 35 bytes, is reported by the next check as altered instead.
  if (blob.size() < 8 + kNonce || std::memcmp(blob.data(), kMagiaBlob, 8) != 0)
    return error("el archivo no está cifrado por Nuvaro");
  if (blob.size() < 8 + kNonce + kEtiqueta) return error(kNoDescifrar);
  Ctx ctx = preparar(clave, false);
  if (!ctx) return error(kNoDescifrar);
  // A 100-byte blob holds 100 - 8 - 12 - 16 = 64 bytes of plaintext; a 36-byte one is a valid
  // encryption of nothing.
  const std::size_t n = blob.size() - 8 - kNonce - kEtiqueta;
  Secreto claro(n);
  if (!abrir_sello(ctx.get(), blob.data() + 8, {}, blob.subspan(20, n), blob.data() + 20 + n, claro.data()))
    return error(kNoDescifrar);
  return claro;
}

Resultado<std::uint64_t> cifrar_archivo_por_trozos(Vista clave, const fs::path& origen, const fs::path& destino,
                                                   const AvanceDeCopia& avance) {
  return cifrar_archivo_con_prefijo(clave, origen, destino, std::nullopt, avance);
}

// The length is known beforehand, so the final header goes down first and the records follow in
// order. An empty source gives a header alone. A given prefix must be 8 bytes and must not have
// served other content under the same key, since it fixes every nonce in the file.
Resultado<std::uint64_t> cifrar_archivo_con_prefijo(Vista clave, const fs::path& origen, const fs::path& destino,
                                                    std::optional<Vista> dado, const AvanceDeCopia& avance) {
  if (dado && dado->size() != 8) return error(kNoCifrar);
  Descriptor in;
  auto medido = abrir_y_medir(in, origen, "leer");
  if (!medido) return error(medido.error());
  const std::uint64_t largo = medido.valor();

  unsigned char prefijo[8];
  if (dado) {
    std::memcpy(prefijo, dado->data(), 8);
  } else {
    auto a = azar(8);
    if (!a) return error(a.error());
    std::memcpy(prefijo, a.valor().data(), 8);
  }

  Descriptor out;
  out.fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) return error("no se pudo crear " + destino.string() + ": " + del_sistema());

  unsigned char h[kCabecera];
  cabecera(h, prefijo, kTrozo, largo);
  if (!escribir_todo(out.fd, h, kCabecera)) return error("no se pudo escribir: " + del_sistema());

  Ctx ctx = preparar(clave, true);
  if (!ctx) return error(kNoCifrar);
  Bytes claro(kTrozo);
  Bytes cifrado(kTrozo + kEtiqueta);
  std::uint64_t resto = largo;
  for (std::uint64_t i = 0; resto > 0; ++i) {
    // Every record is full except possibly the last: with C = 4 and L = 10 the sizes are 4, 4 and
    // 2.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, resto));
    const ssize_t leido = leer_todo(in.fd, claro.data(), n);
    if (leido < 0) return error("no se pudo leer " + origen.string() + ": " + del_sistema());
    // The source shrank after it was measured. The header already promises largo bytes, so
    // stopping is the only consistent result. Bytes appended meanwhile are ignored, as the loop
    // ends at largo.
    if (static_cast<std::size_t>(leido) < n)
      return error("no se pudo leer " + origen.string() + ": el archivo terminó antes de lo esperado");
    unsigned char nonce[kNonce];
    nonce_de(nonce, prefijo, i);
    if (!sellar(ctx.get(), nonce, Vista(h, kCabecera), Vista(claro.data(), n), cifrado.data(), cifrado.data() + n))
      return error(kNoCifrar);
    if (!escribir_todo(out.fd, cifrado.data(), n + kEtiqueta)) return error("no se pudo escribir: " + del_sistema());
    resto -= n;
    // The callback gets the plaintext bytes done so far, and answering false stops the copy. An
    // error return here leaves destino as far as it got.
    if (avance && !avance(largo - resto)) return error(COPIA_DETENIDA);
  }
  if (::fsync(out.fd) != 0) return error("no se pudo escribir: " + del_sistema());
  return largo;
}

// The descriptor and context are raw handles with one owner. The source is emptied so that its
// destructor does not release what this object now holds.
ArchivoPorTrozos::ArchivoPorTrozos(ArchivoPorTrozos&& o) noexcept
    : fd_(o.fd_), largo_(o.largo_), trozo_(o.trozo_), ctx_(o.ctx_) {
  std::memcpy(prefijo_, o.prefijo_, 8);
  o.fd_ = -1;
  o.ctx_ = nullptr;
}

ArchivoPorTrozos& ArchivoPorTrozos::operator=(ArchivoPorTrozos&& o) noexcept {
  if (this != &o) {
    cerrar();
    fd_ = o.fd_;
    largo_ = o.largo_;
    trozo_ = o.trozo_;
    ctx_ = o.ctx_;
    std::memcpy(prefijo_, o.prefijo_, 8);
    o.fd_ = -1;
    o.ctx_ = nullptr;
  }
  return *this;
}

ArchivoPorTrozos::~ArchivoPorTrozos() { cerrar(); }

// Can run more than once: the handles are reset, and freeing a null context does nothing.
void ArchivoPorTrozos::cerrar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  EVP_CIPHER_CTX_free(ctx_);  // also wipes the expanded key
  ctx_ = nullptr;
}

// Checks the header and the exact file size, then takes the key. Nothing is decrypted here, so a
// wrong 32-byte key opens without complaint and is noticed at the first leer_rango that reads a
// record.
Resultado<ArchivoPorTrozos> ArchivoPorTrozos::abrir(Vista clave, const fs::path& ruta) {
  ArchivoPorTrozos a;
  a.fd_ = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (a.fd_ < 0) return error("no se pudo abrir " + ruta.string() + ": " + del_sistema());

  unsigned char h[kCabecera];
  if (leer_todo(a.fd_, h, kCabecera) != static_cast<ssize_t>(kCabecera) || std::memcmp(h, kMagiaTrozos, 8) != 0)
    return error("el archivo no está cifrado por trozos por Nuvaro");
  std::memcpy(a.prefijo_, h + 8, 8);
  a.trozo_ = leer_u32(h + 16);
  a.largo_ = leer_u64(h + 20);
  if (auto e = trozo_invalido(a.trozo_)) return error(*e);

  struct stat st {};
  if (::fstat(a.fd_, &st) != 0) return error("no se pudo medir " + ruta.string() + ": " + del_sistema());
  const std::uint64_t tamano = static_cast<std::uint64_t>(st.st_size);

  // N = ceil(L / C) without overflowing L + C − 1.
  const std::uint64_t registros = a.largo_ / a.trozo_ + (a.largo_ % a.trozo_ ? 1 : 0);
  // L is still unauthenticated, so each step is checked for overflow. For L = 10 and C = 4 there
  // are 3 records, and the file must measure kCabecera + 10 + 3 × 16 bytes.
  std::uint64_t etiquetas = 0, esperado = 0;
  if (__builtin_mul_overflow(registros, std::uint64_t{kEtiqueta}, &etiquetas) ||
      __builtin_add_overflow(a.largo_, etiquetas, &esperado) ||
      __builtin_add_overflow(esperado, std::uint64_t{kCabecera}, &esperado))
    return error("cabecera cifrada inválida: el tamaño declarado no es posible");
  // Missing bytes mean a cut copy and extra bytes mean a damaged one, hence the two messages. Past
  // this point the size on disk agrees with the header.
  if (tamano < esperado) return error(kIncompleto);
  if (tamano > esperado) return error(kDanado);

  Ctx ctx = preparar(clave, false);
  if (!ctx) return error(kNoDescifrar);
  a.ctx_ = ctx.release();
  return a;
}

// Gives the plaintext bytes [inicio, fin), with fin clipped to the file's length; an empty or
// out-of-range request answers no bytes rather than an error. Whole records are decrypted, because
// a tag covers its entire record, and the edges are trimmed at the end.
Resultado<Bytes> ArchivoPorTrozos::leer_rango(std::uint64_t inicio, std::uint64_t fin) {
  fin = std::min(fin, largo_);
  if (inicio >= fin) return Bytes{};
  // With C = 4 and L = 10, asking for [3, 9) touches records 0 to 2, decrypts all 10 bytes and
  // keeps 3 to 8. The fin - 1 keeps a range that ends exactly on a boundary from pulling in the
  // next record.
  const std::uint64_t primero = inicio / trozo_;
  const std::uint64_t ultimo = (fin - 1) / trozo_;

  unsigned char h[kCabecera];
  // Rebuilt from the fields read in abrir. A header altered on disk without upsetting the size
  // check makes the tags fail below.
  cabecera(h, prefijo_, trozo_, largo_);
  Bytes salida;
  salida.reserve(static_cast<std::size_t>((ultimo - primero + 1) * trozo_));
  Bytes registro(trozo_ + kEtiqueta);
  for (std::uint64_t i = primero; i <= ultimo; ++i) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(trozo_, largo_ - i * trozo_));
    // Records before i are all full, so each takes C + 16 bytes on disk and the offset needs no
    // index.
    const std::uint64_t desde = kCabecera + i * (std::uint64_t{trozo_} + kEtiqueta);
    if (leer_todo_en(fd_, registro.data(), n + kEtiqueta, desde) != static_cast<ssize_t>(n + kEtiqueta))
      return error(kIncompleto);
    unsigned char nonce[kNonce];
    nonce_de(nonce, prefijo_, i);
    const std::size_t antes = salida.size();
    salida.resize(antes + n);
    if (!abrir_sello(ctx_, nonce, Vista(h, kCabecera), Vista(registro.data(), n), registro.data() + n,
                     salida.data() + antes))
      return error(kNoDescifrar);
  }
  const std::size_t desde = static_cast<std::size_t>(inicio - primero * trozo_);
  const std::size_t hasta = std::min(salida.size(), static_cast<std::size_t>(fin - primero * trozo_));
  return Bytes(salida.begin() + static_cast<std::ptrdiff_t>(desde), salida.begin() + static_cast<std::ptrdiff_t>(hasta));
}

// Works one range at a time, so memory stays bounded whatever the file's size. Each range is
// authenticated before it is written, but a later one can still fail, leaving destino with only
// the beginning.
Resultado<std::uint64_t> descifrar_archivo_por_trozos(Vista clave, const fs::path& origen, const fs::path& destino) {
  auto archivo = ArchivoPorTrozos::abrir(clave, origen);
  if (!archivo) return error(archivo.error());
  Descriptor out;
  out.fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) return error("no se pudo crear " + destino.string() + ": " + del_sistema());
  const std::uint64_t largo = archivo.valor().largo();
  // leer_rango takes any range, so stepping by kTrozo also works for a file with smaller chunks; a
  // record that straddles two steps is just decrypted twice.
  for (std::uint64_t c = 0; c < largo; c += kTrozo) {
    auto parte = archivo.valor().leer_rango(c, std::min(largo, c + kTrozo));
    if (!parte) return error(parte.error());
    if (!escribir_todo(out.fd, parte.valor().data(), parte.valor().size()))
      return error("no se pudo escribir: " + del_sistema());
  }
  int r;
  do {
    r = ::fsync(out.fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return error("no se pudo escribir: " + del_sistema());
  return largo;
}

// ---------------------------------------------------------------- streams

namespace {

constexpr const char* kNoEsPorTrozos = "el archivo no está cifrado por trozos por Nuvaro";

// The temporary sits in the same folder as the real file, which keeps the final rename within one
// filesystem and therefore atomic.
fs::path temporal_de(const fs::path& ruta) {
  fs::path t = ruta;
  t += ".tmp";
  return t;
}

bool sincronizar(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// A rename or a new file is durable once its folder is synced.
void sincronizar_carpeta_de(const fs::path& archivo) {
  const fs::path carpeta = archivo.has_parent_path() ? archivo.parent_path() : fs::path(".");
  Descriptor d;
  d.fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) (void)sincronizar(d.fd);
}

// Writes the finished form of a working file: its first `registros` records
// (read from `origen`, sealed under the stored header `h1`) and then `cola`
// from memory, all sealed again under a fresh prefix and the real L, into a
// temporary file renamed over `ruta`.
Resultado<std::uint64_t> rehacer(int origen, const unsigned char* h1, std::uint64_t registros, Vista cola,
                                 EVP_CIPHER_CTX* descifra, EVP_CIPHER_CTX* cifra, const fs::path& ruta,
                                 const AjusteDelInicio& ajustar) {
  const std::uint32_t c = leer_u32(h1 + 16);
  // With C = 4, two sealed records and a 3-byte tail, L is 2 × 4 + 3 = 11. The tail may hold at
  // most C bytes, since it is copied into a one-chunk buffer.
  const std::uint64_t largo = registros * c + cola.size();
  // A new prefix is essential: the header changes and ajustar may change the first chunk, and
  // sealing different data under the old nonces with the same key would break GCM.
  auto prefijo = azar(8);
  if (!prefijo) return error(prefijo.error());
  unsigned char h2[kCabecera];
  cabecera(h2, prefijo.valor().data(), c, largo);

  const fs::path tmp = temporal_de(ruta);
  Descriptor out;
  out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out.fd < 0) return error("no se pudo crear " + tmp.string() + ": " + del_sistema());
  // The text is built, errno included, before the removal can alter errno. The working file at
  // ruta has not been touched at this point.
  auto falla = [&](std::string texto) -> Resultado<std::uint64_t> {
    std::error_code ec;
    fs::remove(tmp, ec);
    return error(std::move(texto));
  };
  if (!escribir_todo(out.fd, h2, kCabecera)) return falla("no se pudo escribir: " + del_sistema());

  Bytes registro(c + kEtiqueta);
  Secreto claro(c);
  auto sellar_y_escribir = [&](std::uint64_t i, std::size_t n) -> std::optional<std::string> {
    // Lets the caller correct the start of the content now that the total length is known, just
    // before it is sealed. It is not called for an empty stream, which has no first chunk.
    if (i == 0 && ajustar) ajustar(largo, claro.data(), n);
    unsigned char nonce[kNonce];
    nonce_de(nonce, prefijo.valor().data(), i);
    if (!sellar(cifra, nonce, Vista(h2, kCabecera), Vista(claro.data(), n), registro.data(), registro.data() + n))
      return std::string(kNoCifrar);
    if (!escribir_todo(out.fd, registro.data(), n + kEtiqueta)) return "no se pudo escribir: " + del_sistema();
    return std::nullopt;
  };
  for (std::uint64_t i = 0; i < registros; ++i) {
    const std::uint64_t desde = kCabecera + i * (std::uint64_t{c} + kEtiqueta);
    if (leer_todo_en(origen, registro.data(), c + kEtiqueta, desde) != static_cast<ssize_t>(c + kEtiqueta))
      return falla(kIncompleto);
    unsigned char nonce[kNonce];
    nonce_de(nonce, h1 + 8, i);
    // Opened under the old header and prefix, then sealed under the new ones; both must match
    // their own side or the tag fails.
    if (!abrir_sello(descifra, nonce, Vista(h1, kCabecera), Vista(registro.data(), c), registro.data() + c,
                     claro.data()))
      return falla(kNoDescifrar);
    if (auto e = sellar_y_escribir(i, c)) return falla(*e);
  }
  if (!cola.empty()) {
    std::memcpy(claro.data(), cola.data(), cola.size());
    if (auto e = sellar_y_escribir(registros, cola.size())) return falla(*e);
  }
  // The contents must be on disk before the rename; otherwise a power cut could leave the final
  // name pointing at unfinished data.
  if (!sincronizar(out.fd)) return falla("no se pudo escribir: " + del_sistema());
  ::close(out.fd);
  out.fd = -1;
  std::error_code ec;
  // Replaces the working file in one step, so anyone opening ruta finds either the open stream or
  // the finished file, never a mixture.
  fs::rename(tmp, ruta, ec);
  if (ec) return falla("no se pudo escribir: " + ec.message());
  sincronizar_carpeta_de(ruta);
  return largo;
}

}  // namespace

// Creates the working file with an open-length header and syncs both the file and its folder, so a
// recording cut short straight away can still be found. Both contexts are needed: one seals
// records as they fill, the other opens them again in terminar.
Resultado<EscritorPorTrozos> EscritorPorTrozos::crear(Vista clave, const fs::path& ruta, std::uint32_t trozo) {
  if (auto e = trozo_invalido(trozo)) return error(*e);
  EscritorPorTrozos w;
  w.ruta_ = ruta;
  w.trozo_ = trozo;
  auto prefijo = azar(8);
  if (!prefijo) return error(prefijo.error());
  std::memcpy(w.prefijo_, prefijo.valor().data(), 8);
  Ctx cifra = preparar(clave, true);
  Ctx descifra = preparar(clave, false);
  if (!cifra || !descifra) return error(kNoCifrar);
  // A new stream never replaces a file: that name holds an older recording.
  w.fd_ = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (w.fd_ < 0) return error("no se pudo crear " + ruta.string() + ": " + del_sistema());
  w.cifra_ = cifra.release();
  w.descifra_ = descifra.release();
  unsigned char h[kCabecera];
  // This marker stays in the file throughout writing. The real length cannot be patched in
  // afterwards, because every record is sealed with these header bytes.
  cabecera(h, w.prefijo_, w.trozo_, kLargoAbierto);
  if (!escribir_todo(w.fd_, h, kCabecera) || !sincronizar(w.fd_)) {
    w.codigo_ = errno;
    return error("no se pudo escribir: " + del_sistema());
  }
  sincronizar_carpeta_de(ruta);
  w.pendiente_.reservar(w.trozo_);
  return w;
}

// Gathers input in pendiente_ and seals a record each time C bytes are reached; with C = 4,
// writing 10 bytes seals two records and keeps 2. Each record is synced before the next, so an
// interruption costs only the part that had not filled a chunk or was still being written.
Hecho EscritorPorTrozos::escribir(Vista datos) {
  if (fd_ < 0) return error("no se pudo escribir: el archivo ya está cerrado");
  while (!datos.empty()) {
    const std::size_t n = std::min<std::size_t>(trozo_ - pendiente_.size(), datos.size());
    pendiente_.anadir(datos.data(), n);
    datos = datos.subspan(n);
    if (pendiente_.size() < trozo_) break;
    unsigned char h[kCabecera];
    cabecera(h, prefijo_, trozo_, kLargoAbierto);
    unsigned char nonce[kNonce];
    nonce_de(nonce, prefijo_, sellados_);
    Bytes registro(trozo_ + kEtiqueta);
    if (!sellar(cifra_, nonce, Vista(h, kCabecera), pendiente_.bytes(), registro.data(), registro.data() + trozo_))
      return error(kNoCifrar);
    const std::uint64_t desde = kCabecera + sellados_ * (std::uint64_t{trozo_} + kEtiqueta);
    // Seeks to the record's computed place rather than trusting the current position. After a
    // failed write, sellados_ has not advanced and pendiente_ is still full, so the next non-empty
    // call writes the same record over the partial one.
    if (::lseek(fd_, static_cast<off_t>(desde), SEEK_SET) < 0 || !escribir_todo(fd_, registro.data(), registro.size()) ||
        ::fdatasync(fd_) != 0) {
      codigo_ = errno;
      return error("no se pudo escribir: " + del_sistema());
    }
    // Counted only once the record is on disk, since terminar reads back exactly this many.
    ++sellados_;
    pendiente_.borrar();
  }
  return hecho();
}

// Hands the sealed records and the unfilled remainder to rehacer, then closes. On failure the
// writer stays open with its records and remainder intact, so it can be called again; after
// success both this and escribir refuse.
Resultado<std::uint64_t> EscritorPorTrozos::terminar(const AjusteDelInicio& ajustar) {
  if (fd_ < 0) return error("no se pudo escribir: el archivo ya está cerrado");
  unsigned char h[kCabecera];
  cabecera(h, prefijo_, trozo_, kLargoAbierto);
  auto r = rehacer(fd_, h, sellados_, pendiente_.bytes(), descifra_, cifra_, ruta_, ajustar);
  if (!r) {
    codigo_ = errno;
    return r;
  }
  cerrar();
  return r;
}

EscritorPorTrozos::EscritorPorTrozos(EscritorPorTrozos&& o) noexcept
    : ruta_(std::move(o.ruta_)),
      fd_(o.fd_),
      trozo_(o.trozo_),
      sellados_(o.sellados_),
      codigo_(o.codigo_),
      pendiente_(std::move(o.pendiente_)),
      cifra_(o.cifra_),
      descifra_(o.descifra_) {
  std::memcpy(prefijo_, o.prefijo_, 8);
  o.fd_ = -1;
  o.cifra_ = o.descifra_ = nullptr;
}

EscritorPorTrozos& EscritorPorTrozos::operator=(EscritorPorTrozos&& o) noexcept {
  if (this != &o) {
    cerrar();
    ruta_ = std::move(o.ruta_);
    fd_ = o.fd_;
    trozo_ = o.trozo_;
    sellados_ = o.sellados_;
    codigo_ = o.codigo_;
    pendiente_ = std::move(o.pendiente_);
    cifra_ = o.cifra_;
    descifra_ = o.descifra_;
    std::memcpy(prefijo_, o.prefijo_, 8);
    o.fd_ = -1;
    o.cifra_ = o.descifra_ = nullptr;
  }
  return *this;
}

EscritorPorTrozos::~EscritorPorTrozos() { cerrar(); }

// Drops whatever had not filled a chunk. Destroying a writer without terminar leaves the file in
// its open form, which rematar_por_trozos can finish from the sealed records.
void EscritorPorTrozos::cerrar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pendiente_.borrar();
  EVP_CIPHER_CTX_free(cifra_);
  EVP_CIPHER_CTX_free(descifra_);
  cifra_ = descifra_ = nullptr;
}

namespace {

// The header of a chunked file: none when it is shorter than one or not ours.
std::optional<std::array<unsigned char, kCabecera>> cabecera_de(int fd) {
  std::array<unsigned char, kCabecera> h{};
  if (leer_todo_en(fd, h.data(), kCabecera, 0) != static_cast<ssize_t>(kCabecera)) return std::nullopt;
  if (std::memcmp(h.data(), kMagiaTrozos, 8) != 0) return std::nullopt;
  return h;
}

}  // namespace

// Tells a stream still unfinished from a finished file, without a key. A file that cannot be
// opened, or a long enough one with another magic, answers false.
bool abierto(const fs::path& ruta) {
  Descriptor in;
  in.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return false;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return false;
  // Cut before its header was whole: a stream that wrote nothing yet.
  if (st.st_size < static_cast<off_t>(kCabecera)) return true;
  auto h = cabecera_de(in.fd);
  return h && leer_u64(h->data() + 20) == kLargoAbierto;
}

// Returns L as stored, so an unfinished stream gives kLargoAbierto rather than a real length. No
// key is involved and nothing is verified: only opening a record authenticates the header.
std::optional<std::uint64_t> largo_declarado(const fs::path& ruta) {
  Descriptor in;
  in.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return std::nullopt;
  auto h = cabecera_de(in.fd);
  if (!h) return std::nullopt;
  return leer_u64(h->data() + 20);
}

Resultado<LectorDeFlujo> LectorDeFlujo::crear(Vista clave) {
  Ctx ctx = preparar(clave, false);
  if (!ctx) return error(kNoDescifrar);
  LectorDeFlujo l;
  l.ctx_ = ctx.release();
  return l;
}

LectorDeFlujo::LectorDeFlujo(LectorDeFlujo&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }

LectorDeFlujo& LectorDeFlujo::operator=(LectorDeFlujo&& o) noexcept {
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = o.ctx_;
    o.ctx_ = nullptr;
  }
  return *this;
}

LectorDeFlujo::~LectorDeFlujo() { EVP_CIPHER_CTX_free(ctx_); }

// Returns the plaintext from offset desde up to what can be read now, so a caller can follow a
// growing file by adding the size received to its offset. The path is opened afresh each time,
// which lets it pass from the working file to the finished one after the rename.
Resultado<Bytes> LectorDeFlujo::leer_desde(const fs::path& ruta, std::uint64_t desde) {
  if (!ctx_) return error(kNoDescifrar);
  Descriptor in;
  auto medido = abrir_y_medir(in, ruta, "abrir");
  if (!medido) return error(medido.error());
  const std::uint64_t tamano = medido.valor();
  if (tamano < kCabecera) return Bytes{};  // the writer has not put its header down yet
  auto h = cabecera_de(in.fd);
  if (!h) return error(kNoEsPorTrozos);
  const std::uint32_t c = leer_u32(h->data() + 16);
  const std::uint64_t largo = leer_u64(h->data() + 20);
  if (auto e = trozo_invalido(c)) return error(*e);
  const bool terminado = largo != kLargoAbierto;
  // The records there are now: every whole one while it is written; all of
  // them, the last one shorter, once it is finished.
  const std::uint64_t en_disco = (tamano - kCabecera) / (std::uint64_t{c} + kEtiqueta);
  // While the file is open L is only a marker, so the count comes from the size on disk, rounding
  // down to leave out a half-written record. Once finished it comes from L, so missing records are
  // noticed.
  const std::uint64_t registros = terminado ? largo / c + (largo % c ? 1 : 0) : en_disco;

  Bytes salida;
  Bytes registro(c + kEtiqueta);
  // With C = 4, desde = 6 and three whole records, reading starts at record 1, decrypts bytes 4 to
  // 11, then skips 2 and returns 6 to 11.
  const std::uint64_t primero = desde / c;
  for (std::uint64_t i = primero; i < registros; ++i) {
    const std::size_t n = terminado ? static_cast<std::size_t>(std::min<std::uint64_t>(c, largo - i * c)) : c;
    const std::uint64_t en = kCabecera + i * (std::uint64_t{c} + kEtiqueta);
    if (leer_todo_en(in.fd, registro.data(), n + kEtiqueta, en) != static_cast<ssize_t>(n + kEtiqueta)) {
      // In a finished file a short record is an error. In an open one it ends the reading, and the
      // records before it are still returned.
      if (terminado) return error(kIncompleto);
      break;
    }
    unsigned char nonce[kNonce];
    nonce_de(nonce, h->data() + 8, i);
    const std::size_t antes = salida.size();
    salida.resize(antes + n);
    if (!abrir_sello(ctx_, nonce, Vista(h->data(), kCabecera), Vista(registro.data(), n), registro.data() + n,
                     salida.data() + antes)) {
      // Removes the bytes that failed authentication before the result can be returned.
      salida.resize(antes);
      if (terminado) return error(kNoDescifrar);
      break;
    }
  }
  // The minimum covers an offset at or beyond the available end: nothing was decrypted, so nothing
  // is skipped and the answer is empty.
  const std::size_t saltar = static_cast<std::size_t>(std::min<std::uint64_t>(desde - primero * c, salida.size()));
  salida.erase(salida.begin(), salida.begin() + static_cast<std::ptrdiff_t>(saltar));
  return salida;
}

// Finishes a stream whose writer is gone, keeping the leading records that still open, and returns
// the plaintext length. It must not run while an EscritorPorTrozos holds the file, because the
// rename would leave that writer appending to the replaced one.
Resultado<std::uint64_t> rematar_por_trozos(Vista clave, const fs::path& ruta, const AjusteDelInicio& ajustar) {
  {
    std::error_code ec;
    // Clears a temporary left by a rewrite that was cut off; the file at ruta is still the one to
    // work from.
    fs::remove(temporal_de(ruta), ec);
  }
  Descriptor in;
  auto medido = abrir_y_medir(in, ruta, "abrir");
  if (!medido) return error(medido.error());
  const std::uint64_t tamano = medido.valor();
  Ctx cifra = preparar(clave, true);
  Ctx descifra = preparar(clave, false);
  if (!cifra || !descifra) return error(kNoCifrar);

  unsigned char h1[kCabecera];
  if (tamano < kCabecera) {
    // Nothing was sealed yet: the finished form is the empty file.
    auto p = azar(8);
    if (!p) return error(p.error());
    // With zero records rehacer takes only the chunk size from this header. Its prefix seals
    // nothing, as rehacer draws its own.
    cabecera(h1, p.valor().data(), kTrozo, kLargoAbierto);
    return rehacer(in.fd, h1, 0, {}, descifra.get(), cifra.get(), ruta, ajustar);
  }
  auto h = cabecera_de(in.fd);
  if (!h) return error(kNoEsPorTrozos);
  std::memcpy(h1, h->data(), kCabecera);
  const std::uint64_t declarado = leer_u64(h1 + 20);
  // Makes a repeated call harmless: the file is left as it is, and neither the key nor the records
  // are checked.
  if (declarado != kLargoAbierto) return declarado;  // finished already
  const std::uint32_t c = leer_u32(h1 + 16);
  if (auto e = trozo_invalido(c)) return error(*e);

  // Whole records that still authenticate, up to the first that does not.
  const std::uint64_t enteros = (tamano - kCabecera) / (std::uint64_t{c} + kEtiqueta);
  // Counted in a separate pass because rehacer needs the total before writing its header and
  // treats an unreadable record as a failure. Leftover bytes that do not make a whole record are
  // dropped: with C = 4 a record takes 20 bytes, so 45 bytes after the header give 2.
  std::uint64_t buenos = 0;
  Bytes registro(c + kEtiqueta);
  Secreto claro(c);
  for (; buenos < enteros; ++buenos) {
    const std::uint64_t desde = kCabecera + buenos * (std::uint64_t{c} + kEtiqueta);
    if (leer_todo_en(in.fd, registro.data(), registro.size(), desde) != static_cast<ssize_t>(registro.size())) break;
    unsigned char nonce[kNonce];
    nonce_de(nonce, h1 + 8, buenos);
    if (!abrir_sello(descifra.get(), nonce, Vista(h1, kCabecera), Vista(registro.data(), c), registro.data() + c,
                     claro.data()))
      break;
  }
  // Not even the first record opens: a wrong key, or a file this app cannot
  // read. Nothing is thrown away on that guess.
  if (enteros > 0 && buenos == 0) return error(kNoDescifrar);
  // The tail is empty because the last partial chunk lived only in the writer's memory. With no
  // whole record at all the result is an empty file, and the key has not been put to the test.
  return rehacer(in.fd, h1, buenos, {}, descifra.get(), cifra.get(), ruta, ajustar);
}

}  // namespace vault

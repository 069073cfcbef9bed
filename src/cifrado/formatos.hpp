// The two encrypted formats, AES-256-GCM under a 32-byte key.
//
// Blob ("KQVAULT1"): one message in one piece, for small things (wrapped
// keys, the key check, locked bundles, folder keys and contexts):
//   magic(8) | nonce(12, random) | ciphertext(n) | tag(16)      n + 36 bytes
// The magic is not authenticated; there is no associated data.
//
// Chunked file ("KQVAULT2"): a whole file in records of at most C bytes so
// that any byte range reads back alone (encrypted audio, "*.kqv"):
//   header(28) = magic(8) | nonce prefix(8, random) | C u32 LE | L u64 LE
//   then N = ceil(L / C) records, each ciphertext + tag(16), no padding.
// Record i uses the nonce prefix ‖ i (u32 LE) and the 28 header bytes as
// associated data, so records cannot be swapped, repeated or moved, and a
// changed header fails every record. Size is exactly 28 + L + 16·N.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace vault {

inline constexpr std::uint32_t kTrozo = 1048576;  // C as this app writes it
inline constexpr std::size_t kCabecera = 28;

Resultado<Bytes> encrypt(Vista clave, Vista claro);
// The plaintext may itself be key material, hence a Secreto.
Resultado<Secreto> decrypt(Vista clave, Vista blob);

// Writes `destino` as the chunked file of `origen`'s bytes; answers L. A half
// written destination is left for the caller to deal with.
Resultado<std::uint64_t> cifrar_archivo_por_trozos(Vista clave, const std::filesystem::path& origen,
                                                   const std::filesystem::path& destino);
// Writes `destino` as the plain bytes of the chunked file `origen`; answers L.
Resultado<std::uint64_t> descifrar_archivo_por_trozos(Vista clave, const std::filesystem::path& origen,
                                                      const std::filesystem::path& destino);

// An open chunked file for range reads. It keeps the cipher prepared from the
// key, never the key itself. One reader at a time.
class ArchivoPorTrozos {
 public:
  // Checks the header and the exact file size; no record is decrypted yet, so
  // a wrong key shows only at the first read.
  static Resultado<ArchivoPorTrozos> abrir(Vista clave, const std::filesystem::path& ruta);

  // Plaintext bytes [inicio, min(fin, L)). Reads and authenticates only the
  // records the range touches.
  Resultado<Bytes> leer_rango(std::uint64_t inicio, std::uint64_t fin);

  std::uint64_t largo() const { return largo_; }
  std::uint32_t trozo() const { return trozo_; }

  ArchivoPorTrozos(ArchivoPorTrozos&& otro) noexcept;
  ArchivoPorTrozos& operator=(ArchivoPorTrozos&& otro) noexcept;
  ArchivoPorTrozos(const ArchivoPorTrozos&) = delete;
  ArchivoPorTrozos& operator=(const ArchivoPorTrozos&) = delete;
  ~ArchivoPorTrozos();

 private:
  ArchivoPorTrozos() = default;
  void cerrar();

  int fd_ = -1;
  unsigned char prefijo_[8] = {};
  std::uint64_t largo_ = 0;
  std::uint32_t trozo_ = 0;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace vault

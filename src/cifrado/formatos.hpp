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
#include <functional>
#include <optional>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace vault {

inline constexpr std::uint32_t kTrozo = 1048576;  // C as this app writes it
// C of a take written as a stream while it records: a quarter second of the
// microphone's 16 kHz 16-bit mono audio, so its readers (the live text of
// hold-to-talk, a recovery after a crash) reach its audio a quarter second
// late at most, and a crash loses no more than that, instead of a whole 1 MiB
// record (about 33 s).
inline constexpr std::uint32_t kTrozoDeFlujo = 8000;
inline constexpr std::size_t kCabecera = 28;

Resultado<Bytes> encrypt(Vista clave, Vista claro);
// The plaintext may itself be key material, hence a Secreto.
Resultado<Secreto> decrypt(Vista clave, Vista blob);

// Told the plain bytes written so far after each record; false stops the
// copy there, which then fails with COPIA_DETENIDA.
using AvanceDeCopia = std::function<bool(std::uint64_t hechos)>;
inline constexpr const char* COPIA_DETENIDA = "la copia se detuvo a medias";
// Writes `destino` as the chunked file of `origen`'s bytes; answers L. A half
// written destination is left for the caller to deal with.
Resultado<std::uint64_t> cifrar_archivo_por_trozos(Vista clave, const std::filesystem::path& origen,
                                                   const std::filesystem::path& destino,
                                                   const AvanceDeCopia& avance = {});
// The same two writers with the nonce, or the nonce prefix, given instead of
// drawn: only for checking the layouts against answers known in advance. A
// nonce must never seal two messages under one key.
Resultado<Bytes> encrypt_con_nonce(Vista clave, Vista nonce, Vista claro);
Resultado<std::uint64_t> cifrar_archivo_con_prefijo(Vista clave, const std::filesystem::path& origen,
                                                    const std::filesystem::path& destino,
                                                    std::optional<Vista> prefijo, const AvanceDeCopia& avance = {});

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

// The plaintext length a chunked file carries while it is still being written
// as a stream: no file can be that long, so such a file never opens as a
// finished one (its size check fails) and is told apart by `abierto`.
inline constexpr std::uint64_t kLargoAbierto = ~std::uint64_t{0};

// Called once when a streamed file is finished, with its final plaintext
// length and the first record's plaintext, so a caller can fill in totals its
// own header only knows at the end (a WAV header's sizes).
using AjusteDelInicio = std::function<void(std::uint64_t largo, unsigned char* inicio, std::size_t n)>;

// A chunked file written as a stream, record by record, while the plaintext
// is produced (a take being recorded). Plaintext only ever waits in memory,
// at most one record of it; every whole record is sealed, written and synced
// as soon as it is complete, so a file cut by a crash keeps every whole record.
//
// Every record authenticates the header, and the header holds L, which a
// stream only knows at its end. So while writing, the file carries
// `kLargoAbierto` under one nonce prefix; `terminar` writes the finished file
// beside it under a fresh prefix and the real L (every record decrypted and
// sealed again, so no nonce is ever used twice), syncs it, renames it over the
// working file and syncs the folder. `rematar_por_trozos` does the same for a
// working file a crash left behind.
class EscritorPorTrozos {
 public:
  // `trozo` is C, at most kTrozo; the finished file keeps it.
  static Resultado<EscritorPorTrozos> crear(Vista clave, const std::filesystem::path& ruta,
                                            std::uint32_t trozo = kTrozo);

  // Appends plaintext; writes and syncs every record it completes. The error
  // carries the operating system's code in `errno`.
  Hecho escribir(Vista datos);
  // Writes the finished file in place of the working one; answers L.
  Resultado<std::uint64_t> terminar(const AjusteDelInicio& ajustar = {});

  std::uint64_t escritos() const { return sellados_ * trozo_ + pendiente_.size(); }
  // The plaintext bytes of the records written and synced: what the file
  // holds for sure.
  std::uint64_t sellados() const { return sellados_ * trozo_; }
  bool terminado() const { return fd_ < 0; }
  const std::filesystem::path& ruta() const { return ruta_; }
  // The operating system's code of the last failed write (0 for none).
  int codigo() const { return codigo_; }

  EscritorPorTrozos(EscritorPorTrozos&& otro) noexcept;
  EscritorPorTrozos& operator=(EscritorPorTrozos&& otro) noexcept;
  EscritorPorTrozos(const EscritorPorTrozos&) = delete;
  EscritorPorTrozos& operator=(const EscritorPorTrozos&) = delete;
  // Leaves an unfinished working file as it is, for `rematar_por_trozos`.
  ~EscritorPorTrozos();

 private:
  EscritorPorTrozos() = default;
  void cerrar();

  std::filesystem::path ruta_;
  int fd_ = -1;
  unsigned char prefijo_[8] = {};
  std::uint32_t trozo_ = kTrozo;
  std::uint64_t sellados_ = 0;
  int codigo_ = 0;
  Secreto pendiente_;
  EVP_CIPHER_CTX* cifra_ = nullptr;
  EVP_CIPHER_CTX* descifra_ = nullptr;
};

// Reads a chunked file that a stream writer may still be adding records to:
// the plaintext from a position on, as far as whole records are sealed on
// disk now. Once the writer has finished the file (the real L under a fresh
// prefix), the rest is read from the finished form. It keeps the cipher
// prepared from the key, never the key itself.
class LectorDeFlujo {
 public:
  static Resultado<LectorDeFlujo> crear(Vista clave);
  // Plaintext [desde, what is readable now); nothing yet is an empty answer.
  // A record of a file still being written that does not authenticate ends
  // the read there (it may be half written); in a finished file it is an
  // error, as is a file that is not a chunked file.
  Resultado<Bytes> leer_desde(const std::filesystem::path& ruta, std::uint64_t desde);

  LectorDeFlujo(LectorDeFlujo&& otro) noexcept;
  LectorDeFlujo& operator=(LectorDeFlujo&& otro) noexcept;
  LectorDeFlujo(const LectorDeFlujo&) = delete;
  LectorDeFlujo& operator=(const LectorDeFlujo&) = delete;
  ~LectorDeFlujo();

 private:
  LectorDeFlujo() = default;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Whether `ruta` is a chunked file still being written (or cut while it was).
bool abierto(const std::filesystem::path& ruta);
// The L a chunked file's header declares, without any key.
std::optional<std::uint64_t> largo_declarado(const std::filesystem::path& ruta);
// Finishes a working file left by a stream that never reached `terminar`:
// keeps every whole record that still authenticates, up to the first that
// does not, and writes the finished file as `terminar` does. Answers L. A
// temporary file of an interrupted finish is replaced.
Resultado<std::uint64_t> rematar_por_trozos(Vista clave, const std::filesystem::path& ruta,
                                            const AjusteDelInicio& ajustar = {});

}  // namespace vault

/*
 * Manages the record in a folder through which a password or recovery key opens that folder's data
 * key. The data key is random; the record holds it wrapped under the secret, plus a check value
 * that proves an unwrapped key right. Typed text first passes through forma_canonica, then
 * abrir_clave unwraps the key and verify_check confirms it. Creating a secret makes a new data
 * key, while replacing the recovery key wraps the existing one again. The functions keep no state
 * between calls: they read the record from disk each time, except verificar_con, which is given
 * one.
 */
#include "cifrado/secretos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>

#include "base/archivos.hpp"
#include "base/fallos.hpp"
#include "biblioteca/db.hpp"
#include "cifrado/recuperacion.hpp"
#include "base/texto.hpp"
#include "cifrado/formatos.hpp"

namespace cifrado {

namespace fs = std::filesystem;
using vault::Secreto;
using vault::TipoSecreto;
using vault::VaultMeta;

namespace {

constexpr std::size_t kSal = 16;

std::string_view rechazo(TipoSecreto t) {
  return t == TipoSecreto::contrasena ? "contraseña incorrecta" : "clave de recuperación incorrecta";
}

// The record that a new secret gets: fresh salt, the costs this app writes.
Resultado<VaultMeta> registro_nuevo(TipoSecreto tipo) {
  auto sal = vault::azar(kSal);
  if (!sal) return error(sal.error());
  VaultMeta m;
  m.version = 2;
  m.salt = vault::a_base64(sal.valor().bytes());
  m.m_cost = 65536;
  m.t_cost = 3;
  m.p_cost = 1;
  // A starting value only: poner_clave_de_recuperacion overwrites it with the scope of the record
  // being replaced.
  m.alcance = vault::Alcance::candados;
  m.tipo_secreto = tipo;
  return m;
}

// Besides the ASCII hyphen, accepts the Unicode hyphen, the non-breaking hyphen and the en and em
// dashes, which pasted text may carry.
bool es_guion(char32_t c) { return c == U'-' || c == 0x2010 || c == 0x2011 || c == 0x2013 || c == 0x2014; }

}  // namespace

bool hay_contrasena(const fs::path& carpeta) {
  struct stat st {};
  return ::stat((carpeta / kArchivoVault).c_str(), &st) == 0;
}

Resultado<VaultMeta> leer_meta(const fs::path& carpeta) {
  const std::string no_se_pudo = "no se pudo leer la configuración del cifrado: ";
  const int fd = ::open((carpeta / kArchivoVault).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(no_se_pudo + fallos::error_del_sistema(errno));
  std::string texto;
  char bloque[4096];
  for (;;) {
    const ssize_t n = ::read(fd, bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      const int e = errno;
      ::close(fd);
      return error(no_se_pudo + fallos::error_del_sistema(e));
    }
    if (n == 0) break;
    texto.append(bloque, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Text that utf8_valido would have to alter is refused before it reaches the parser.
  if (texto::utf8_valido(texto) != texto) return error(no_se_pudo + "el archivo no es texto UTF-8 válido");
  auto meta = vault::leer_registro(texto);
  if (!meta) return error("configuración del cifrado ilegible: " + meta.error());
  return meta;
}

Hecho escribir_meta(const fs::path& carpeta, const VaultMeta& meta) {
  // Mode 0600 leaves the record readable and writable by its owner alone.
  auto h = archivos::escribir_atomico(carpeta / kArchivoVault, vault::a_json(meta, true), 0600);
  if (!h) return error("no se pudo guardar la configuración del cifrado: " + h.error());
  return hecho();
}

Alcance alcance(const fs::path& carpeta) {
  // The library is encrypted exactly when its database file is: a record
  // removed while the library is encrypted does not make it plain, and new
  // audio keeps being written encrypted.
  if (!hay_contrasena(carpeta))
    return db::esta_cifrada(carpeta / db::ARCHIVO) == db::EstadoArchivo::cifrada ? Alcance::biblioteca
                                                                                : Alcance::ninguno;
  auto meta = leer_meta(carpeta);
  // A record that exists but cannot be read counts as a fully encrypted library, so damage to it
  // never makes the folder pass for a plain one.
  if (!meta) return Alcance::biblioteca;
  return meta.valor().alcance == vault::Alcance::biblioteca ? Alcance::biblioteca : Alcance::candados;
}

std::optional<Secreto> forma_canonica(TipoSecreto tipo, std::string_view escrito) {
  if (tipo == TipoSecreto::contrasena) return Secreto::de_texto(escrito);
  std::u32string codigos = texto::codigos(escrito);
  Secreto simbolos;
  // Collecting stops at 29 symbols, enough to fail the length check below, so the buffer never has
  // to grow.
  simbolos.reservar(recuperacion::kSimbolos + 1);
  bool es_clave = true;
  for (char32_t c : codigos) {
    if (texto::es_blanco(c) || es_guion(c)) continue;
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c == U'I' || c == U'L') c = U'1';
    if (c == U'O') c = U'0';
    // The range test must come before the cast: U+0141 cut down to one byte would pass for "A".
    if (c >= 0x80 || recuperacion::kAlfabeto.find(static_cast<char>(c)) == std::string_view::npos) {
      es_clave = false;
      break;
    }
    if (simbolos.size() > recuperacion::kSimbolos) continue;  // already too many: only count
    simbolos.anadir(static_cast<char>(c));
  }
  // The decoded text is an ordinary string that would not wipe itself; the loop leaves with break,
  // not return, so that a rejected secret gets here too.
  OPENSSL_cleanse(codigos.data(), codigos.size() * sizeof(char32_t));
  if (!es_clave || simbolos.size() != recuperacion::kSimbolos) return std::nullopt;
  return recuperacion::con_guiones(simbolos.texto());
}

Resultado<Secreto> secreto_canonico(const fs::path& carpeta, std::string_view escrito) {
  auto meta = leer_meta(carpeta);
  if (!meta) return error(meta.error());
  auto canonica = forma_canonica(meta.valor().tipo_secreto, escrito);
  if (!canonica) return error(std::string(rechazo(meta.valor().tipo_secreto)));
  return std::move(*canonica);
}

Resultado<Secreto> verificar_con(const VaultMeta& meta, std::string_view escrito) {
  const std::string no(rechazo(meta.tipo_secreto));
  auto canonica = forma_canonica(meta.tipo_secreto, escrito);
  if (!canonica) return error(no);
  auto clave = vault::abrir_clave(canonica->bytes(), meta);
  canonica->borrar();
  // A wrong-secret error is reworded to suit the kind of secret; other errors pass through
  // unchanged.
  if (!clave) return error(clave.error() == "contraseña incorrecta" ? no : clave.error());
  // The unwrapped key is handed out only once it also matches the record's check value.
  if (!vault::verify_check(clave.valor().bytes(), meta.check)) return error(no);
  return std::move(clave.valor());
}

Resultado<Secreto> verificar_contrasena(const fs::path& carpeta, std::string_view escrito) {
  if (!hay_contrasena(carpeta)) return error("todavía no hay contraseña");
  auto meta = leer_meta(carpeta);
  if (!meta) return error(meta.error());
  return verificar_con(meta.valor(), escrito);
}

// Returns the new data key. `secreto` is wrapped exactly as given, so a recovery key must already
// be in its dashed form, or verificar_con would later derive from different bytes. The record is
// written last, so a failure in an earlier step leaves the folder without one.
Resultado<Secreto> crear_secreto(const fs::path& carpeta, std::string_view secreto, TipoSecreto tipo) {
  if (hay_contrasena(carpeta)) return error("ya hay una contraseña: es la misma para el cifrado y los candados");
  // An encrypted library whose record went missing stays under the key that
  // record held: a new record with a new key would leave it unopenable.
  if (alcance(carpeta) == Alcance::biblioteca) return error(kFaltaElVault);
  if (tipo == TipoSecreto::contrasena && texto::longitud(secreto) < 8)
    return error("la contraseña necesita al menos 8 caracteres");
  auto meta = registro_nuevo(tipo);
  if (!meta) return error(meta.error());
  auto clave = vault::azar(32);
  if (!clave) return error(clave.error());
  if (auto h = vault::envolver_clave(vault::vista(secreto), meta.valor(), clave.valor().bytes()); !h)
    return error(h.error());
  auto check = vault::sellar_comprobacion(clave.valor().bytes());
  if (!check) return error(check.error());
  meta.valor().check = std::move(check.valor());
  if (auto h = escribir_meta(carpeta, meta.valor()); !h) return error(h.error());
  return std::move(clave.valor());
}

// Swaps the secret without changing the data key, so whatever is encrypted under that key stays
// readable. The check value and scope carry over from the old record because they belong to the
// data key and the folder, not to the secret. The salt is new.
Hecho poner_clave_de_recuperacion(const fs::path& carpeta, vault::Vista clave_de_datos, std::string_view nueva) {
  auto vieja = leer_meta(carpeta);
  if (!vieja) return error(vieja.error());
  // Must precede the write: wrapping a key that does not match would replace the record that opens
  // the real one.
  if (!vault::verify_check(clave_de_datos, vieja.valor().check))
    return error("esa clave no corresponde a estas reuniones");
  auto meta = registro_nuevo(TipoSecreto::clave);
  if (!meta) return error(meta.error());
  meta.valor().check = vieja.valor().check;
  meta.valor().alcance = vieja.valor().alcance;
  auto canonica = forma_canonica(TipoSecreto::clave, nueva);
  if (!canonica) return error("clave de recuperación incorrecta");
  if (auto h = vault::envolver_clave(canonica->bytes(), meta.valor(), clave_de_datos); !h) return error(h.error());
  return escribir_meta(carpeta, meta.valor());
}

Resultado<Secreto> regenerar_clave_de_recuperacion(const fs::path& carpeta, vault::Vista clave_de_datos) {
  auto nueva = recuperacion::generar();
  if (!nueva) return error(nueva.error());
  // The new key is returned only after its record has been written, so the person is never shown a
  // key that opens nothing.
  if (auto h = poner_clave_de_recuperacion(carpeta, clave_de_datos, nueva.valor().texto()); !h) return error(h.error());
  return std::move(nueva.valor());
}

}  // namespace cifrado

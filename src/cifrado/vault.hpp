// The key-wrapping record and key derivation.
//
// Everything the library encrypts is under one random 32-byte data key. The
// data key is stored only wrapped: `VaultMeta` holds it sealed (`dek`) under a
// key derived with Argon2id from the user's secret, plus a key check (`check`,
// a fixed marker sealed under the data key) that tells a right key from a
// wrong one. The same record wraps each folder key.
//
// Derivation costs 64 MiB and three passes with the costs written by this
// app: run it on the blocking pool, never under the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"

namespace vault {

enum class Alcance { biblioteca, candados };
enum class TipoSecreto { contrasena, clave };

struct VaultMeta {
  std::uint32_t version = 2;
  std::string salt;  // base64 of 16 random bytes
  std::uint32_t m_cost = 65536;  // KiB
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 1;
  std::string check;  // base64 of the marker sealed under the data key
  Alcance alcance = Alcance::biblioteca;
  std::optional<std::string> dek;  // base64 of the data key sealed under the derived key
  TipoSecreto tipo_secreto = TipoSecreto::contrasena;
  bool operator==(const VaultMeta&) const = default;
};

// The words the record uses: "biblioteca"/"candados", "contrasena"/"clave".
std::string_view palabra(Alcance a);
std::string_view palabra(TipoSecreto t);

// The record as JSON, keys in declaration order, `dek` left out when absent:
// pretty (two spaces) for "vault.json", compact for folder keys.
std::string a_json(const VaultMeta& meta, bool bonito);
// The derivation costs a record may ask for. This app writes 64 MiB, three
// passes and one lane; a record read from a file (a vault, a folder key, a
// backup from elsewhere) is only a request, and one far above that would
// hold a core and gigabytes of memory for minutes or years, without a way to
// cancel it. Below are Argon2's own least values.
inline constexpr std::uint32_t MEMORIA_MAXIMA = 1u << 20;  // KiB: 1 GiB
inline constexpr std::uint32_t PASADAS_MAXIMAS = 10;
inline constexpr std::uint32_t CARRILES_MAXIMOS = 8;
// Nothing, or the fault of the first cost out of bounds ("invalid value:
// integer `…`, expected m_cost …").
std::optional<std::string> costes_fuera_de_rango(const VaultMeta& meta);

// Reads a record: the six fields up to `check` are required, a key given
// twice or text after the object is refused, unknown keys are ignored, a
// missing `alcance` reads as biblioteca, a missing `tipo_secreto` as
// contrasena, a missing or null `dek` as absent; costs out of the bounds
// above are refused. The error is the reader's description of the fault.
Resultado<VaultMeta> leer_registro(std::string_view texto);

// The fixed 23-byte text that `check` seals.
std::string_view marca_de_comprobacion();

// Argon2id (v0x13) of the secret's bytes with the record's salt and costs;
// costs above the bounds above fail as Argon2's own refusals do.
Resultado<Secreto> derive(Vista secreto, const VaultMeta& meta);
// The data key: `dek` opened under the derived key, or the derived key itself
// when the record has no `dek`.
Resultado<Secreto> abrir_clave(Vista secreto, const VaultMeta& meta);
// Whether `check` opens under `clave` to exactly the marker.
bool verify_check(Vista clave, std::string_view check);

// `check` for a data key: base64 of the marker sealed under it.
Resultado<std::string> sellar_comprobacion(Vista clave_de_datos);
// Seals the data key under the key derived from `secreto` with the record's
// salt and costs and stores it as the record's `dek`.
Hecho envolver_clave(Vista secreto, VaultMeta& meta, Vista clave_de_datos);

// SQLCipher's raw-key text: x'<64 lower-case hex digits>' (67 characters).
Secreto sqlcipher_key(Vista clave);

}  // namespace vault

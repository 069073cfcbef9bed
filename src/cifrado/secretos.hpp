// The user's secret and the vault record "vault.json" in the data folder.
//
// A password is used byte for byte as typed; a recovery key is accepted with
// any spacing, case, dashes and look-alike letters and always reduced to its
// dashed form before key derivation. Every key handed back is the caller's to
// drop (it wipes itself). Derivation is slow on purpose: call these from the
// blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"
#include "cifrado/vault.hpp"

namespace cifrado {

// What the library's secret protects, as the rest of the app asks it.
enum class Alcance : int { biblioteca = 0, candados = 1, ninguno = 2 };

inline constexpr const char* kArchivoVault = "vault.json";
inline constexpr const char* kFaltaElVault =
    "Falta el archivo vault.json de la carpeta de datos: tu biblioteca sigue cifrada con la clave que solo ese "
    "archivo abre. Devuélvelo a su sitio en vez de crear otro secreto.";

// Whether anything is at "vault.json" (its metadata can be read).
bool hay_contrasena(const std::filesystem::path& carpeta);
Resultado<vault::VaultMeta> leer_meta(const std::filesystem::path& carpeta);
// Replaces the record atomically (temporary file, sync, rename).
Hecho escribir_meta(const std::filesystem::path& carpeta, const vault::VaultMeta& meta);
// No record: biblioteca when the library's database file is encrypted (the
// record went missing), else ninguno; a record that cannot be read counts as
// an encrypted library (biblioteca); otherwise the record's scope.
Alcance alcance(const std::filesystem::path& carpeta);

// The text that goes into key derivation: a password unchanged; a recovery
// key in dashed form, or nothing when the text is not a recovery key.
std::optional<vault::Secreto> forma_canonica(vault::TipoSecreto tipo, std::string_view escrito);
// forma_canonica for the kind of the stored record.
Resultado<vault::Secreto> secreto_canonico(const std::filesystem::path& carpeta, std::string_view escrito);

// The data key if the typed secret opens the record, else the refusal of the
// record's kind ("contraseña incorrecta" / "clave de recuperación incorrecta").
Resultado<vault::Secreto> verificar_con(const vault::VaultMeta& meta, std::string_view escrito);
Resultado<vault::Secreto> verificar_contrasena(const std::filesystem::path& carpeta, std::string_view escrito);

// Creates the record with a new random data key wrapped under `secreto`
// (given in its final form) and answers the data key. A new record serves
// locks only (scope candados). Refused while the library's database is
// encrypted (its record is missing).
Resultado<vault::Secreto> crear_secreto(const std::filesystem::path& carpeta, std::string_view secreto,
                                        vault::TipoSecreto tipo);
// Re-wraps the data key under a new recovery key, which it answers in dashed
// form; the old secret no longer opens the record.
Resultado<vault::Secreto> regenerar_clave_de_recuperacion(const std::filesystem::path& carpeta,
                                                          vault::Vista clave_de_datos);
// Re-wraps the data key under the recovery key `nueva` (dashed form), one the
// person has already been shown; scope and key check are kept.
Hecho poner_clave_de_recuperacion(const std::filesystem::path& carpeta, vault::Vista clave_de_datos,
                                  std::string_view nueva);

}  // namespace cifrado

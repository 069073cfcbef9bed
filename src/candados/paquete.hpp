// The locked meeting's bundle as text and as sealed bytes: compact JSON in a
// fixed key order, sealed under the data key and, for a meeting inside a
// locked folder, sealed once more under that folder's key.
//
//   auto blob = candado::sellar(clave, paquete);      // KQVAULT1 bytes
//   auto p = candado::abrir_blob(clave, {}, blob);    // back to the record
//
// Reading is lenient where old bundles may lack a key and strict where a
// bundle would be ambiguous: a repeated key or trailing text does not open.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/candado.hpp"
#include "cifrado/secreto.hpp"

namespace candado {

inline constexpr const char* CONTRASENA_INCORRECTA = "Contraseña incorrecta";

// The bundle's JSON (compact, keys in the stored order). Wipe it after use.
Resultado<vault::Secreto> a_texto(const Paquete& p);
// Reads the JSON by the bundle's rules; "el contenido con candado no se pudo
// leer: …" when it does not open.
Resultado<Paquete> de_texto(std::string_view texto);

// Packs and seals under the data key.
Resultado<vault::Bytes> sellar(vault::Vista datos, const Paquete& p);
// Removes the folder seal (when a folder key is given) and the data seal,
// then decodes. Any key fault reads "Contraseña incorrecta".
Resultado<Paquete> abrir_blob(vault::Vista datos, const std::optional<vault::Vista>& carpeta,
                              const std::vector<std::uint8_t>& blob);

// The stored blob of a locked meeting.
Resultado<std::vector<std::uint8_t>> blob_de(sqlite3* c, std::int64_t meeting_id);
// The folder seal, added and removed in place inside the caller's transaction.
Hecho envolver_bundle(sqlite3* c, vault::Vista carpeta, std::int64_t meeting_id);
Hecho desenvolver_bundle(sqlite3* c, vault::Vista carpeta, std::int64_t meeting_id);

}  // namespace candado

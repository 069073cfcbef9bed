// A locked folder's own key and its closed context.
//
// The folder key (32 random bytes) adds a second seal over the bundle of every
// locked meeting in the folder and seals the folder's description and terms.
// It is stored wrapped under the library secret, the same way "vault.json"
// wraps the data key, in `folder_keys.meta`; it is held in memory only while
// the folder's door is open.
//
//   auto k = candado::llave_de_la_carpeta(c, id, secreto.bytes());  // open or migrate
//   puerta::cerrar_contexto(c, id, k.valor().bytes(), context, terms);
//   auto [context, terms] = candado::contexto_de_carpeta(c, puertas, id);
//
// A key record that is present but does not read is an error, never "no
// key": making a new key over bundles sealed under the old one would lose
// them for good. Only a missing row means the folder has no key.
//
// Every function runs on the library connection with `Db` held by the
// caller; only `llave_de_la_carpeta` begins and commits a transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"
#include "cifrado/vault.hpp"

namespace db {
class Sentencia;
}

namespace puerta {

class Puertas;

inline constexpr const char* SIN_LLAVE_PROPIA = "Esa carpeta no guarda una llave propia";
inline constexpr const char* OTRA_CONTRASENA = "Esta carpeta se cerró con otra contraseña";

// The folder's description and terms as they are kept sealed.
struct ContextoCerrado {
  std::optional<std::string> context;
  std::optional<std::string> terms;
  bool operator==(const ContextoCerrado&) const = default;
};
// Reads {"context", "terms"} (a missing key is absent, a repeated one is
// refused) or a two-element array in that order.
Resultado<ContextoCerrado> leer_contexto_cerrado(std::string_view texto);

// A new folder key, stored as the folder's record (replacing any row).
Resultado<vault::Secreto> crear_llave(sqlite3* c, std::int64_t carpeta, vault::Vista secreto);
// The record; none only when the folder has no row.
Resultado<std::optional<vault::VaultMeta>> meta_de(sqlite3* c, std::int64_t carpeta);
Resultado<vault::Secreto> abrir_llave(sqlite3* c, std::int64_t carpeta, vault::Vista secreto);
Hecho olvidar_llave(sqlite3* c, std::int64_t carpeta);

// Seals context and terms under the folder key and clears the plain columns.
Hecho cerrar_contexto(sqlite3* c, std::int64_t carpeta, vault::Vista llave, const std::optional<std::string>& context,
                      const std::optional<std::string>& terms);
// The sealed context; none when nothing is sealed.
Resultado<std::optional<ContextoCerrado>> contexto_cerrado(sqlite3* c, std::int64_t carpeta, vault::Vista llave);

}  // namespace puerta

namespace candado {

inline constexpr const char* CARPETA_SIN_CANDADO = "Esa carpeta no tiene candado";

// The folder's meetings with that lock flag, by id; never one being recorded.
Resultado<std::vector<std::int64_t>> grabaciones_de_carpeta(sqlite3* c, std::int64_t carpeta, bool con_candado);
Hecho marcar_carpeta(sqlite3* c, std::int64_t carpeta, bool con_candado);
// The first column of every row the statement gives, as ids.
Resultado<std::vector<std::int64_t>> ids_de(db::Sentencia& s);

// The folder's key opened with the secret or, for a folder locked before
// folders had keys, made now: its locked meetings get the folder seal and its
// plain context is sealed, in a transaction of its own.
Resultado<vault::Secreto> llave_de_la_carpeta(sqlite3* c, std::int64_t carpeta, vault::Vista secreto);
// Seals whatever context or terms the folder still holds in plain.
Hecho cerrar_el_contexto_que_quedo_en_claro(sqlite3* c, std::int64_t carpeta, vault::Vista llave);
// The one way the rest of the app reads a folder's (context, terms): a
// locked folder answers nothing while its door is closed.
std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(
    sqlite3* c, const puerta::Puertas& puertas, std::optional<std::int64_t> carpeta);

}  // namespace candado

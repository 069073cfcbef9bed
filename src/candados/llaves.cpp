/*
 * Gives a locked folder its own random key, stored in `folder_keys` wrapped with the password, and
 * seals the folder's context and terms with it in the same row. `crear_llave` writes that row and
 * has to run before `cerrar_contexto`, which only updates it; `abrir_llave` and `contexto_cerrado`
 * are the way back. `llave_de_la_carpeta` joins these steps, and creates the key first for a
 * folder locked without one. `contexto_de_carpeta` then reads the sealed or the plain text,
 * depending on the lock and the door.
 */
#include "candados/llaves.hpp"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "base/json_estricto.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/sentencia.hpp"
#include "candados/paquete.hpp"
#include "candados/puertas.hpp"
#include "candados/sellado.hpp"
#include "cifrado/formatos.hpp"

namespace puerta {

namespace {

// Only used in error messages, to say what was expected.
constexpr const char* ESTRUCTURA = "struct ContextoCerrado";

Resultado<std::optional<std::string>> texto_o_nulo(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return error(json_estricto::tipo_invalido(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

// Takes two shapes: an object with `context` and `terms`, or an array of exactly those two in that
// order. {"context":"a","terms":null} and ["a",null] read the same, while an array of three fails
// with "invalid length 3". `cerrar_contexto` writes the object shape.
Resultado<ContextoCerrado> leer_contexto_cerrado(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  const auto& v = j.valor();
  ContextoCerrado out;
  if (v.is_object()) {
    json_estricto::Campos campos(v, ESTRUCTURA);
    auto context = campos.texto_o_nulo("context");
    if (!context) return error(context.error());
    auto terms = campos.texto_o_nulo("terms");
    if (!terms) return error(terms.error());
    out.context = std::move(context.valor());
    out.terms = std::move(terms.valor());
    return out;
  }
  if (v.is_array()) {
    if (v.size() != 2)
      return error("invalid length " + std::to_string(v.size()) + ", expected " + ESTRUCTURA + " with 2 elements");
    auto context = texto_o_nulo(v[0]);
    if (!context) return error(context.error());
    auto terms = texto_o_nulo(v[1]);
    if (!terms) return error(terms.error());
    out.context = std::move(context.valor());
    out.terms = std::move(terms.valor());
    return out;
  }
  return error(json_estricto::tipo_invalido(v, ESTRUCTURA));
}

// The password never seals data directly: it wraps a random 32-byte key, and that key does the
// sealing. The salt is set before `envolver_clave` because the wrapping takes it from `meta`. The
// caller receives the open key and has to wipe it.
Resultado<vault::Secreto> crear_llave(sqlite3* c, std::int64_t carpeta, vault::Vista secreto) {
  auto sal = vault::azar(16);
  if (!sal) return error(sal.error());
  vault::VaultMeta meta;
  meta.salt = vault::a_base64(sal.valor().bytes());
  auto llave = vault::azar(32);
  if (!llave) return error(llave.error());
  if (auto h = vault::envolver_clave(secreto, meta, llave.valor().bytes()); !h) return error(h.error());
  // Sealed with the new key itself, which lets `abrir_llave` confirm later that it unwrapped the
  // right one.
  auto check = vault::sellar_comprobacion(llave.valor().bytes());
  if (!check) return error(check.error());
  meta.check = std::move(check.valor());
  const std::string registro = vault::a_json(meta, false);
  // Replacing an existing row drops all of it, the sealed context included, and whatever was
  // sealed with the former key no longer has its key here.
  auto h = db::ejecutar(c, "INSERT OR REPLACE INTO folder_keys (folder_id, meta, created_at) VALUES (?1, ?2, ?3)",
                        carpeta, registro, candado::ahora());
  if (!h) return error("no se pudo guardar la llave de la carpeta: " + h.error());
  return std::move(llave.valor());
}

// Keeps three outcomes apart: a record, no row (an empty optional), and an error for a row that
// cannot be read. `llave_de_la_carpeta` creates a key only on the second.
Resultado<std::optional<vault::VaultMeta>> meta_de(sqlite3* c, std::int64_t carpeta) {
  auto s = db::Sentencia::preparar(c, "SELECT meta FROM folder_keys WHERE folder_id = ?1", carpeta);
  if (!s) return error("no se pudo leer la llave de la carpeta: " + s.error());
  auto fila = s.valor().paso();
  if (!fila) return error("no se pudo leer la llave de la carpeta: " + fila.error());
  if (!fila.valor()) return std::optional<vault::VaultMeta>();
  auto meta = vault::leer_registro(s.valor().texto(0));
  if (!meta) return error("la llave de la carpeta es ilegible: " + meta.error());
  return std::optional<vault::VaultMeta>(std::move(meta.valor()));
}

// A key that does not unwrap, has the wrong length or fails the check gives the same answer, a
// different password. Only a missing row is told apart, with `SIN_LLAVE_PROPIA`.
Resultado<vault::Secreto> abrir_llave(sqlite3* c, std::int64_t carpeta, vault::Vista secreto) {
  auto meta = meta_de(c, carpeta);
  if (!meta) return error(meta.error());
  if (!meta.valor()) return error(SIN_LLAVE_PROPIA);
  auto llave = vault::abrir_clave(secreto, *meta.valor());
  if (!llave) return error(OTRA_CONTRASENA);
  if (llave.valor().size() != 32 || !vault::verify_check(llave.valor().bytes(), meta.valor()->check)) {
    llave.valor().borrar();
    return error(OTRA_CONTRASENA);
  }
  return std::move(llave.valor());
}

// The row holds both the wrapped key and the sealed context, so whatever is still needed from
// either has to be opened before this. Deleting a row that is not there counts as success.
Hecho olvidar_llave(sqlite3* c, std::int64_t carpeta) {
  auto h = db::ejecutar(c, "DELETE FROM folder_keys WHERE folder_id = ?1", carpeta);
  if (!h) return error("no se pudo retirar la llave de la carpeta: " + h.error());
  return hecho();
}

// Seals first and clears the plain columns second, so a failure in between never loses the text.
// It opens no transaction of its own; called from `llave_de_la_carpeta`, both updates belong to
// the one already open there.
Hecho cerrar_contexto(sqlite3* c, std::int64_t carpeta, vault::Vista llave, const std::optional<std::string>& context,
                      const std::optional<std::string>& terms) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // A missing value is written as null rather than left out, so an absent text and an empty one
  // stay different when read back.
  j["context"] = context ? nlohmann::ordered_json(*context) : nlohmann::ordered_json(nullptr);
  j["terms"] = terms ? nlohmann::ordered_json(*terms) : nlohmann::ordered_json(nullptr);
  vault::Secreto claro;
  claro.reservar(128);
  {
    std::string t = j.dump();
    claro.anadir(t.data(), t.size());
    OPENSSL_cleanse(t.data(), t.size());
  }
  auto blob = vault::encrypt(llave, claro.bytes());
  claro.borrar();
  if (!blob) return error(blob.error());
  auto h = db::ejecutar(c, "UPDATE folder_keys SET context = ?1 WHERE folder_id = ?2", blob.valor(), carpeta);
  if (!h) return error("no se pudo cerrar el contexto de la carpeta: " + h.error());
  // No row matched, so the sealed text was stored nowhere; going on would erase the only copy in
  // `folders`.
  if (sqlite3_changes(c) == 0) return error(SIN_LLAVE_PROPIA);
  h = db::ejecutar(c, "UPDATE folders SET context = NULL, terms = NULL WHERE id = ?1", carpeta);
  if (!h) return error("no se pudo retirar el contexto en claro de la carpeta: " + h.error());
  return hecho();
}

// An empty optional means there is nothing sealed, either because the row is missing or because
// its `context` is null. Text that does not decrypt is reported as a different password.
Resultado<std::optional<ContextoCerrado>> contexto_cerrado(sqlite3* c, std::int64_t carpeta, vault::Vista llave) {
  constexpr const char* NO_SE_LEE = "no se pudo leer el contexto de la carpeta: ";
  auto s = db::Sentencia::preparar(c, "SELECT typeof(context), context FROM folder_keys WHERE folder_id = ?1", carpeta);
  if (!s) return error(NO_SE_LEE + s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(NO_SE_LEE + fila.error());
  if (!fila.valor()) return std::optional<ContextoCerrado>();
  const std::string tipo = s.valor().texto(0);
  if (tipo == "null") return std::optional<ContextoCerrado>();
  // SQLite columns can hold values of another type, so the stored type is checked before reading:
  // a text value fails with "invalid type: text, expected a blob".
  if (tipo != "blob") return error(std::string(NO_SE_LEE) + "invalid type: " + tipo + ", expected a blob");
  auto claro = vault::decrypt(llave, s.valor().blob(1));
  if (!claro) return error(OTRA_CONTRASENA);
  auto leido = leer_contexto_cerrado(claro.valor().texto());
  claro.valor().borrar();
  if (!leido) return error("el contexto de la carpeta es ilegible: " + leido.error());
  return std::optional<ContextoCerrado>(std::move(leido.valor()));
}

}  // namespace puerta

namespace candado {

// A meeting still being recorded is left out whichever lock state is asked for.
Resultado<std::vector<std::int64_t>> grabaciones_de_carpeta(sqlite3* c, std::int64_t carpeta, bool con_candado) {
  auto s = db::Sentencia::preparar(c,
                                   "SELECT id FROM meetings WHERE folder_id = ?1 AND locked = ?2 AND "
                                   "transcript_state <> 'grabando' ORDER BY id",
                                   carpeta, static_cast<std::int64_t>(con_candado ? 1 : 0));
  if (!s) return error(s.error());
  return ids_de(s.valor());
}

// The statement's first column has to be the id. An error midway discards the ids already read, so
// callers never act on a partial list.
Resultado<std::vector<std::int64_t>> ids_de(db::Sentencia& s) {
  std::vector<std::int64_t> out;
  while (true) {
    auto fila = s.paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    out.push_back(s.entero(0));
  }
  return out;
}

// Changes the flag alone; sealing or opening the contents is up to the caller. An unknown folder
// updates no row and still succeeds.
Hecho marcar_carpeta(sqlite3* c, std::int64_t carpeta, bool con_candado) {
  auto h = db::ejecutar(c, "UPDATE folders SET locked = ?1 WHERE id = ?2", static_cast<std::int64_t>(con_candado ? 1 : 0),
                        carpeta);
  if (!h) return error("no se pudo cambiar el candado de la carpeta: " + h.error());
  return hecho();
}

// With a record, the password simply has to open it. Without one, a locked folder is migrated: a
// new key, each locked meeting's bundle wrapped with it, and the leftover context sealed. In that
// case the given password becomes the folder's own, so it has to be confirmed before the call.
Resultado<vault::Secreto> llave_de_la_carpeta(sqlite3* c, std::int64_t carpeta, vault::Vista secreto) {
  // An unreadable record stops here: only a missing row may be migrated.
  auto meta = puerta::meta_de(c, carpeta);
  if (!meta) return error(meta.error());
  if (meta.valor()) return puerta::abrir_llave(c, carpeta, secreto);
  auto con_candado = carpeta_con_candado(c, carpeta);
  if (!con_candado) return error(con_candado.error());
  if (!con_candado.valor()) return error(CARPETA_SIN_CANDADO);

  // One transaction covers the whole migration. If the second of three bundles fails, the new key
  // row and the first bundle are undone together; otherwise the first would stay wrapped with a
  // key that nobody received.
  if (auto h = empezar(c); !h) return error(h.error());
  auto fallar = [&](std::string e) -> Resultado<vault::Secreto> {
    deshacer(c);
    return error(std::move(e));
  };
  auto llave = puerta::crear_llave(c, carpeta, secreto);
  if (!llave) return fallar(llave.error());
  auto cerradas = grabaciones_de_carpeta(c, carpeta, true);
  if (!cerradas) return fallar(cerradas.error());
  for (std::int64_t id : cerradas.valor())
    if (auto h = envolver_bundle(c, llave.valor().bytes(), id); !h) return fallar(h.error());
  if (auto h = cerrar_el_contexto_que_quedo_en_claro(c, carpeta, llave.valor().bytes()); !h) return fallar(h.error());
  if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fallar(db::ultimo_error(c));
  // The migration is already committed here, so an error no longer undoes it; the next call finds
  // the record and takes the `abrir_llave` path.
  if (auto h = vaciar_el_diario(c); !h) return error(h.error());
  return std::move(llave.valor());
}

Hecho cerrar_el_contexto_que_quedo_en_claro(sqlite3* c, std::int64_t carpeta, vault::Vista llave) {
  auto [context, terms] = db::contexto_de_carpeta(c, carpeta);
  // Without this return, a folder whose context is already sealed would have it overwritten by two
  // nulls.
  if (!context && !terms) return hecho();
  return puerta::cerrar_contexto(c, carpeta, llave, context, terms);
}

// A locked folder with its door closed gives nothing, even if plain text remains in its row. With
// the door open the sealed text wins, and the plain columns serve when there is none to read, as
// in a folder whose context was never sealed.
std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(
    sqlite3* c, const puerta::Puertas& puertas, std::optional<std::int64_t> carpeta) {
  if (!carpeta) return {};
  auto en_claro = db::contexto_de_carpeta(c, carpeta);
  auto con_candado = carpeta_con_candado(c, *carpeta);
  if (!con_candado || !con_candado.valor()) return en_claro;
  auto llave = puertas.clave(*carpeta);
  if (!llave) return {};
  auto cerrado = puerta::contexto_cerrado(c, *carpeta, llave->bytes());
  llave->borrar();
  if (!cerrado || !cerrado.valor()) return en_claro;
  return {std::move(cerrado.valor()->context), std::move(cerrado.valor()->terms)};
}

}  // namespace candado

/*
 * Stands in for the lock subsystem when none is registered. Questions get the answer of a library
 * with every door shut: no open folders, no keys, no hits from memory. Steps that would change a
 * bundle fail with one fixed text, so a caller cannot take them for done. Callers reach it through
 * `cerraduras_de`, and a registered implementation overrides these methods.
 */
#include "biblioteca/cerraduras.hpp"

#include <openssl/crypto.h>

#include "biblioteca/busqueda.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/estado.hpp"

namespace db {

namespace {
// Reached only if a caller skips the checks that come before a lock step:
// without the lock subsystem no key is ever in memory.
constexpr const char* SIN_CANDADOS = "los candados no están disponibles";
}  // namespace

void Clave::borrar() {
  // A plain fill just before `clear` could be dropped by the optimiser as a dead store;
  // `OPENSSL_cleanse` is not.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

std::set<std::int64_t> Cerraduras::carpetas_cerradas(sqlite3* c) {
  std::set<std::int64_t> out;
  // No door can be open here, so being marked locked is enough to count as closed.
  auto s = Sentencia::preparar(c, "SELECT id FROM folders WHERE locked = 1");
  if (!s) return out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila || !fila.valor()) break;
    out.insert(s.valor().entero(0));
  }
  return out;
}

std::set<std::int64_t> Cerraduras::carpetas_abiertas() { return {}; }

std::pair<std::optional<std::string>, std::optional<std::string>> Cerraduras::contexto_de_carpeta(
    sqlite3* c, std::int64_t folder_id) {
  // The `db::` is needed: unqualified, the name would find this method and call it without end.
  return db::contexto_de_carpeta(c, folder_id);
}

std::optional<Clave> Cerraduras::clave_de_datos() { return std::nullopt; }
std::map<std::int64_t, Clave> Cerraduras::claves_de_carpetas() { return {}; }
void Cerraduras::abrir_grabacion(std::int64_t) {}

Resultado<std::vector<Hit>> Cerraduras::buscar_en_memoria(sqlite3*, const Clave&, std::string_view, const Filtro&) {
  // An empty success, not an error, so a search goes on with its other hits.
  return std::vector<Hit>();
}

Hecho Cerraduras::desenvolver_bundle(sqlite3*, const Clave&, std::int64_t) { return error(SIN_CANDADOS); }
Hecho Cerraduras::envolver_bundle(sqlite3*, const Clave&, std::int64_t) { return error(SIN_CANDADOS); }
Resultado<std::vector<std::string>> Cerraduras::bloquear_en(sqlite3*, const Clave&, std::int64_t,
                                                            std::vector<std::string>&) {
  return error(SIN_CANDADOS);
}
Hecho Cerraduras::cerrar_candado(sqlite3*, const std::vector<std::string>&, const std::vector<std::string>&) {
  return error(SIN_CANDADOS);
}
void Cerraduras::descartar(const std::vector<std::string>&) {}

Cerraduras& cerraduras_de(Estados& estados) {
  if (auto p = estados.buscar<Cerraduras>()) return *p;
  static Cerraduras cerradas;
  return cerradas;
}

}  // namespace db

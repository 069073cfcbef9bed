/*
 * Answers for a library with no lock subsystem registered: the default `Candados` methods offer no
 * keys, open doors or decrypted bundles, and the steps that would change a bundle fail with a
 * text. `de` picks the registered implementation and falls back to these defaults. Alongside them
 * are the wiping of key bytes, the lock and folder lookups that read the tables directly, and the
 * two directions of the negative turn ids: `turnos_en_memoria` makes them and `turno_real`
 * resolves them.
 */
#include "biblioteca/candado.hpp"

#include <openssl/crypto.h>

#include "biblioteca/busqueda.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "base/estado.hpp"

namespace candado {

std::vector<db::Turn> Paquete::turnos_en_memoria() const {
  std::vector<db::Turn> out;
  out.reserve(turnos.size());
  // The complement keeps these ids apart from row ids: ord 0 becomes -1 and ord 5 becomes -6, so
  // no ord from zero up can give an id that is zero or above.
  for (const auto& t : turnos)
    out.push_back(db::Turn::de_columnas(~t.ord, t.start_s, t.end_s, t.text, t.corrected, t.speaker, t.speaker_corrected,
                                        t.edited, t.words));
  return out;
}

// The bytes are overwritten before `clear`, which only sets the size to zero and would leave the
// key in the freed memory; a plain memset there could be optimized away. The emptiness tests
// matter because the destructor also runs on moved-from objects, whose `carpeta` can still be
// engaged around an empty vector.
void Llaves::borrar() {
  if (!datos.empty()) OPENSSL_cleanse(datos.data(), datos.size());
  datos.clear();
  if (carpeta && !carpeta->empty()) OPENSSL_cleanse(carpeta->data(), carpeta->size());
  carpeta.reset();
}

// An empty optional is a success meaning "not open", distinct from the error that a failed
// decryption gives.
Resultado<std::optional<Paquete>> Candados::paquete_si_esta_abierta(sqlite3*, std::int64_t, bool) {
  return std::optional<Paquete>();
}

std::optional<Llaves> Candados::llaves_si_esta_abierta(sqlite3*, std::int64_t) { return std::nullopt; }

std::optional<Llaves> Candados::llaves_de_la_grabacion(sqlite3*, std::int64_t) { return std::nullopt; }

// `PasoDeEdicion` is never run here, so a caller cannot take the edit as done.
Hecho Candados::con_el_candado_abierto(sqlite3*, const Llaves&, std::int64_t, const PasoDeEdicion&) {
  return error(SIN_CANDADO);
}

namespace {
// Reached only if a caller skips the checks that come before a lock step:
// without the lock subsystem no key is ever in memory.
constexpr const char* SIN_CANDADOS = "los candados no están disponibles";
}  // namespace

void Clave::borrar() {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// The stored flag alone decides here, because `carpetas_abiertas` has no open door to subtract.
std::set<std::int64_t> Candados::carpetas_cerradas(sqlite3* c) {
  std::set<std::int64_t> out;
  auto s = db::Sentencia::preparar(c, "SELECT id FROM folders WHERE locked = 1");
  if (!s) return out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila || !fila.valor()) break;
    out.insert(s.valor().entero(0));
  }
  return out;
}

std::set<std::int64_t> Candados::carpetas_abiertas() { return {}; }

std::pair<std::optional<std::string>, std::optional<std::string>> Candados::contexto_de_carpeta(
    sqlite3* c, std::int64_t folder_id) {
  return db::contexto_de_carpeta(c, folder_id);
}

std::optional<Clave> Candados::clave_de_datos() { return std::nullopt; }
std::map<std::int64_t, Clave> Candados::claves_de_carpetas() { return {}; }
void Candados::abrir_grabacion(std::int64_t) {}

Resultado<std::vector<db::Hit>> Candados::buscar_en_memoria(sqlite3*, const Clave&, std::string_view, const db::Filtro&) {
  return std::vector<db::Hit>();
}

// These fail instead of returning an empty success, since a caller inside a transaction would
// otherwise carry on as if the bundle had been changed.
Resultado<Paquete> Candados::paquete_con(sqlite3*, const Llaves&, std::int64_t) { return error(SIN_CANDADOS); }

Hecho Candados::desenvolver_bundle(sqlite3*, const Clave&, std::int64_t) { return error(SIN_CANDADOS); }
Hecho Candados::envolver_bundle(sqlite3*, const Clave&, std::int64_t) { return error(SIN_CANDADOS); }
Resultado<std::vector<std::string>> Candados::bloquear_en(sqlite3*, const Clave&, std::int64_t,
                                                            std::vector<std::string>&) {
  return error(SIN_CANDADOS);
}
Hecho Candados::cerrar_candado(sqlite3*, std::vector<std::string>&, const std::vector<std::string>&) {
  return error(SIN_CANDADOS);
}
void Candados::descartar(const std::vector<std::string>&) {}

// The fallback is built on first use and shared by every caller, which works because the base
// class holds no data.
Candados& de(Estados& estados) {
  if (auto p = estados.buscar<Candados>()) return *p;
  static Candados cerrados;
  return cerrados;
}

std::optional<std::int64_t> carpeta_de(sqlite3* c, std::int64_t id) {
  auto s = db::Sentencia::preparar(c, "SELECT folder_id FROM meetings WHERE id = ?1", id);
  if (!s) return std::nullopt;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return std::nullopt;
  return s.valor().entero_o_nulo(0);
}

// Three outcomes in two layers: an error when the query fails, an empty optional when the row is
// gone, and otherwise the flag. Test the inner optional before its value: one holding false still
// converts to true.
Resultado<std::optional<bool>> candado_de(sqlite3* c, std::int64_t id) {
  auto s = db::Sentencia::preparar(c, "SELECT locked FROM meetings WHERE id = ?1", id);
  if (!s) return error(s.error());
  auto f = s.valor().paso();
  if (!f) return error(f.error());
  if (!f.valor()) return std::optional<bool>();
  return std::optional<bool>(s.valor().entero(0) != 0);
}

Resultado<bool> carpeta_con_candado(sqlite3* c, std::int64_t folder_id) {
  auto s = db::Sentencia::preparar(c, "SELECT locked FROM folders WHERE id = ?1", folder_id);
  if (!s) return error(s.error());
  auto f = s.valor().paso();
  if (!f) return error(f.error());
  if (!f.valor()) return error(db::CARPETA_YA_NO_EXISTE);
  return s.valor().entero(0) != 0;
}

Resultado<bool> tiene_candado(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, "SELECT locked FROM meetings WHERE id = ?1", meeting_id);
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return error(db::YA_NO_EXISTE);
  return s.valor().entero(0) != 0;
}

// Undoes the complement: -1 looks for ord 0 and -6 for ord 5. The lookup reads `turns`, so for a
// locked meeting it finds the row only while the bundle is back in the tables, as inside the step
// given to `con_el_candado_abierto`.
Resultado<std::int64_t> turno_real(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id) {
  if (turn_id >= 0) return turn_id;
  auto s = db::Sentencia::preparar(c, "SELECT id FROM turns WHERE meeting_id = ?1 AND ord = ?2", meeting_id,
                                   static_cast<std::int64_t>(~turn_id));
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return error(db::TURNO_NO_EXISTE);
  return s.valor().entero(0);
}

}  // namespace candado

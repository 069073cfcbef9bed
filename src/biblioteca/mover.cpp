/*
 * Moves recordings into a folder, or out of any when there is no destination, and keeps their
 * encryption in step with the folder's lock. When no locked folder is involved, a single
 * transaction of updates is enough. Otherwise one transaction takes off the old folders' layers,
 * updates the rows and then adds the destination's layer, locking first the recordings that had no
 * lock. Any failure in that second path goes through one undo step.
 */
#include "biblioteca/mover.hpp"

#include "biblioteca/carpetas.hpp"
#include "biblioteca/db.hpp"

namespace db {

using candado::candado_de;
using candado::carpeta_con_candado;
using candado::carpeta_de;

void to_json(nlohmann::ordered_json& j, const Movidas& m) {
  j = nlohmann::ordered_json::object();
  j["moved"] = m.moved;
  j["locked"] = m.locked;
}

Resultado<std::int64_t> mover_en(sqlite3* c, const std::vector<std::int64_t>& ids,
                                 std::optional<std::int64_t> destino) {
  // `IS NOT` treats null as a value: folder 3 to no folder matches, no folder to no folder does
  // not, so the count holds only real moves.
  auto s = Sentencia::preparar(c, "UPDATE meetings SET folder_id = ?1 WHERE id = ?2 AND folder_id IS NOT ?1");
  if (!s) return error("no se pudo mover la grabación: " + s.error());
  std::int64_t n = 0;
  for (std::int64_t id : ids) {
    auto& st = s.valor();
    st.reiniciar();
    st.bind(1, destino).bind(2, id);
    auto h = st.ejecutar();
    if (!h) return error("no se pudo mover la grabación: " + h.error());
    n += sqlite3_changes(c);
  }
  return n;
}

namespace {

bool hay_fila(sqlite3* c, const char* sql, std::int64_t id) {
  auto s = Sentencia::preparar(c, sql, id);
  if (!s) return false;
  auto f = s.valor().paso();
  return f && f.valor();
}

}  // namespace

Resultado<Movido> mover(sqlite3* c, candado::Candados& cerraduras, const Movimiento& m,
                        const std::set<std::int64_t>& ocupadas) {
  // A recording listed twice must not gain two folder layers or be locked
  // twice: each id counts once, at its first place.
  std::vector<std::int64_t> ids;
  {
    std::set<std::int64_t> vistos;
    for (std::int64_t id : m.ids)
      if (vistos.insert(id).second) ids.push_back(id);
  }
  Movido out;

  std::map<std::int64_t, std::optional<std::int64_t>> actual;
  for (std::int64_t id : ids) {
    actual[id] = carpeta_de(c, id);
    // The folder from before the update; the passes below compare against it, not against the row.
    const auto& f = actual[id];
    if (!f) continue;
    auto bloqueada = carpeta_con_candado(c, *f);
    if (bloqueada && bloqueada.valor() && m.claves_de_carpetas.count(*f)) out.abiertas.push_back(id);
  }

  bool destino_bloqueado = false;
  if (m.destino) {
    auto b = carpeta_con_candado(c, *m.destino);
    if (!b) return error(b.error());
    destino_bloqueado = b.valor();
  }

  std::vector<std::int64_t> cambian;
  std::vector<std::pair<std::int64_t, std::int64_t>> salen;  // (recording, its locked folder)
  for (std::int64_t id : ids) {
    const auto& f = actual[id];
    if (f != m.destino) cambian.push_back(id);
    if (!f || f == m.destino) continue;
    auto propia = candado_de(c, id);
    if (!propia) return error(propia.error());
    // Only a locked recording has a folder layer to take off.
    if (!propia.valor() || !*propia.valor()) continue;
    auto de_carpeta = carpeta_con_candado(c, *f);
    if (!de_carpeta) return error(de_carpeta.error());
    if (de_carpeta.valor()) salen.emplace_back(id, *f);
  }

  if (!destino_bloqueado && salen.empty()) {
    if (m.destino && !hay_fila(c, "SELECT 1 FROM folders WHERE id = ?1", *m.destino))
      return error(CARPETA_YA_NO_EXISTE);
    auto n = en_transaccion(c, [&] { return mover_en(c, ids, m.destino); });
    if (!n) return error(n.error());
    out.cuentas.moved = n.valor();
    return out;
  }

  // Opened by hand because undoing must also discard the provisional files. SQLite does not nest
  // BEGIN, so the caller must have no transaction open.
  if (sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return error(ultimo_error(c));
  std::vector<std::string> provisionales;
  auto deshacer = [&](std::string e) -> Resultado<Movido> {
    // Some SQLite errors roll back by themselves, and a second ROLLBACK would then fail.
    if (!sqlite3_get_autocommit(c)) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    cerraduras.descartar(provisionales);
    return error(std::move(e));
  };

  for (const auto& [id, carpeta] : salen) {
    auto k = m.claves_de_carpetas.find(carpeta);
    // One missing key undoes the whole move, including the recordings already unwrapped.
    if (k == m.claves_de_carpetas.end()) return deshacer(ABRE_PARA_SACAR);
    auto h = cerraduras.desenvolver_bundle(c, k->second, id);
    if (!h) return deshacer(h.error());
  }
  auto n = mover_en(c, ids, m.destino);
  if (!n) return deshacer(n.error());
  out.cuentas.moved = n.valor();

  if (!destino_bloqueado) {
    if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return deshacer(ultimo_error(c));
    return out;
  }

  if (!m.datos) return deshacer(DESBLOQUEA_PARA_MOVER);
  auto k = m.claves_de_carpetas.find(*m.destino);
  if (k == m.claves_de_carpetas.end()) return deshacer(ABRE_PARA_VER);
  const candado::Clave& del_destino = k->second;
  std::vector<std::string> en_claro;
  // With 4 already in the destination, 7 locked and 9 unlocked, the loop sees 7 and 9: 7 only
  // gains the folder's layer, 9 is locked first, and the result is moved 2, locked 1.
  for (std::int64_t id : cambian) {
    auto propia = candado_de(c, id);
    if (!propia) return deshacer(propia.error());
    if (!propia.valor()) continue;  // gone meanwhile
    if (*propia.valor()) {
      auto h = cerraduras.envolver_bundle(c, del_destino, id);
      if (!h) return deshacer(h.error());
      continue;
    }
    if (ocupadas.count(id)) continue;  // locked once its transcription work ends
    auto archivos = cerraduras.bloquear_en(c, *m.datos, id, provisionales);
    if (!archivos) return deshacer(archivos.error());
    // Only gathered here, so that a failure on a later recording comes before anything is done
    // with them.
    en_claro.insert(en_claro.end(), archivos.valor().begin(), archivos.valor().end());
    auto h = cerraduras.envolver_bundle(c, del_destino, id);
    if (!h) return deshacer(h.error());
    ++out.cuentas.locked;
  }
  // No COMMIT is issued on this path: the transaction is still open when this call receives both
  // lists.
  auto h = cerraduras.cerrar_candado(c, provisionales, en_claro);
  if (!h) return deshacer(h.error());
  return out;
}

}  // namespace db

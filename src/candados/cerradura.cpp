/*
 * Works out which keys are at hand for a meeting and gives the library store access to locked
 * content through the `Candados` interface. The data key comes from the encryption state and the
 * folder keys from `Puertas`, and a meeting in a locked folder needs both. The same key rules
 * serve the late attempts to lock a meeting and the sweep of content that older locks left in
 * plain. The shared objects live in `Estados`; `instalar` has to run before anyone looks up
 * `Candados` or uses the two hooks it sets.
 */
#include "candados/cerradura.hpp"

#include <openssl/crypto.h>

#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "candados/busqueda_en_candados.hpp"
#include "candados/llaves.hpp"
#include "candados/paquete.hpp"
#include "candados/puertas.hpp"
#include "cifrado/cifrado.hpp"

namespace candado {

namespace {

std::vector<std::uint8_t> copia(const vault::Secreto& s) { return {s.data(), s.data() + s.size()}; }
// A view owns nothing: the vector must stay alive and unchanged until the call that uses it
// returns.
vault::Vista vista(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

// The meeting's folder key when its folder is locked: none outside a locked
// folder; an empty optional inside means the door is closed.
struct Carpeta {
  bool con_candado = false;
  std::optional<vault::Secreto> clave;
};
Carpeta carpeta_de_la_grabacion(sqlite3* c, puerta::Puertas& puertas, std::int64_t meeting_id) {
  Carpeta out;
  auto id = carpeta_de(c, meeting_id);
  if (!id) return out;
  auto cerrada = carpeta_con_candado(c, *id);
  if (!cerrada || !cerrada.valor()) return out;
  out.con_candado = true;
  // Stays empty when the door is closed, which callers must tell apart from a folder without a
  // lock by looking at `con_candado`.
  out.clave = puertas.clave(*id);
  return out;
}

// The keys as the library store's seam hands them over.
std::optional<Llaves> como_llaves(const std::optional<LlavesDeGrabacion>& l) {
  if (!l) return std::nullopt;
  Llaves out;
  out.datos = copia(l->datos);
  if (l->carpeta) out.carpeta = copia(*l->carpeta);
  return out;
}

// The one implementation the library store reaches through the seam.
class Cerradura : public Candados {
 public:
  explicit Cerradura(Estados& e) : e_(e) {}

  // An empty optional stands both for a meeting without a lock and for one that is not open now;
  // an error means the keys were there but the bundle did not open.
  Resultado<std::optional<Paquete>> paquete_si_esta_abierta(sqlite3* c, std::int64_t id, bool candado) override {
    if (!candado) return std::optional<Paquete>();
    auto llaves = candado::llaves_si_esta_abierta(e_, c, id);
    if (!llaves) return std::optional<Paquete>();
    auto p = abrir(c, llaves->datos.bytes(), llaves->vista_de_carpeta(), id);
    if (!p) return error(fallos::humanizar(p.error()));
    return std::optional<Paquete>(std::move(p.valor()));
  }

  // Stricter than `llaves_de_la_grabacion` below: outside a locked folder the meeting must also
  // have been opened in this run.
  std::optional<Llaves> llaves_si_esta_abierta(sqlite3* c, std::int64_t id) override {
    return como_llaves(candado::llaves_si_esta_abierta(e_, c, id));
  }

  std::optional<Llaves> llaves_de_la_grabacion(sqlite3* c, std::int64_t id) override {
    return como_llaves(candado::llaves_de_la_grabacion(e_, c, id));
  }

  Resultado<Paquete> paquete_con(sqlite3* c, const Llaves& llaves, std::int64_t id) override {
    std::optional<vault::Vista> carpeta;
    if (llaves.carpeta) carpeta = vista(*llaves.carpeta);
    auto p = abrir(c, vista(llaves.datos), carpeta, id);
    if (!p) return error(fallos::humanizar(p.error()));
    return std::move(p.valor());
  }

  Hecho con_el_candado_abierto(sqlite3* c, const Llaves& llaves, std::int64_t id,
                               const PasoDeEdicion& paso) override {
    std::optional<vault::Vista> carpeta;
    if (llaves.carpeta) carpeta = vista(*llaves.carpeta);
    return candado::con_el_candado_abierto(c, vista(llaves.datos), carpeta, id, paso);
  }

  // Closed folders have to be looked up in the database, while the open ones are known from the
  // keys in memory.
  std::set<std::int64_t> carpetas_cerradas(sqlite3* c) override {
    auto v = puertas_de(e_).cerradas(c);
    return {v.begin(), v.end()};
  }
  std::set<std::int64_t> carpetas_abiertas() override {
    std::set<std::int64_t> out;
    for (const auto& [id, _] : puertas_de(e_).claves()) out.insert(id);
    return out;
  }

  std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(
      sqlite3* c, std::int64_t folder_id) override {
    return candado::contexto_de_carpeta(c, puertas_de(e_), folder_id);
  }

  std::optional<Clave> clave_de_datos() override {
    auto k = cifrado::cifrado_de(e_).clave();
    if (!k) return std::nullopt;
    return Clave(copia(*k));
  }
  std::map<std::int64_t, Clave> claves_de_carpetas() override {
    std::map<std::int64_t, Clave> out;
    for (const auto& [id, k] : puertas_de(e_).claves()) out.emplace(id, Clave(copia(k)));
    return out;
  }
  void abrir_grabacion(std::int64_t id) override { puertas_de(e_).abrir_grabacion(id); }

  Resultado<std::vector<db::Hit>> buscar_en_memoria(sqlite3* c, const Clave& datos, std::string_view consulta,
                                                    const db::Filtro& filtro) override {
    return candado::buscar_en_memoria(c, vista(datos.bytes), puertas_de(e_), consulta, filtro);
  }

  Hecho desenvolver_bundle(sqlite3* c, const Clave& k, std::int64_t id) override {
    return candado::desenvolver_bundle(c, vista(k.bytes), id);
  }
  Hecho envolver_bundle(sqlite3* c, const Clave& k, std::int64_t id) override {
    return candado::envolver_bundle(c, vista(k.bytes), id);
  }
  // The seam passes plain path lists, so the ownership that `Provisionales` keeps is translated by
  // hand here and in the next two methods.
  Resultado<std::vector<std::string>> bloquear_en(sqlite3* c, const Clave& datos, std::int64_t id,
                                                  std::vector<std::string>& provisionales) override {
    Provisionales prov;
    auto r = candado::bloquear_en(c, vista(datos.bytes), id, prov);
    // The caller keeps the list across several meetings and discards it.
    for (auto& p : prov.rutas()) provisionales.push_back(p);
    // The paths now belong to the caller's list, so `prov` must not discard them on leaving. This
    // happens on failure as well, which leaves the caller to pass the list to `descartar`.
    prov.conservar();
    return r;
  }
  Hecho cerrar_candado(sqlite3* c, std::vector<std::string>& provisionales,
                       const std::vector<std::string>& en_claro) override {
    Provisionales prov;
    for (auto& p : provisionales) prov.anadir(p);
    // Emptied before the commit, so a later `descartar` with the same list cannot touch files that
    // were handed over here.
    provisionales.clear();
    return candado::cerrar_candado(c, std::move(prov), en_claro);
  }
  void descartar(const std::vector<std::string>& provisionales) override {
    Provisionales prov;
    // The work is done by the destructor of `prov`, which still holds the paths when the method
    // ends.
    for (const auto& p : provisionales) prov.anadir(p);
  }

 private:
  // Not owned: `instalar` registers this object inside the same `Estados`.
  Estados& e_;
};

// A locked meeting should have these columns and rows empty, its content being in the bundle. The
// subqueries name `meetings.id`, so the condition works only in a query on that table without an
// alias.
constexpr const char* CONDICION_DE_GRABACIONES =
    "locked = 1 AND (context IS NOT NULL OR prompt IS NOT NULL OR capture_note IS NOT NULL\n"
    "    OR EXISTS (SELECT 1 FROM staged_turns s WHERE s.meeting_id = meetings.id)\n"
    "    OR EXISTS (SELECT 1 FROM retranscriptions r WHERE r.meeting_id = meetings.id AND r.prompt IS NOT NULL))";

// A folder without a key record is left out, because there is no key to seal its context under.
constexpr const char* CONDICION_DE_CARPETAS =
    "locked = 1 AND (context IS NOT NULL OR terms IS NOT NULL)\n"
    "    AND EXISTS (SELECT 1 FROM folder_keys k WHERE k.folder_id = folders.id)";

}  // namespace

// Created on first use. The reference stays valid after the local pointer goes because `Estados`
// keeps the object.
Enlaces& enlaces_de(Estados& estados) {
  if (auto p = estados.buscar<Enlaces>()) return *p;
  return *estados.crear<Enlaces>();
}

puerta::Puertas& puertas_de(Estados& estados) {
  if (auto p = estados.buscar<puerta::Puertas>()) return *p;
  return *estados.crear<puerta::Puertas>();
}

EnUso en_uso(Estados& estados) {
  EnUso u;
  u.continuada = enlaces_de(estados).continuando_en(estados);
  // A different `enlaces_de` from the line above: this one belongs to `cifrado` and returns
  // another type.
  u.rutas = cifrado::enlaces_de(estados).rutas_en_vuelo(estados);
  return u;
}

void instalar(Estados& estados) {
  puertas_de(estados);
  enlaces_de(estados);
  // The cast makes a repeated call harmless: a `Cerradura` already in place is kept, while any
  // other `Candados` is replaced.
  if (!std::dynamic_pointer_cast<Cerradura>(estados.buscar<Candados>()))
    estados.registrar<Candados>(std::make_shared<Cerradura>(estados));
  auto& e = cifrado::enlaces_de(estados);
  // The hooks capture nothing and work on the `Estados` they are given.
  e.cerrar_puertas = [](Estados& s) { puertas_de(s).cerrar_todas(); };
  e.barrer_lo_que_quedo_en_claro = [](Estados& s) { cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(s); };
}

// Gives a copy of the data key, which callers wipe when done. Confirmation and presence are
// checked separately, so a key that is confirmed but not in memory is still an error.
Resultado<vault::Secreto> clave_confirmada_en_memoria(Estados& estados) {
  auto& k = cifrado::cifrado_de(estados);
  if (auto h = k.exigir_clave_confirmada(); !h) return error(fallos::humanizar(h.error()));
  auto clave = k.clave();
  if (!clave) return error(fallos::humanizar("Escribe tu contraseña para poner candados"));
  return std::move(*clave);
}

std::optional<LlavesDeGrabacion> llaves_si_esta_abierta(Estados& estados, sqlite3* c, std::int64_t meeting_id) {
  auto datos = cifrado::cifrado_de(estados).clave();
  if (!datos) return std::nullopt;
  auto& puertas = puertas_de(estados);
  auto carpeta = carpeta_de_la_grabacion(c, puertas, meeting_id);
  // An open folder door is enough by itself; whether this meeting was opened is asked only outside
  // locked folders.
  if (carpeta.con_candado) {
    if (!carpeta.clave) return std::nullopt;
    return LlavesDeGrabacion{std::move(*datos), std::move(carpeta.clave)};
  }
  if (!puertas.grabacion_abierta(meeting_id)) return std::nullopt;
  return LlavesDeGrabacion{std::move(*datos), std::nullopt};
}

// Does not ask whether the meeting was opened. With the data key in memory, a locked meeting
// outside any locked folder gets its keys here even if `llaves_si_esta_abierta` gives none; a
// closed folder door stops both.
std::optional<LlavesDeGrabacion> llaves_de_la_grabacion(Estados& estados, sqlite3* c, std::int64_t meeting_id) {
  auto datos = cifrado::cifrado_de(estados).clave();
  if (!datos) return std::nullopt;
  auto carpeta = carpeta_de_la_grabacion(c, puertas_de(estados), meeting_id);
  if (carpeta.con_candado && !carpeta.clave) return std::nullopt;
  return LlavesDeGrabacion{std::move(*datos), std::move(carpeta.clave)};
}

Intento candado_pendiente(sqlite3* c, puerta::Puertas& puertas, vault::Vista clave, std::int64_t meeting_id,
                          const EnUso& uso) {
  auto carpeta = carpeta_de(c, meeting_id);
  // The default result means there was nothing to do, and `anotar_candado_pendiente` logs nothing
  // for it.
  if (!carpeta) return {};
  auto cerrada = carpeta_con_candado(c, *carpeta);
  if (!cerrada || !cerrada.valor()) return {};
  auto propia = candado_de(c, meeting_id);
  // Three things are peeled off in turn: a failed read, a missing value, and a meeting that
  // already has its lock. Each ends as nothing to do.
  if (!propia || !propia.valor() || *propia.valor()) return {};
  auto h = poner_candado(c, puertas, clave, meeting_id, uso);
  if (h) return {Pendiente::puesto, {}};
  // A failed attempt is an outcome with its reason, not an error, so a loop over several meetings
  // goes on.
  return {Pendiente::sin_poner, h.error()};
}

void anotar_candado_pendiente(std::int64_t meeting_id, const Intento& i) {
  const std::string id = std::to_string(meeting_id);
  if (i.que == Pendiente::puesto)
    registro::escribir("[candado] la grabación " + id + " quedó lista dentro de una carpeta con candado y se le puso");
  else if (i.que == Pendiente::sin_poner)
    registro::escribir("[candado] la grabación " + id + " sigue sin candado por ahora: " + i.motivo);
}

// With `sin_mirar_la_cola` the lock is tried even while the queue still holds work for the
// meeting. Without a confirmed key the call does nothing and logs nothing.
void volver_a_intentar_el_candado(Estados& estados, std::int64_t meeting_id, bool sin_mirar_la_cola) {
  auto clave = clave_confirmada_en_memoria(estados);
  if (!clave) return;
  const EnUso uso = en_uso(estados);
  Intento i;
  {
    // The connection is released at the end of this scope, before the hook and the log run.
    auto g = estados.obtener<db::Db>().conn();
    if (sin_mirar_la_cola || !cola::con_trabajos(g, meeting_id))
      i = candado_pendiente(g, puertas_de(estados), clave.valor().bytes(), meeting_id, uso);
  }
  if (i.que == Pendiente::puesto) cifrado::enlaces_de(estados).vaciar_compartir(estados);
  anotar_candado_pendiente(meeting_id, i);
  clave.valor().borrar();
}

// True counts as closed, an error goes to the list with its item, and false, meaning nothing was
// left to close, leaves no trace.
void Barrido::anotar(std::string item, const Resultado<bool>& r) {
  if (!r) {
    fallos.push_back(std::move(item) + ": " + r.error());
    return;
  }
  if (r.valor()) ++cerrados;
}

// The table and the condition are pasted into the SQL as text, so they must be fixed strings such
// as the conditions above.
Resultado<std::vector<std::int64_t>> ids_donde(sqlite3* c, std::string_view tabla, std::string_view condicion) {
  auto s = db::Sentencia::preparar(
      c, "SELECT id FROM " + std::string(tabla) + " WHERE " + std::string(condicion) + " ORDER BY id");
  if (!s) return error(s.error());
  return ids_de(s.valor());
}

// Checks one item again, since the lock on the database was released after the list was made. A
// failed query counts as no, and the item is then left alone.
bool sigue_asi(sqlite3* c, std::string_view tabla, std::string_view condicion, std::int64_t id) {
  auto s = db::Sentencia::preparar(
      c, "SELECT 1 FROM " + std::string(tabla) + " WHERE id = ?1 AND " + std::string(condicion), id);
  if (!s) return false;
  auto fila = s.valor().paso();
  return fila && fila.valor();
}

// Meetings whose content older locks left in plain, and the plain context of
// locked folders whose door is open (a closed folder's key is not in memory).
Barrido cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(Estados& estados) {
  Barrido b;
  Resultado<std::vector<std::int64_t>> grabaciones = std::vector<std::int64_t>{};
  {
    // The list is made under one short lock and each item takes its own, so other work can use the
    // database between items.
    auto g = estados.obtener<db::Db>().conn();
    grabaciones = ids_donde(g, "meetings", CONDICION_DE_GRABACIONES);
  }
  if (!grabaciones) {
    registro::escribir("[candado] no se pudo revisar lo que quedó en claro: " + grabaciones.error());
    // Without the list of meetings the sweep ends here, folders included; a failed list of folders
    // is only noted, as the meetings are done by then.
    return b;
  }
  auto& puertas = puertas_de(estados);
  for (std::int64_t id : grabaciones.valor()) {
    // Asked for again at each turn: if the key is forgotten midway, the remaining meetings wait
    // for a later sweep.
    auto datos = cifrado::cifrado_de(estados).clave();
    if (!datos) break;
    auto g = estados.obtener<db::Db>().conn();
    auto carpeta = carpeta_de_la_grabacion(g, puertas, id);
    // A closed door is not a failure; the meeting is simply passed over until its folder is open.
    if (carpeta.con_candado && !carpeta.clave) continue;
    Resultado<bool> r = false;
    if (sigue_asi(g, "meetings", CONDICION_DE_GRABACIONES, id)) {
      std::optional<vault::Vista> k;
      if (carpeta.clave) k = carpeta.clave->bytes();
      // The edit itself does nothing; putting the content away is left to the opening and closing
      // around it.
      auto h = con_el_candado_abierto(g, datos->bytes(), k, id, [](sqlite3*) { return hecho(); });
      r = h ? Resultado<bool>(true) : Resultado<bool>(error(h.error()));
    }
    b.anotar("la grabación " + std::to_string(id), r);
  }
  Resultado<std::vector<std::int64_t>> carpetas = std::vector<std::int64_t>{};
  {
    auto g = estados.obtener<db::Db>().conn();
    carpetas = ids_donde(g, "folders", CONDICION_DE_CARPETAS);
  }
  if (!carpetas) b.fallos.push_back("las carpetas: " + carpetas.error());
  for (std::int64_t id : carpetas.valor_o({})) {
    auto llave = puertas.clave(id);
    if (!llave) continue;
    auto g = estados.obtener<db::Db>().conn();
    Resultado<bool> r = false;
    if (sigue_asi(g, "folders", CONDICION_DE_CARPETAS, id)) {
      // Each step runs only if the one before succeeded. `cerrar_el_contexto_que_quedo_en_claro`
      // does not commit, as `lock_folder` calls it inside a larger transaction, so the commit is
      // done here.
      Hecho h = empezar(g);
      if (h) h = cerrar_el_contexto_que_quedo_en_claro(g, id, llave->bytes());
      if (h && sqlite3_exec(g, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) h = error(db::ultimo_error(g));
      // A COMMIT that fails can leave the SQLite transaction open, so it is rolled back like any
      // other failed step.
      if (!h) deshacer(g);
      (void)vaciar_el_diario(g);
      r = h ? Resultado<bool>(true) : Resultado<bool>(error(h.error()));
    }
    llave->borrar();
    b.anotar("la carpeta " + std::to_string(id), r);
  }
  // A sweep that closed nothing and failed at nothing stays out of the log.
  if (b.cerrados || !b.fallos.empty()) {
    registro::escribir("[candado] lo que un candado de antes dejó en claro: " + std::to_string(b.cerrados) +
                       " cerrado(s), " + std::to_string(b.fallos.size()) + " sin poder");
    for (const auto& f : b.fallos) registro::escribir("[candado] no se pudo cerrar " + f);
  }
  return b;
}

}  // namespace candado

/*
 * Deletes expired meeting audio in passes that first retry files already recorded as deleted and
 * then handle the meetings now due. The watcher loop and the command that saves the period both
 * run limpiar_audio_vencido; the preview command counts without changing anything. For each
 * meeting the rows change in one transaction before a file goes, so an interruption can leave an
 * unnamed file behind but not a row whose file this pass removed. Exempt meetings and paths in
 * flight are worked out before the pass opens its own connection.
 */
#include "app/pasada.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/datos.hpp"
#include "transcripcion/aviso.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "base/fallos.hpp"
#include "grabacion/sesion.hpp"
#include "base/despachador.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"

namespace fs = std::filesystem;

namespace conservacion {

namespace {

// The function is tested as well as the Entorno, here and in ahora_de, so an Entorno may replace
// the folder, the clock or both.
Resultado<fs::path> carpeta_de_audio(Estados& estados) {
  auto e = estados.buscar<Entorno>();
  if (e && e->notas) return e->notas();
  return arranque::notes_dir();
}

std::int64_t ahora_de(Estados& estados) {
  auto e = estados.buscar<Entorno>();
  const std::int64_t t = (e && e->reloj) ? e->reloj() : ::ahora();
  return std::max<std::int64_t>(0, t);
}

Cuentas& operator+=(Cuentas& a, const Cuentas& b) {
  a.archivos += b.archivos;
  a.bytes += b.bytes;
  a.grabaciones += b.grabaciones;
  return a;
}

// Clears one deleted track from the take and, when it names this very file,
// from the meeting row, and records the deletion.
Hecho anotar(sqlite3* c, std::int64_t meeting_id, const Pista& p, std::int64_t bytes, std::uint32_t dias,
             std::int64_t ahora) {
  const bool mic = p.tipo == Tipo::mic;
  const std::string toma = mic ? "UPDATE takes SET mic_path = NULL WHERE meeting_id = ?1 AND ord = ?2"
                               : "UPDATE takes SET sys_path = NULL WHERE meeting_id = ?1 AND ord = ?2";
  const std::string fila = mic
                               ? "UPDATE meetings SET audio_path = NULL WHERE id = ?1 AND audio_path = ?2"
                               : "UPDATE meetings SET system_audio_path = NULL WHERE id = ?1 AND system_audio_path = ?2";
  // The caller runs these three statements, for all the chosen tracks of a meeting, inside one
  // transaction, so an error must be returned and not swallowed.
  if (auto r = db::ejecutar(c, toma, meeting_id, p.ord); !r) return error(r.error());
  if (auto r = db::ejecutar(c, fila, meeting_id, p.ruta); !r) return error(r.error());
  if (auto r = db::ejecutar(c,
                            "INSERT INTO audios_borrados (meeting_id, take_ord, pista, ruta, bytes, plazo_dias, at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            meeting_id, p.ord, std::string(texto_de(p.tipo)), p.ruta, bytes,
                            static_cast<std::int64_t>(dias), ahora);
      !r)
    return error(r.error());
  return hecho();
}

// The meeting being recorded (once it has its row) and the paths in flight.
std::pair<std::optional<std::int64_t>, std::set<std::string>> en_marcha(Estados& estados) {
  std::optional<std::int64_t> grabando;
  std::set<std::string> en_vuelo;
  if (auto sesiones = estados.buscar<Sessions>()) {
    // The session stays locked while both the meeting and its paths are read, so they describe the
    // same moment. Without a session, en_vuelo_con gets null and works from EnProceso alone.
    auto g = sesiones->bloquear();
    if (g && g->meeting_id) grabando = *g->meeting_id;
    auto en_proceso = estados.buscar<EnProceso>();
    if (en_proceso) en_vuelo = en_vuelo_con(g ? &*g : nullptr, *en_proceso);
  } else if (auto en_proceso = estados.buscar<EnProceso>()) {
    en_vuelo = en_proceso->copia();
  }
  return {grabando, std::move(en_vuelo)};
}

std::set<std::int64_t> exentas_de(Estados& estados, const std::optional<std::int64_t>& grabando,
                                  const std::set<std::string>& en_vuelo) {
  std::set<std::int64_t> out;
  if (grabando) out.insert(*grabando);
  // The session guard ended with en_marcha, so it is not held while the connection is in use.
  auto g = estados.obtener<db::Db>().conn();
  for (auto id : grabaciones_ocupadas(g, en_vuelo)) out.insert(id);
  return out;
}

}  // namespace

std::set<std::int64_t> grabaciones_que_no_se_tocan(Estados& estados) {
  auto [grabando, en_vuelo] = en_marcha(estados);
  return exentas_de(estados, grabando, en_vuelo);
}

Resultado<Cuentas> limpiar_audio_vencido(Estados& estados) {
  Cuentas cuentas;
  if (cola::bloqueada(estados)) return cuentas;
  auto notas = carpeta_de_audio(estados);
  if (!notas) return error(notas.error());
  const auto [grabando, en_vuelo] = en_marcha(estados);
  // exentas_de opens a connection of its own and drops it on return, which is why it runs before
  // the block below takes one.
  const auto exentas = exentas_de(estados, grabando, en_vuelo);

  {
    auto g = estados.obtener<db::Db>().conn();
    // Read once, so every meeting in the pass is judged against, and recorded with, the same time.
    const std::int64_t ahora = ahora_de(estados);

    // A remembered path may name a file again (a later recording or import
    // under the same name, a restored library): it goes only while nothing
    // names it.
    auto usos = usos_del_audio(g);
    if (!usos) return error(usos.error());
    auto borradas = rutas_borradas(g);
    if (!borradas) return error(borradas.error());
    // The folder check leaves alone a remembered path that lies outside the current audio folder.
    for (const auto& r : borradas.valor())
      if (esta_en(r, notas.valor()) && !en_uso(usos.valor(), en_vuelo, r)) cuentas += retirar(r);

    // Without a period nothing expires, and the pass ends after the leftovers above.
    if (auto dias = plazo(g)) {
      auto lista = candidatas(g, ahora, *dias, exentas);
      if (!lista) return error(lista.error());
      for (const auto& cand : lista.valor()) {
        // Sizes are measured while the files still exist, because the deletion rows store them.
        std::vector<std::pair<Pista, std::int64_t>> medidas;
        for (const auto& p : cand.pistas)
          if (esta_en(p.ruta, notas.valor())) medidas.emplace_back(p, bytes_de(p.ruta));
        // A meeting with no track inside the audio folder keeps its rows and is not counted.
        if (medidas.empty()) continue;
        // Each meeting has its own transaction, so a failure stops the pass at that meeting
        // without spanning the ones before it.
        auto r = db::en_transaccion(g.get(), [&](sqlite3* c) -> Hecho {
          for (const auto& [p, bytes] : medidas)
            if (auto a = anotar(c, cand.meeting_id, p, bytes, *dias, ahora); !a)
              return error("no se pudo anotar el audio borrado: " + a.error());
          return hecho();
        });
        if (!r) return error(r.error());
        // Only now that the rows no longer name them may the files go, and
        // only those no other meeting names.
        for (const auto& [p, bytes] : medidas)
          if (!en_uso(usos.valor(), en_vuelo, p.ruta, cand.meeting_id)) cuentas += retirar(p.ruta);
        // usos was read before the loop and still lists this meeting under both paths of each
        // track. If meetings 7 and 9 share a file, 7 leaves it because of 9; once 7 is erased
        // here, 9 finds no other user and removes it. Without this step each would keep the file
        // on account of the other.
        for (const auto& [p, bytes] : medidas) {
          auto [a, b] = archivos_de(p.ruta);
          usos.valor()[a.string()].erase(cand.meeting_id);
          usos.valor()[b.string()].erase(cand.meeting_id);
        }
        // Counts the meeting even when its files stayed because something else uses them.
        ++cuentas.grabaciones;
      }
    }
  }
  if (cuentas.archivos > 0)
    registro::escribir("[conservación] " + std::to_string(cuentas.archivos) + " archivo(s) de audio borrado(s), " +
                       std::to_string(cuentas.bytes) + " bytes, de " + std::to_string(cuentas.grabaciones) +
                       " grabación(es)");
  return cuentas;
}

// The first check after the start has no last pass and answers true. After that a full day must go
// by: 86399 seconds answer false, 86400 true. A clock set back gives a negative difference and
// answers false.
bool toca_pasada(std::optional<std::int64_t> ultima, std::int64_t ahora) {
  return !ultima || ahora - *ultima > 86399;
}

void vigilar_la_conservacion(Estados& estados, Ritmo ritmo) {
  std::optional<std::int64_t> ultima;
  while (true) {
    if (toca_pasada(ultima, ahora_de(estados)) && !cola::bloqueada(estados)) {
      auto r = limpiar_audio_vencido(estados);
      if (!r) registro::escribir("[conservación] " + r.error());
      // Set after a failed pass too, so the next try comes a day later and not at the next check.
      // While the library is locked it is left alone, and each check asks again.
      ultima = ahora_de(estados);
    }
    if (ritmo.dormir) {
      if (!ritmo.dormir(ritmo.periodo)) return;
    } else {
      // sleep_for resumes by itself when a signal interrupts it.
      std::this_thread::sleep_for(ritmo.periodo);
    }
  }
}

namespace {

std::string fuera_de_plazo(std::uint32_t dias) {
  return "el audio solo se puede borrar a los 30, 90 o 365 días, no a los " + std::to_string(dias);
}

bool plazo_valido(std::uint32_t d) { return d == 30 || d == 90 || d == 365; }

// Uses the same selection as a pass, but with the period given in the call, which need not be the
// saved one. The exempt set comes first because it opens its own connection.
lib::Salida previa(lib::Contexto& ctx) {
  const std::uint32_t dias = ctx.args.natural("dias");
  if (!plazo_valido(dias)) return lib::falla(fuera_de_plazo(dias));
  const auto exentas = grabaciones_que_no_se_tocan(ctx.estados);
  auto g = ctx.estados.obtener<db::Db>().conn();
  auto lista = candidatas(g, ahora_de(ctx.estados), dias, exentas);
  if (!lista) return lib::falla(lista.error());
  std::int64_t bytes = 0;
  for (const auto& c : lista.valor())
    for (const auto& p : c.pistas) bytes += bytes_de(p.ruta);
  return lib::json{{"grabaciones", lista.valor().size()}, {"bytes", bytes}};
}

lib::Salida guardar(lib::Contexto& ctx) {
  const auto dias = ctx.args.natural_opt("dias");
  {
    // The connection lives only in this block, since limpiar_audio_vencido asks for its own
    // afterwards. Without a period the setting is deleted rather than stored empty.
    auto g = ctx.estados.obtener<db::Db>().conn();
    Hecho r = hecho();
    if (!dias)
      r = db::delete_setting(g, "borrarAudioTrasDias");
    else if (!plazo_valido(*dias))
      return lib::falla(fuera_de_plazo(*dias));
    else
      r = db::set_setting(g, "borrarAudioTrasDias", std::to_string(*dias));
    if (!r) return lib::falla(r.error());
  }
  // Applies the new period at once instead of waiting for the watcher. An error from here reaches
  // the caller although the setting has already been saved.
  auto c = limpiar_audio_vencido(ctx.estados);
  if (!c) return lib::falla(c.error());
  return lib::json{{"grabaciones", c.valor().grabaciones}, {"archivos", c.valor().archivos}, {"bytes", c.valor().bytes}};
}

}  // namespace

void registrar_comandos_de_conservacion(lib::Despachador& despachador) {
  despachador.registrar("conservacion_previa", previa);
  despachador.registrar("guardar_conservacion", guardar);
}

}  // namespace conservacion

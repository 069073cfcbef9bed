/*
 * Carries out what the pages ask of the locks: put or remove a meeting's lock, open the session
 * with the secret, and close one meeting, one folder or everything. Two pieces of shared state
 * decide what is readable, the data key in memory and the doors opened during this run, and a door
 * counts for nothing without the key. Putting, removing and opening run inside
 * `tareas::en_bloqueo`, whose result is double: the outer one tells of the task itself, the inner
 * one of the work done in it, and both have to be checked.
 */
#include "candados/comandos.hpp"

#include <openssl/crypto.h>

#include "base/datos.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "candados/autobloqueo.hpp"
#include "candados/carpetas.hpp"
#include "candados/cerradura.hpp"
#include "candados/puertas.hpp"
#include "candados/sellado.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/llavero.hpp"
#include "cifrado/secretos.hpp"

namespace candado {

using lib::Contexto;
using lib::falla;
using lib::json;
using lib::Salida;

namespace {

constexpr const char* SESION_CERRADA = "Escribe tu contraseña para poner candados";

// The outcome only goes to the log, so callers still return the error themselves. `accion` is an
// infinitive phrase because it is read both alone and after "no se pudo".
void anotar(const std::string& accion, const Hecho& h) {
  if (h) registro::escribir("[candado] " + accion);
  else registro::escribir("[candado] no se pudo " + accion + ": " + h.error());
}

// The snapshot of what is running is taken before the connection, the order `en_uso` asks for, and
// goes into the task for `poner_candado` to judge by. A refusal returns before the door and the
// share folder are touched.
Salida lock_meeting(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  auto clave = clave_confirmada_en_memoria(ctx.estados);
  if (!clave) return error_de(fallos::Fallo::tal_cual(clave.error()));
  const EnUso uso = en_uso(ctx.estados);
  auto& puertas = puertas_de(ctx.estados);
  auto r = tareas::en_bloqueo([&] {
    auto g = ctx.estados.obtener<db::Db>().conn();
    return poner_candado(g, puertas, clave.valor().bytes(), id, uso);
  });
  // Wiped before the results are looked at, so the failing returns below leave no key in this
  // variable either.
  clave.valor().borrar();
  if (!r) return falla("no se pudo poner el candado: " + r.error());
  anotar("poner el candado a la grabación " + std::to_string(id), r.valor());
  if (!r.valor()) return falla(r.valor().error());
  // A meeting opened earlier in this run would otherwise still count as open after being locked,
  // for as long as the data key is in memory.
  puertas.cerrar_grabacion(id);
  cifrado::enlaces_de(ctx.estados).vaciar_compartir(ctx.estados);
  return json(nullptr);
}

// The meeting's locked folder, when it has one: (id, name).
Resultado<std::optional<std::pair<std::int64_t, std::string>>> carpeta_con_su_candado(sqlite3* c, std::int64_t id) {
  // The LEFT JOIN keeps the row of a meeting without a folder, with `f.id` null, and the CASE
  // leaves the name null for an unlocked folder. Meeting 7 in unlocked folder 3 gives (3, NULL)
  // and so an empty optional; once the folder is locked it gives (3, name).
  auto s = db::Sentencia::preparar(c,
                                   "SELECT f.id, CASE WHEN f.locked THEN f.name END FROM meetings m LEFT JOIN folders "
                                   "f ON f.id = m.folder_id WHERE m.id = ?1",
                                   id);
  if (!s) return error(db::YA_NO_EXISTE);
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return error(db::YA_NO_EXISTE);
  const auto& f = s.valor();
  if (f.es_nulo(0) || f.es_nulo(1)) return std::optional<std::pair<std::int64_t, std::string>>();
  return std::optional<std::pair<std::int64_t, std::string>>({f.entero(0), f.texto(1)});
}

// Refusals come in order: no data key, a lock that belongs to the folder, a meeting that is
// closed. Past them `quitar_en` works inside a transaction, and `abrir_candado` receives its
// provisional results and leftovers to finish the job.
Salida remove_lock(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  const std::string sid = std::to_string(id);
  if (!cifrado::cifrado_de(ctx.estados).tiene_clave()) {
    registro::escribir("[candado] no se quitó el candado a la grabación " + sid +
                       ": la sesión de candados está cerrada");
    return falla(SESION_CERRADA);
  }
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return falla("sin carpeta de datos: " + datos.error());
  auto r = tareas::en_bloqueo([&]() -> Hecho {
    const bool cifrada = cifrado::alcance(datos.valor()) == cifrado::Alcance::biblioteca;
    auto g = ctx.estados.obtener<db::Db>().conn();
    auto carpeta = carpeta_con_su_candado(g, id);
    if (!carpeta) return error(carpeta.error());
    // A meeting inside a locked folder is refused because its lock comes from the folder; removing
    // it alone would leave an unlocked meeting behind a locked door.
    if (carpeta.valor()) {
      registro::escribir("[candado] no se quitó el candado a la grabación " + sid + ": lleva el de su carpeta " +
                         std::to_string(carpeta.valor()->first));
      return error("Lleva el candado de la carpeta «" + carpeta.valor()->second +
                   "». Para quitarlo, saca la grabación de la carpeta o quítale el candado a la carpeta.");
    }
    // The data key alone would open any locked meeting of an unlocked
    // library: only a meeting opened with the secret loses its lock.
    std::optional<LlavesDeGrabacion> llaves;
    if (auto propia = candado_de(g, id); propia && propia.valor() && *propia.valor()) {
      llaves = llaves_si_esta_abierta(ctx.estados, g, id);
      if (!llaves) {
        registro::escribir("[candado] no se quitó el candado a la grabación " + sid + ": está cerrada");
        return error(ABRELA_PARA_EDITAR);
      }
    } else if (auto k = cifrado::cifrado_de(ctx.estados).clave()) {
      // A meeting without a lock of its own needs only the data key. It is asked for again because
      // the check at the top ran before this task, and the session can be closed in between.
      llaves = LlavesDeGrabacion{std::move(*k), std::nullopt};
    } else {
      return error(SESION_CERRADA);
    }
    Hecho h = hecho();
    if (sqlite3_exec(g, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) {
      h = error(db::ultimo_error(g));
    } else {
      Provisionales prov;
      auto sobrantes = quitar_en(g, llaves->datos.bytes(), id, cifrada, prov);
      if (sobrantes) {
        h = abrir_candado(g, std::move(prov), sobrantes.valor());
      } else {
        prov.soltar();
        // SQLite ends the transaction by itself on some errors, such as a full disk. Autocommit is
        // then on again and a ROLLBACK would fail, so it is sent only while the transaction is
        // open.
        if (!sqlite3_get_autocommit(g)) sqlite3_exec(g, "ROLLBACK", nullptr, nullptr, nullptr);
        h = error(sobrantes.error());
      }
    }
    if (!h) {
      (void)vaciar_el_diario(g);
      registro::escribir("[candado] no se pudo quitar el candado a la grabación " + sid + ": " + h.error());
    } else {
      registro::escribir("[candado] se quitó el candado a la grabación " + sid);
    }
    return h;
  });
  if (!r) return falla("no se pudo quitar el candado: " + r.error());
  if (!r.valor()) return falla(r.valor().error());
  return json(nullptr);
}

// The key is adopted before the meeting's door opens, so a failed adoption opens nothing. Without
// `id` only the session opens. The answer is the `reuniones` count of the locks in place.
Salida unlock_meeting_session(Contexto& ctx) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return falla("sin carpeta de datos: " + datos.error());
  const std::string etiqueta = "abrir la sesión de candados";
  auto escrito = ctx.args.texto_opt("password");
  std::optional<vault::Secreto> secreto;
  if (escrito) {
    secreto = vault::Secreto::de_texto(*escrito);
    // Once the secret is built the plain string is overwritten; merely destroying it would leave
    // the characters in freed memory.
    OPENSSL_cleanse(escrito->data(), escrito->size());
  }
  // Without a typed secret the keyring hands over the data key (it asks the
  // person first); with one the key is derived and checked.
  auto k = tareas::en_bloqueo([&]() -> Resultado<vault::Secreto> {
    if (!secreto) return cifrado::desbloquear_con_touch_id(datos.valor());
    auto r = cifrado::verificar_contrasena(datos.valor(), secreto->texto());
    if (r) cifrado::recordar_el_secreto_escrito(ctx.estados, datos.valor(), secreto->texto());
    return r;
  });
  // The task holds `secreto` by reference, so it can be wiped only when the result is back.
  if (secreto) secreto->borrar();
  if (!k) return falla("no se pudo verificar la contraseña: " + k.error());
  if (!k.valor()) {
    anotar(etiqueta, error(k.valor().error()));
    return falla(k.valor().error());
  }
  anotar(etiqueta, hecho());
  auto e = cifrado::adoptar_clave(ctx.estados, k.valor().valor());
  k.valor().valor().borrar();
  if (!e) return falla(e.error());
  if (auto id = ctx.args.entero_opt("id")) {
    puertas_de(ctx.estados).abrir_grabacion(*id);
    registro::escribir("[candado] la grabación " + std::to_string(*id) + " se abrió");
  }
  const auto n = cifrado::candados_puestos(ctx.estados);
  return json(n.reuniones);
}

// A door closed by hand: logged, every window told, the share folder emptied.
Salida cerrada_a_mano(Contexto& ctx, const std::string& que) {
  // Callers close the door before coming here, so a window that asks again on hearing the notice
  // finds it already closed.
  registro::escribir("[candado] " + que + " se cerró a mano");
  cifrado::avisar_candado_cerrado();
  cifrado::enlaces_de(ctx.estados).vaciar_compartir(ctx.estados);
  return json(nullptr);
}

// Only this meeting's door closes; the data key stays in memory, so other open meetings remain
// open.
Salida close_meeting(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  puertas_de(ctx.estados).cerrar_grabacion(id);
  return cerrada_a_mano(ctx, "la grabación " + std::to_string(id));
}

// The folder's key is available only while its door is open, so this also stops background work on
// the meetings inside.
Salida close_folder(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  puertas_de(ctx.estados).cerrar(id);
  return cerrada_a_mano(ctx, "la carpeta " + std::to_string(id));
}

// When only locks are in use, the key and the doors both have to go. If the doors stayed, meetings
// opened earlier could count as open again as soon as the next password brought the key back.
Salida lock_all_now(Contexto& ctx) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return falla("sin carpeta de datos: " + datos.error());
  registro::escribir("[candado] se cerró todo a mano");
  if (cifrado::alcance(datos.valor()) == cifrado::Alcance::biblioteca) {
    // The whole library locks; its refusals reach the page unchanged.
    auto e = cifrado::lock_vault(ctx.estados);
    if (!e) return falla(e.error());
    return cifrado::a_json(e.valor());
  }
  cifrado::cifrado_de(ctx.estados).olvidar();
  puertas_de(ctx.estados).cerrar_todas();
  cifrado::avisar_candado_cerrado();
  cifrado::enlaces_de(ctx.estados).vaciar_compartir(ctx.estados);
  // Closed already: the answer does not wait for the keyring, which may hang.
  const auto n = cifrado::candados_puestos(ctx.estados);
  auto e = tareas::en_bloqueo([&] {
    return cifrado::estado(cifrado::cifrado_de(ctx.estados), datos.valor(), n, cifrado::llavero_sabido(ctx.estados));
  });
  if (!e) return falla("no se pudo consultar el cifrado: " + e.error());
  return cifrado::a_json(e.valor());
}

Salida cierre_de_candados(Contexto& ctx) {
  auto g = ctx.estados.obtener<db::Db>().conn();
  return json(std::string(autobloqueo::nombre(autobloqueo::vigente(g))));
}

}  // namespace

// The strings are the names the pages call, so they have to change together with the pages. The
// folder commands are added through the same call.
void registrar_comandos_de_candados(lib::Despachador& d) {
  d.registrar("lock_meeting", lock_meeting);
  d.registrar("remove_lock", remove_lock);
  d.registrar("unlock_meeting_session", unlock_meeting_session);
  d.registrar("close_meeting", close_meeting);
  d.registrar("close_folder", close_folder);
  d.registrar("lock_all_now", lock_all_now);
  d.registrar("cierre_de_candados", cierre_de_candados);
  registrar_comandos_de_carpetas(d);
}

}  // namespace candado

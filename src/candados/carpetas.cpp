/*
 * Carries out the three folder lock commands, which share one path: `ejecutar` checks the secret,
 * runs the command's own part on a blocking task and then adopts the data key. Locking and
 * unlocking each change the database in one transaction, while new files stay in `Provisionales`
 * until `cerrar_candado` or `abrir_candado` finishes the work. Opening hands the folder key to
 * `Puertas` and starts a background pass that locks the meetings still waiting. A counter under a
 * mutex tracks those passes so that others can wait for them.
 */
#include "candados/carpetas.hpp"

#include <condition_variable>
#include <mutex>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "biblioteca/biblioteca.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "candados/cerradura.hpp"
#include "candados/llaves.hpp"
#include "candados/paquete.hpp"
#include "candados/puertas.hpp"
#include "candados/sellado.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/llavero.hpp"
#include "cifrado/secretos.hpp"

namespace candado {

namespace fs = std::filesystem;
using lib::Contexto;
using lib::falla;
using lib::json;
using lib::Salida;

namespace {

// Queued, being transcribed again, or owning a file in use: it gets its lock
// when that work ends.
bool ocupada(sqlite3* c, std::int64_t id, const EnUso& uso) {
  if (cola::con_trabajos(c, id) || retranscripcion::en_curso(c, id)) return true;
  if (uso.continuada == id) return true;
  // A meeting is also busy when just one of its audio files is in use.
  for (const auto& p : db::audio_paths_of(c, id))
    if (uso.rutas.count(p.path)) return true;
  return false;
}

// What the blocking part of a folder command hands back: the data key (for
// `adoptar_clave`), the folder key when the door is to open, and the counts.
struct Hecha {
  // Filled by `ejecutar` before the command's part runs and wiped by it after adoption, so the
  // commands must not read it from the returned value.
  vault::Secreto datos;
  // Set by `open_folder` alone, which wipes it once the door has its key.
  vault::Secreto llave;
  // Meetings handled: those locked by `lock_folder`, or those unlocked by `remove_folder_lock`.
  std::int64_t locked = 0;
  std::int64_t skipped = 0;
  // Meetings that had their own lock before and now carry the folder's too.
  std::int64_t con_su_candado = 0;
};

// The label is joined with the folder id for both log lines, "abrir la carpeta 7" and "no se pudo
// abrir la carpeta 7"; the second text introduces the error when the task itself could not run.
struct Orden {
  const char* etiqueta;
  const char* sin_tarea;
};

// The blocking part of one command: the data folder, the checked secret (its
// data key already in `out.datos`) and what it hands back.
using Parte = std::function<Hecho(const fs::path&, const cifrado::SecretoDeCarpeta&, Hecha&)>;

// The shared shape: check the secret and run the blocking part, log it,
// adopt the data key.
Resultado<Hecha, fallos::Fallo> ejecutar(Contexto& ctx, const Orden& o, const Parte& parte) {
  const std::int64_t id = ctx.args.entero("id");
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return error_de(fallos::Fallo("sin carpeta de datos: " + datos.error()));
  auto r = tareas::en_bloqueo([&]() -> Resultado<Hecha> {
    auto s = cifrado::clave_y_secreto_para_la_carpeta(datos.valor(), ctx.args.texto_opt("password"));
    if (!s) return error(s.error());
    Hecha out;
    // The command's part works with this copy, because the checked secret and its key are wiped as
    // soon as it returns.
    out.datos = s.valor().clave;
    auto h = parte(datos.valor(), s.valor(), out);
    // Wiped before the outcome is looked at, so a failed command clears them too.
    s.valor().secreto.borrar();
    s.valor().clave.borrar();
    if (!h) return error(h.error());
    return out;
  });
  // Two layers of failure: the outer result tells whether the task ran, the inner one whether the
  // command succeeded.
  if (!r) return error_de(fallos::Fallo(std::string(o.sin_tarea) + r.error()));
  const std::string accion = std::string(o.etiqueta) + " " + std::to_string(id);
  if (!r.valor()) {
    registro::escribir("[candado] no se pudo " + accion + ": " + r.valor().error());
    return error_de(fallos::Fallo(r.valor().error()));
  }
  registro::escribir("[candado] " + accion);
  Hecha h = std::move(r.valor().valor());
  // Adoption waits for the command's part to succeed, so a wrong secret or a rolled back change
  // never gets this far.
  auto adoptada = cifrado::adoptar_clave(ctx.estados, h.datos);
  h.datos.borrar();
  if (!adoptada) return error_de(fallos::Fallo(adoptada.error()));
  return h;
}

Salida lock_folder(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  if (auto h = cifrado::cifrado_de(ctx.estados).exigir_clave_confirmada(); !h) return falla(h.error());
  // Taken before the connection; `ocupada` compares each meeting with this one snapshot.
  const EnUso uso = en_uso(ctx.estados);
  auto r = ejecutar(ctx, {"poner el candado a la carpeta", "no se pudo poner el candado a la carpeta: "},
                    [&](const fs::path&, const cifrado::SecretoDeCarpeta& s, Hecha& out) -> Hecho {
    auto g = ctx.estados.obtener<db::Db>().conn();
    if (auto h = empezar(g); !h) return error(h.error());
    Provisionales prov;
    // Every failure up to the commit leaves through here, which undoes the transaction and lets go
    // of the files written so far.
    auto fallar = [&](std::string e) -> Hecho {
      deshacer(g);
      prov.soltar();
      return error(std::move(e));
    };
    // Only a failed read matters here. A folder that is already locked goes on, so running the
    // command again locks the meetings that were busy or arrived later.
    if (auto existe = carpeta_con_candado(g, id); !existe) return fallar(existe.error());
    // A record that is there but does not read stops the lock: a new key in
    // its place would strand every bundle sealed under the old one.
    auto meta = puerta::meta_de(g, id);
    if (!meta) return fallar(meta.error());
    Resultado<vault::Secreto> llave = meta.valor() ? puerta::abrir_llave(g, id, s.secreto.bytes())
                                                   : puerta::crear_llave(g, id, s.secreto.bytes());
    if (!llave) return fallar(llave.error());
    // Read before any meeting is locked below, so this count leaves out the ones this run adds.
    auto propias = grabaciones_de_carpeta(g, id, true);
    if (!propias) return fallar(propias.error());
    out.con_su_candado = static_cast<std::int64_t>(propias.valor().size());
    // Only a new folder key is wrapped around the bundles that were already locked. On a repeated
    // run they are left as they are, since a second layer would not come off with the single
    // unwrapping in `remove_folder_lock`.
    if (!meta.valor()) {
      for (std::int64_t m : propias.valor())
        if (auto h = envolver_bundle(g, llave.valor().bytes(), m); !h) return fallar(h.error());
    }
    if (auto h = cerrar_el_contexto_que_quedo_en_claro(g, id, llave.valor().bytes()); !h) return fallar(h.error());
    auto sueltas = grabaciones_de_carpeta(g, id, false);
    if (!sueltas) return fallar(sueltas.error());
    std::vector<std::string> en_claro;
    for (std::int64_t m : sueltas.valor()) {
      if (ocupada(g, m, uso)) continue;
      // The bundle must exist under the data key before the folder key can be wrapped around it.
      auto archivos = bloquear_en(g, out.datos.bytes(), m, prov);
      if (!archivos) return fallar(archivos.error());
      en_claro.insert(en_claro.end(), archivos.valor().begin(), archivos.valor().end());
      if (auto h = envolver_bundle(g, llave.valor().bytes(), m); !h) return fallar(h.error());
      ++out.locked;
    }
    if (auto h = marcar_carpeta(g, id, true); !h) return fallar(h.error());
    llave.valor().borrar();
    // From here `prov` has been moved away, so a failure returns directly instead of going through
    // `fallar`.
    if (auto h = cerrar_candado(g, std::move(prov), en_claro); !h) return error(h.error());
    db::Filtro filtro;
    filtro.carpeta = db::Filtro::Carpeta::una;
    filtro.carpeta_id = id;
    // Counted after the commit from what is really without a lock. In a folder of five with two
    // locked before and one busy, the answer is locked 2, skipped 1, alreadyLocked 2.
    auto lista = db::listar(g, -1, filtro);
    if (!lista) return error(lista.error());
    for (const auto& m : lista.valor())
      if (!m.locked) ++out.skipped;
    return hecho();
  });
  if (!r) return error_de(r.error());
  // A door left open from before is shut, so the folder has to be opened again with the secret.
  puertas_de(ctx.estados).cerrar(id);
  cifrado::enlaces_de(ctx.estados).vaciar_compartir(ctx.estados);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["locked"] = r.valor().locked;
  j["skipped"] = r.valor().skipped;
  j["alreadyLocked"] = r.valor().con_su_candado;
  return json(j);
}

Salida remove_folder_lock(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  auto r = ejecutar(ctx, {"quitar el candado a la carpeta", "no se pudo quitar el candado a la carpeta: "},
                    [&](const fs::path& datos, const cifrado::SecretoDeCarpeta& s, Hecha& out) -> Hecho {
    auto g = ctx.estados.obtener<db::Db>().conn();
    // Got before the transaction starts, so a secret that does not open the folder fails with
    // nothing to undo.
    auto llave = llave_de_la_carpeta(g, id, s.secreto.bytes());
    if (!llave) return error(llave.error());
    const bool cifrada = cifrado::alcance(datos) == cifrado::Alcance::biblioteca;
    if (auto h = empezar(g); !h) return error(h.error());
    Provisionales prov;
    auto fallar = [&](std::string e) -> Hecho {
      deshacer(g);
      prov.soltar();
      (void)vaciar_el_diario(g);
      return error(std::move(e));
    };
    auto con_candado = carpeta_con_candado(g, id);
    if (!con_candado) return fallar(con_candado.error());
    if (!con_candado.valor()) return fallar(CARPETA_SIN_CANDADO);
    // Takes in each locked meeting of the folder, including those that had their own lock before
    // the folder did.
    auto cerradas = grabaciones_de_carpeta(g, id, true);
    if (!cerradas) return fallar(cerradas.error());
    std::vector<std::string> sobrantes;
    for (std::int64_t m : cerradas.valor()) {
      // Layers come off in the reverse order of locking: the folder key first, then the data key.
      if (auto h = desenvolver_bundle(g, llave.valor().bytes(), m); !h) return fallar(h.error());
      auto q = quitar_en(g, out.datos.bytes(), m, cifrada, prov);
      if (!q) return fallar(q.error());
      sobrantes.insert(sobrantes.end(), q.valor().begin(), q.valor().end());
      ++out.locked;
    }
    // The sealed context is read while the folder key is still at hand, and written back in plain
    // before `olvidar_llave` drops the key's record.
    auto cerrado = puerta::contexto_cerrado(g, id, llave.valor().bytes());
    llave.valor().borrar();
    if (!cerrado) return fallar(cerrado.error());
    if (cerrado.valor())
      if (auto h = db::guardar_contexto_de_carpeta(g, id, cerrado.valor()->context, cerrado.valor()->terms); !h)
        return fallar(h.error());
    if (auto h = puerta::olvidar_llave(g, id); !h) return fallar(h.error());
    if (auto h = marcar_carpeta(g, id, false); !h) return fallar(h.error());
    // `fallar` cannot serve here because `prov` has been handed over, so the rollback is written
    // out.
    if (auto h = abrir_candado(g, std::move(prov), sobrantes); !h) {
      deshacer(g);
      (void)vaciar_el_diario(g);
      return error(h.error());
    }
    return hecho();
  });
  if (!r) return error_de(r.error());
  puertas_de(ctx.estados).cerrar(id);
  return json(r.valor().locked);
}

// Guards `de_fondo`, the number of background passes launched and not yet finished.
std::mutex de_fondo_m;
std::condition_variable de_fondo_cv;
int de_fondo = 0;

Salida open_folder(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  Estados& estados = ctx.estados;
  auto r = ejecutar(ctx, {"abrir la carpeta", "no se pudo abrir la carpeta: "},
                    [&](const fs::path& datos, const cifrado::SecretoDeCarpeta& s, Hecha& out) -> Hecho {
    {
      // The inner scope gives the connection back before the typed secret is remembered.
      auto g = estados.obtener<db::Db>().conn();
      auto llave = llave_de_la_carpeta(g, id, s.secreto.bytes());
      if (!llave) return error(llave.error());
      out.llave = std::move(llave.valor());
    }
    // Only a secret the person typed is remembered, not one that came from elsewhere.
    if (s.escrito) cifrado::recordar_el_secreto_escrito(estados, datos, s.secreto.texto());
    return hecho();
  });
  if (!r) return error_de(r.error());
  puertas_de(estados).abrir(id, r.valor().llave);
  r.valor().llave.borrar();
  registro::escribir("[candado] la carpeta " + std::to_string(id) + " se abrió");
  {
    // Counted before the launch: otherwise a wait that starts right after this command could see
    // zero while the pass is still to run.
    std::lock_guard<std::mutex> l(de_fondo_m);
    ++de_fondo;
  }
  // `estados` is held by reference and must outlive the task; `ctx` is not captured, as it may be
  // gone by then.
  tareas::bloqueantes().lanzar([&estados, id] {
    dejar_abierta_la_carpeta(estados, id);
    std::lock_guard<std::mutex> l(de_fondo_m);
    --de_fondo;
    de_fondo_cv.notify_all();
  });
  return json(cifrado::candados_puestos(estados).reuniones);
}

}  // namespace

void dejar_abierta_la_carpeta(Estados& estados, std::int64_t carpeta) {
  // Without a confirmed key in memory no lock can be put on, but the sweep at the end still runs.
  if (auto clave = clave_confirmada_en_memoria(estados)) {
    const EnUso uso = en_uso(estados);
    std::vector<std::pair<std::int64_t, Intento>> intentos;
    {
      auto g = estados.obtener<db::Db>().conn();
      const auto sueltas = grabaciones_de_carpeta(g, carpeta, false).valor_o({});
      for (std::int64_t id : sueltas) {
        // Meetings with queued work are passed over without a log line.
        if (cola::con_trabajos(g, id)) continue;
        intentos.emplace_back(id, candado_pendiente(g, puertas_de(estados), clave.valor().bytes(), id, uso));
      }
    }
    clave.valor().borrar();
    // One clearing is enough however many meetings were locked, and it happens after the
    // connection is released.
    for (const auto& [id, i] : intentos)
      if (i.que == Pendiente::puesto) {
        cifrado::enlaces_de(estados).vaciar_compartir(estados);
        break;
      }
    for (const auto& [id, i] : intentos) anotar_candado_pendiente(id, i);
  }
  // Outside the scope above because the sweep takes connections of its own.
  cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(estados);
}

void esperar_lo_que_quedo_abierto() {
  std::unique_lock<std::mutex> l(de_fondo_m);
  // Returns at once when nothing is running; the predicate also covers spurious wakeups and
  // several passes ending one by one.
  de_fondo_cv.wait(l, [] { return de_fondo == 0; });
}

void registrar_comandos_de_carpetas(lib::Despachador& d) {
  d.registrar("lock_folder", lock_folder);
  d.registrar("remove_folder_lock", remove_folder_lock);
  d.registrar("open_folder", open_folder);
}

}  // namespace candado

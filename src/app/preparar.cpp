/*
 * Runs the application's start-up and exit as fixed sequences of calls on one `Servicios` object,
 * and brings the vault record's scope into line with the database file. Start-up finds the data
 * folder, takes its lock, settles leftovers, opens the library or a placeholder for it, and then
 * starts the parts that use it. The chosen scope and the presence of a key decide whether the run
 * is locked, which later skips some steps and picks the first page. Exit goes the other way, with
 * the database closed last.
 */
#include "app/preparar.hpp"

#include "base/datos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "cifrado/secretos.hpp"

#include <openssl/crypto.h>

namespace arranque {

namespace fs = std::filesystem;

// The database file decides and the record follows: only a file reported as encrypted gives
// `biblioteca`, and each other state gives `candados`. A record that already agrees is not
// rewritten.
Hecho alinear_alcance_del_vault(const fs::path& datos) {
  auto meta = cifrado::leer_meta(datos);
  if (!meta) return hecho();
  const bool cifrada = db::esta_cifrada(datos / db::ARCHIVO) == db::EstadoArchivo::cifrada;
  const auto alcance = cifrada ? vault::Alcance::biblioteca : vault::Alcance::candados;
  if (meta.valor().alcance == alcance) return hecho();
  registro::escribir("[cifrado] el alcance de vault.json («" + std::string(vault::palabra(meta.valor().alcance)) +
                     "») no coincide con la base: pasa a «" + std::string(vault::palabra(alcance)) + "»");
  meta.valor().alcance = alcance;
  return cifrado::escribir_meta(datos, meta.valor());
}

Resultado<Preparado> preparar(Servicios& s) {
  s.abrir_log();
  s.escribir(std::string("[arranque] Nuvaro ") + VERSION + " · " + s.version_del_sistema());

  auto carpeta = s.carpeta_de_datos();
  if (!carpeta) return error(carpeta.error());
  const fs::path datos = carpeta.valor();
  s.publicar_carpeta(datos);
  s.mudanza(datos);
  // The steps below settle leftovers, may rewrite the vault record and open the library, so they
  // wait until this process holds the lock.
  if (auto r = s.tomar_cerrojo(datos); !r) {
    s.abortar(r.error());
    return Preparado::abortado;
  }
  // Leftovers are settled before the scope is aligned, because the alignment judges by the
  // database file as it stands at that moment.
  s.asentar_copias(datos);
  s.barrer_la_conversion(datos);

  const fs::path ruta_db = datos / db::ARCHIVO;
  if (auto r = s.alinear_alcance(datos); !r) {
    s.abortar(texto_fallo_de_base(ruta_db, fallos::humanizar(r.error())));
    return Preparado::abortado;
  }

  // The library opens plain, with its key, or (locked) as the empty placeholder.
  // Without a vault record the unlock page has nothing to check a secret
  // against: such a file opens only with the key already in memory, and is
  // otherwise refused, untouched, as a file that is no plain library.
  const Alcance alcance = s.alcance(datos);
  const bool cifrada = alcance == Alcance::biblioteca || alcance == Alcance::sin_vault;
  std::optional<std::string> clave = cifrada ? s.clave_de_la_base() : std::nullopt;
  const bool bloqueada = alcance == Alcance::biblioteca && !clave;
  Resultado<db::Conexion> base = bloqueada ? s.base_vacia() : s.abrir_base(datos, clave);
  // This copy of the key is wiped before the result is checked, so the failure path wipes it too.
  if (clave) OPENSSL_cleanse(clave->data(), clave->size());
  if (!base) {
    s.abortar(texto_fallo_de_base(ruta_db, fallos::humanizar(base.error())));
    return Preparado::abortado;
  }

  const fs::path notas = datos / "notas";
  if (auto r = s.crear_notas(notas); !r) {
    s.abortar(texto_fallo_de_notas(notas, fallos::humanizar(r.error())));
    return Preparado::abortado;
  }
  s.retirar_copias_a_medias(notas);
  s.vaciar_compartir();
  s.proteger(datos);

  // While locked, `base` is the empty placeholder and has no library rows to relocate. A failed
  // relocation is logged and start-up goes on.
  if (!bloqueada) {
    auto n = s.reubicar_rutas(base.valor(), datos);
    if (!n) {
      s.escribir("[arranque] " + n.error());
    } else if (n.valor() > 0) {
      s.escribir("[arranque] " + std::to_string(n.valor()) + " rutas de audio reubicadas a " + datos.string());
    }
  }
  // The connection is moved out here, so `base` must not be used below this line.
  s.registrar_db(std::move(base.valor()));
  s.vigilar_el_registro();
  s.conectar_audio();
  if (!bloqueada) {
    s.retomar_grabaciones();
    if (auto r = s.buscar_huerfanos(); !r) s.escribir("[limpieza] " + r.error());
  }
  s.preparar_ahorro();
  s.reanudar_cola();
  s.vigilar_conservacion();
  // From here on only a missing window is fatal. A shortcut or bar icon that fails is logged and
  // the application runs without it.
  if (auto r = s.abrir_ventana_principal(bloqueada ? "unlock.html" : "index.html"); !r) return error(r.error());
  s.buscar_actualizaciones();
  if (auto r = s.registrar_atajo(); !r) s.escribir("[dictado] no se pudo registrar el atajo: " + r.error());
  s.armar_tecla();
  if (auto r = s.crear_icono_de_barra(); !r) s.escribir("[barra] no se pudo crear el icono: " + r.error());
  s.vigilar_inactividad();
  s.observar_el_sueno();
  s.vigilar_cortes();
  return Preparado::listo;
}

void al_salir(Servicios& s) {
  // `exchange` returns the previous value, so the first caller sees false and goes on while later
  // ones return.
  if (s.saliendo_.exchange(true)) return;
  s.cancelar_esperas();
  s.guardar_ventana();
  if (s.tomar_grabacion()) {
    s.escribir("[salida] cerrando una grabación en curso");
    s.cerrar_grabacion();
  }
  s.vaciar_compartir();
  // A suggestion's thread reads the app's shared state: none may outlive it.
  if (!s.parar_sugerencias()) {
    s.escribir("[salida] una sugerencia no terminó a tiempo: se sale sin esperarla");
    s.salir_ya(0);
  }
  if (!s.soltar_modelos()) {
    s.escribir("[salida] un modelo sigue transcribiendo: se sale sin soltar los modelos");
    s.salir_ya(0);
  }
  s.terminar_salida();
  // Commands still running may be using the library, so its connection is closed only once they
  // have ended.
  if (!s.esperar_las_tareas()) {
    s.escribir("[salida] una tarea sigue en marcha: se sale sin esperarla");
    s.salir_ya(0);
    return;
  }
  if (!s.cerrar_la_base()) {
    s.escribir("[salida] la base sigue en uso: se sale sin cerrarla");
    s.salir_ya(0);
  }
}

}  // namespace arranque

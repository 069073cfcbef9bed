// The commands that create and change the secret (a password or a recovery
// key), the keyring switch, and unlocking through the keyring.
//
// "vault.json" is only ever replaced whole (temporary file, sync, rename), so
// a change cut short at any point leaves the old secret or the new one in
// force, never a record that opens with neither. A new recovery key is only
// put in force by `confirm_recovery_key`, after the person has been shown it
// and said it is saved: until then it waits in memory and the old secret keeps
// opening everything, so a change cut short never leaves the library under a
// key nobody saw. The data key itself never changes here: what the keyring
// holds keeps opening the library.
#include "cifrado/claves.hpp"

#include <openssl/crypto.h>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/llavero.hpp"
#include "cifrado/recuperacion.hpp"
#include "cifrado/secretos.hpp"

namespace cifrado {

namespace fs = std::filesystem;
using lib::Contexto;
using lib::Salida;
using lib::falla;

namespace {

constexpr const char* kCarpetasConCandado =
    "Quita el candado a tus carpetas antes de cambiar el secreto: su llave va envuelta en el de ahora";

vault::Secreto secreto_de(std::string texto) {
  vault::Secreto s = vault::Secreto::de_texto(texto);
  OPENSSL_cleanse(texto.data(), texto.size());
  return s;
}

Resultado<fs::path> datos_o_fallo() {
  auto d = arranque::carpeta_de_datos();
  if (!d) return error("sin carpeta de datos: " + d.error());
  return d.valor();
}

Estado estado_ahora(Estados& estados, const fs::path& datos) {
  return estado(cifrado_de(estados), datos, candados_puestos(estados), preguntar_al_llavero(estados));
}

// The new key for the page, compact: {"clave":"XXXX-…"}.
Salida clave_nueva(vault::Secreto& clave) {
  lib::json j;
  j["clave"] = std::string(clave.texto());
  clave.borrar();
  return j;
}

Salida create_password(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  const vault::Secreto escrito = secreto_de(ctx.args.texto("password"));
  auto k = tareas::en_bloqueo([&]() -> Resultado<vault::Secreto> {
    auto clave = crear_secreto(datos.valor(), escrito.texto(), vault::TipoSecreto::contrasena);
    if (!clave) return error(clave.error());
    guardar_los_dos_en_llavero(datos.valor(), clave.valor().bytes(), escrito.texto());
    return clave;
  });
  if (!k) return falla("no se pudo crear la contraseña: " + k.error());
  if (!k.valor()) return falla(k.valor().error());
  const Estado e = recordar_y_reportar(ctx.estados, datos.valor(), k.valor().valor());
  return a_json(e);
}

Salida create_recovery_key(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  auto& c = cifrado_de(ctx.estados);
  auto k = tareas::en_bloqueo([&]() -> Resultado<vault::Secreto> {
    if (auto p = c.pendiente()) return std::move(*p);
    if (hay_contrasena(datos.valor())) return error("Ya hay un secreto: regenéralo desde Ajustes");
    auto nueva = recuperacion::generar();
    if (!nueva) return error(nueva.error());
    // Two calls at once: the first key kept is the one both answer.
    return c.pendiente_o(std::move(nueva.valor()));
  });
  if (!k) return falla("no se pudo crear la clave de recuperación: " + k.error());
  if (!k.valor()) return falla(k.valor().error());
  return clave_nueva(k.valor().valor());
}

constexpr const char* kSinClaveParaOtra = "Desbloquea con el llavero del sistema o con tu clave actual para generar otra";

Salida confirm_recovery_key(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  auto& c = cifrado_de(ctx.estados);
  std::optional<vault::Secreto> copia = c.pendiente();
  auto k = tareas::en_bloqueo([&]() -> Resultado<std::optional<vault::Secreto>> {
    auto pendiente = c.pendiente();
    if (!pendiente) return std::optional<vault::Secreto>{};
    // With a record already there the pending key is a change the person has
    // now saved: the data key is wrapped under it from here on.
    if (hay_contrasena(datos.valor())) {
      auto clave = c.clave();
      if (!clave) {
        pendiente->borrar();
        return error(kSinClaveParaOtra);
      }
      auto h = poner_clave_de_recuperacion(datos.valor(), clave->bytes(), pendiente->texto());
      pendiente->borrar();
      if (!h) {
        clave->borrar();
        return error(h.error());
      }
      c.fijar_pendiente(std::nullopt);
      return std::optional<vault::Secreto>(std::move(*clave));
    }
    auto clave = crear_secreto(datos.valor(), pendiente->texto(), vault::TipoSecreto::clave);
    pendiente->borrar();
    if (!clave) return error(clave.error());
    c.recordar(clave.valor());
    c.fijar_pendiente(std::nullopt);
    return std::optional<vault::Secreto>(std::move(clave.valor()));
  });
  if (!k) return falla("no se pudo confirmar la clave de recuperación: " + k.error());
  if (!k.valor()) return falla(k.valor().error());
  if (auto& clave = k.valor().valor(); clave && copia) {
    guardar_los_dos_en_llavero(datos.valor(), clave->bytes(), copia->texto());
    clave->borrar();
  }
  if (copia) copia->borrar();
  auto e = tareas::en_bloqueo([&] { return estado_ahora(ctx.estados, datos.valor()); });
  if (!e) return falla("no se pudo confirmar la clave de recuperación: " + e.error());
  return a_json(e.valor());
}

Salida switch_to_recovery_key(Contexto& ctx) {
  if (candados_puestos(ctx.estados).carpetas > 0) return falla(kCarpetasConCandado);
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  const vault::Secreto escrito = secreto_de(ctx.args.texto("password"));
  const char* prefijo = "no se pudo cambiar a clave de recuperación: ";

  // While the library is locked the database in use is the empty
  // placeholder, which shows no folders although their keys are wrapped under
  // this secret: open the library with the verified password first and count
  // again, so that no folder key is left under a secret that no longer works.
  std::optional<vault::Secreto> clave;
  if (bloqueada(ctx.estados)) {
    auto k = tareas::en_bloqueo([&] { return verificar_contrasena(datos.valor(), escrito.texto()); });
    if (!k) return falla(prefijo + k.error());
    if (!k.valor()) return falla(k.valor().error());
    clave = std::move(k.valor().valor());
    if (auto e = adoptar_clave(ctx.estados, *clave); !e) return falla(e.error());
    if (candados_puestos(ctx.estados).carpetas > 0) return falla(kCarpetasConCandado);
  }

  struct Cambio {
    vault::Secreto clave;
    vault::Secreto nueva;
  };
  auto r = tareas::en_bloqueo([&]() -> Resultado<Cambio> {
    Cambio c;
    if (clave) {
      c.clave = *clave;
    } else {
      auto k = verificar_contrasena(datos.valor(), escrito.texto());
      if (!k) return error(k.error());
      c.clave = std::move(k.valor());
    }
    auto nueva = recuperacion::generar();
    if (!nueva) return error(nueva.error());
    c.nueva = std::move(nueva.valor());
    return c;
  });
  if (clave) clave->borrar();
  if (!r) return falla(prefijo + r.error());
  if (!r.valor()) return falla(r.valor().error());
  Cambio& c = r.valor().valor();
  // The key waits for the person's confirmation, which needs the data key in
  // memory; the password stays in force until then.
  cifrado_de(ctx.estados).fijar_pendiente(c.nueva);
  auto e = adoptar_clave(ctx.estados, c.clave);
  c.clave.borrar();
  if (!e) {
    cifrado_de(ctx.estados).fijar_pendiente(std::nullopt);
    c.nueva.borrar();
    return falla(e.error());
  }
  return clave_nueva(c.nueva);
}

Salida regenerate_recovery_key(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  if (candados_puestos(ctx.estados).carpetas > 0) return falla(kCarpetasConCandado);
  auto clave = cifrado_de(ctx.estados).clave();
  if (!clave) return falla(kSinClaveParaOtra);
  clave->borrar();
  // The new key waits for the person's confirmation; the current one stays in
  // force until then.
  auto r = tareas::en_bloqueo([&]() -> Resultado<vault::Secreto> { return recuperacion::generar(); });
  if (!r) return falla("no se pudo generar otra clave: " + r.error());
  if (!r.valor()) return falla(r.valor().error());
  cifrado_de(ctx.estados).fijar_pendiente(r.valor().valor());
  return clave_nueva(r.valor().valor());
}

Salida enable_touch_id(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  auto clave = cifrado_de(ctx.estados).clave();
  if (!clave) return falla("Desbloquea la app para guardar la clave en el llavero de este equipo");
  auto r = tareas::en_bloqueo([&]() -> Resultado<Estado> {
    auto h = llavero::guardar(clave->bytes());
    clave->borrar();
    if (!h) {
      registro::escribir("[cifrado] el llavero del sistema no se pudo activar desde Ajustes: " + h.error());
      return error(h.error());
    }
    registro::escribir(
        "[cifrado] llavero del sistema activado desde Ajustes: la clave de estas reuniones quedó en el llavero");
    recordar_touch_id_desactivado(ctx.estados, false);
    return estado_ahora(ctx.estados, datos.valor());
  });
  if (!r) return falla("no se pudo guardar en el llavero: " + r.error());
  if (!r.valor()) return falla(r.valor().error());
  return a_json(r.valor().valor());
}

Salida disable_touch_id(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  auto r = tareas::en_bloqueo([&]() -> Resultado<Estado> {
    auto h = llavero::borrar();
    if (!h) {
      registro::escribir("[cifrado] el llavero del sistema no se pudo apagar desde Ajustes: " + h.error());
      return error(h.error());
    }
    registro::escribir("[cifrado] llavero del sistema apagado desde Ajustes: el llavero quedó sin clave");
    recordar_touch_id_desactivado(ctx.estados, true);
    return estado_ahora(ctx.estados, datos.valor());
  });
  if (!r) return falla("no se pudo borrar del llavero: " + r.error());
  if (!r.valor()) return falla(r.valor().error());
  return a_json(r.valor().valor());
}

Salida unlock_with_touch_id(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  auto k = tareas::en_bloqueo([&] { return desbloquear_con_touch_id(datos.valor()); });
  if (!k) return falla("el desbloqueo falló: " + k.error());
  if (!k.valor()) {
    registro::escribir("[cifrado] el llavero del sistema no abrió el cofre: " + k.valor().error());
    return falla(k.valor().error());
  }
  auto e = adoptar_clave(ctx.estados, k.valor().valor());
  k.valor().valor().borrar();
  if (!e) return falla(e.error());
  return a_json(e.valor());
}

}  // namespace

Resultado<Estado> guardar_tras_desbloquear(Estados& estados, const fs::path& datos, const vault::Secreto& clave,
                                           std::string_view escrito, Estado e) {
  if (touch_id_desactivado(estados)) {
    registro::escribir(
        "[cifrado] el llavero del sistema está apagado en Ajustes › Cifrado: la clave no se guarda en el llavero");
    return e;
  }
  if (!e.touch_id.llavero) return e;
  auto r = tareas::en_bloqueo([&] {
    guardar_los_dos_en_llavero(datos, clave.bytes(), escrito);
    return estado_ahora(estados, datos);
  });
  if (!r) return error("no se pudo guardar en el llavero: " + r.error());
  return r.valor();
}

void registrar_comandos_de_claves(lib::Despachador& d) {
  d.registrar("create_password", create_password);
  d.registrar("create_recovery_key", create_recovery_key);
  d.registrar("confirm_recovery_key", confirm_recovery_key);
  d.registrar("switch_to_recovery_key", switch_to_recovery_key);
  d.registrar("regenerate_recovery_key", regenerate_recovery_key);
  d.registrar("enable_touch_id", enable_touch_id);
  d.registrar("disable_touch_id", disable_touch_id);
  d.registrar("unlock_with_touch_id", unlock_with_touch_id);
}

}  // namespace cifrado

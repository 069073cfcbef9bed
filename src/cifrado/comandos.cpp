#include "cifrado/comandos.hpp"

#include <openssl/crypto.h>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/reubicar.hpp"
#include "biblioteca/recifrado.hpp"
#include "biblioteca/restauracion.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/claves.hpp"
#include "cifrado/llavero.hpp"
#include "cifrado/secretos.hpp"

namespace cifrado {

namespace fs = std::filesystem;
using lib::Contexto;
using lib::Salida;
using lib::falla;

namespace {

constexpr const char* kNoActivado = "el cifrado no está activado";
// Turning encryption on before any secret exists.
constexpr const char* kSinSecreto = "Haz primero tu clave de recuperación: la biblioteca se cifra con ella";
// The library file is already plain when it fails to open again: the next
// start opens it as a plain library. Said after the cause, which is given
// its sentence first so that the instruction is the last thing read.
constexpr const char* kVuelveAAbrir = ". Cierra Nuvaro y vuelve a abrirlo: tus reuniones ya quedaron en claro";

// The typed secret as a self-wiping buffer; the argument's own copy is
// overwritten at once.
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

Estado estado_con(Estados& estados, const fs::path& datos, Candados n) {
  return estado(cifrado_de(estados), datos, n, preguntar_al_llavero(estados));
}

// The placeholder in place of the library's connection and the key
// forgotten: every writer then finds the library locked.
void quedar_sin_base(Estados& estados, db::Db::Guardia& g) {
  if (auto vacia = db::vacia_en_memoria()) g.reemplazar(std::move(vacia.valor()));
  cifrado_de(estados).olvidar();
}

// Once a conversion has replaced the library file, the connection must move
// to the new file: the old one would write into the replaced file, and those
// writes would be lost. When the new file does not open (a second try
// included), the app stops writing instead (see `quedar_sin_base`).
Hecho reabrir(Estados& estados, db::Db::Guardia& g, const fs::path& datos, std::optional<vault::Vista> clave) {
  Resultado<db::Conexion> conn = error("");
  for (int intento = 0; intento < 2 && !conn; ++intento) {
    std::optional<vault::Secreto> texto;
    if (clave) texto = vault::sqlcipher_key(*clave);
    conn = enlaces_de(estados).abrir_la_base(datos, texto ? std::optional<std::string_view>(texto->texto())
                                                          : std::optional<std::string_view>());
    if (texto) texto->borrar();
  }
  if (!conn) {
    registro::escribir("[cifrado] la base convertida no se pudo abrir: la app queda bloqueada: " + conn.error());
    quedar_sin_base(estados, g);
    return error(conn.error());
  }
  g.reemplazar(std::move(conn.valor()));
  return hecho();
}

Hecho poner_alcance(const fs::path& datos, vault::Alcance alcance) {
  auto meta = leer_meta(datos);
  if (!meta) return error(meta.error());
  meta.valor().alcance = alcance;
  return escribir_meta(datos, meta.valor());
}

// A conversion that failed after the file was replaced left the library
// locked: the windows show it as after locking it by hand, and the main
// window, where the person is sent, says what went wrong (the page that
// asked is hidden with the rest of the library). Asked only once the
// command has failed: a success is locked too until its key is kept.
void si_quedo_bloqueada(Estados& estados, bool antes, const std::string& fallo) {
  if (antes || !bloqueada(estados)) return;
  auto& enlaces = enlaces_de(estados);
  enlaces.cerrar_puertas(estados);
  avisar_candado_cerrado();
  enlaces.vaciar_compartir(estados);
  enlaces.mostrar_desbloqueo(fallo);
}

// A conversion's failure: the text the page that asked shows, and, when
// the library was left locked, the main window shows too.
Salida fallo_de_conversion(Estados& estados, bool antes, const std::string& texto) {
  const fallos::Fallo f(texto);
  si_quedo_bloqueada(estados, antes, f.mensaje());
  return error_de(f);
}

// The library file opened with the key text; a restored library that never
// opened is checked first, and when it is rolled back every window hears
// that the library changed under it.
Resultado<db::Conexion> abrir_la_biblioteca(Estados& estados, const fs::path& datos, std::string_view texto) {
  const bool restaurada = restauracion::estado(datos) == restauracion::Estado::sin_abrir;
  auto conn = restauracion::abrir(estados.obtener<db::Db>(), datos, texto);
  if (!conn && restaurada && restauracion::estado(datos) == restauracion::Estado::ninguna) avisar_candado_cerrado();
  return conn;
}

}  // namespace

nlohmann::ordered_json a_json(const Migracion& m) {
  nlohmann::ordered_json j;
  j["reuniones"] = m.reuniones;
  j["archivos"] = m.archivos;
  j["bytes"] = m.bytes;
  j["candados"] = m.candados;
  j["fallos"] = m.fallos;
  return j;
}

Estado recordar_y_reportar(Estados& estados, const fs::path& datos, const vault::Secreto& clave) {
  cifrado_de(estados).recordar(clave);
  enlaces_de(estados).en_fondo([&estados] { enlaces_de(estados).barrer_lo_que_quedo_en_claro(estados); });
  return estado_con(estados, datos, candados_puestos(estados));
}

Resultado<Estado> tras_desbloquear(Estados& estados, const vault::Secreto& clave) {
  auto datos = datos_o_fallo();
  if (!datos) return error(datos.error());
  vault::Secreto texto = vault::sqlcipher_key(clave.bytes());
  // A restored library is checked at its first opening, and rolled back
  // when it does not open.
  auto conn = abrir_la_biblioteca(estados, datos.valor(), texto.texto());
  texto.borrar();
  if (!conn) return error(conn.error());
  const Candados n = contar_candados(conn.valor());
  db::reubicar_al_abrir(conn.valor().get(), datos.valor());
  cifrado_de(estados).recordar(clave);
  estados.obtener<db::Db>().reemplazar(std::move(conn.valor()));
  auto& enlaces = enlaces_de(estados);
  if (restauracion::audio_por_revisar(datos.valor()))
    enlaces.en_fondo([&estados, d = datos.valor()] { revisar_el_audio_restaurado(estados, d); });
  enlaces.en_fondo([&estados, d = datos.valor()] { cifrar_lo_que_quedo_en_claro_y_reanudar_la_cola(estados, d); });
  enlaces.tras_abrir(estados);
  return estado_con(estados, datos.valor(), n);
}

Resultado<std::vector<std::string>> anotar_el_audio_danado(sqlite3* c, const fs::path& datos,
                                                           const std::vector<std::string>& nombres) {
  // Stored paths name the file as relocating left them: this data folder's
  // "notas" and the name, in either of its two forms.
  const std::string carpeta = texto::utf8_valido(datos.string()) + "/notas/";
  std::set<std::int64_t> ids;
  for (const auto& n : nombres) {
    const std::string cifrada = carpeta + n;
    const std::string llana = es_audio_cifrado(n) ? cifrada.substr(0, cifrada.size() - 4) : cifrada + ".kqv";
    auto r = db::enteros_de(db::Sentencia::preparar(
        c,
        "SELECT meeting_id FROM takes WHERE mic_path IN (?1, ?2) OR sys_path IN (?1, ?2) "
        "UNION SELECT id FROM meetings WHERE audio_path IN (?1, ?2) OR system_audio_path IN (?1, ?2)",
        cifrada, llana));
    if (!r) return error(r.error());
    ids.insert(r.valor().begin(), r.valor().end());
  }
  std::vector<std::string> titulos;
  for (std::int64_t id : ids) {
    if (auto r = db::add_capture_note_una_vez(c, id, NOTA_AUDIO_DANADO); !r) return error(r.error());
    auto t = db::textos_de(db::Sentencia::preparar(c, "SELECT title FROM meetings WHERE id = ?1", id));
    if (t && !t.valor().empty()) titulos.push_back(t.valor().front());
  }
  return titulos;
}

std::string aviso_de_audio_danado(const std::vector<std::string>& titulos) {
  // Three titles at most, and how many more.
  const std::size_t n = titulos.size() > 3 ? 3 : titulos.size();
  std::string lista;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) lista += i + 1 == n && n == titulos.size() ? " y " : ", ";
    lista += "«" + titulos[i] + "»";
  }
  if (n < titulos.size()) lista += " y " + std::to_string(titulos.size() - n) + " más";
  return "El audio de " + lista + " no se pudo verificar al restaurar la copia: puede que no se escuche entero. " +
         "Las transcripciones están completas.";
}

void revisar_el_audio_restaurado(Estados& estados, const fs::path& datos) {
  auto nombres = restauracion::audio_por_revisar(datos);
  if (!nombres) return;
  auto clave = cifrado_de(estados).clave();
  if (!clave) return;  // locked again: the next unlock checks them
  std::vector<std::string> danados;
  for (const auto& n : *nombres) {
    const fs::path ruta = datos / "notas" / n;
    std::error_code ec;
    if (fs::exists(ruta, ec) && !audio_integro(clave->bytes(), ruta)) danados.push_back(n);
  }
  clave->borrar();
  std::vector<std::string> titulos;
  if (!danados.empty()) {
    auto g = estados.obtener<db::Db>().conn();
    auto r = anotar_el_audio_danado(g, datos, danados);
    if (!r) {
      registro::escribir("[copia] no se pudo anotar el audio dañado de la copia: " + r.error());
      return;  // checked again at the next unlock
    }
    titulos = std::move(r.valor());
    registro::escribir("[copia] la copia restaurada trajo " + std::to_string(danados.size()) +
                       " audio(s) dañado(s), de " + std::to_string(titulos.size()) + " reunión(es)");
  }
  restauracion::audio_revisado(datos);
  if (!titulos.empty()) enlaces_de(estados).avisar(AUDIO_DANADO_TITULO, aviso_de_audio_danado(titulos));
}

Resultado<Estado> adoptar_clave(Estados& estados, const vault::Secreto& clave) {
  auto datos = datos_o_fallo();
  if (!datos) return error(datos.error());
  if (alcance(datos.valor()) == Alcance::biblioteca && !cifrado_de(estados).tiene_clave())
    return tras_desbloquear(estados, clave);
  return recordar_y_reportar(estados, datos.valor(), clave);
}

void cifrar_lo_que_quedo_en_claro_y_reanudar_la_cola(Estados& estados, const fs::path& datos) {
  auto& enlaces = enlaces_de(estados);
  enlaces.retomar_grabaciones(estados);
  enlaces.barrer_lo_que_quedo_en_claro(estados);
  auto& base = estados.obtener<db::Db>();
  Resultado<std::vector<std::string>> lista = std::vector<std::string>{};
  {
    // The files in use are read before the library is held: a recording
    // holds its session while it writes the library, and taking the two the
    // other way round here could leave both waiting for ever.
    const auto en_vuelo = enlaces.rutas_en_vuelo(estados);
    auto g = base.conn();
    retirar_sobrantes(g, en_vuelo);
    lista = audio_en_claro(g);
  }
  if (!lista) {
    registro::escribir("[cifrado] no se pudo revisar el audio en claro al desbloquear: " + lista.error());
  } else if (!lista.valor().empty()) {
    AudioPorCifrar t;
    t.total = lista.valor().size();
    avisar_del_audio(t);
    for (const auto& ruta : lista.valor()) {
      const bool en_vuelo = enlaces.rutas_en_vuelo(estados).count(ruta) > 0;
      auto g = base.conn();
      auto clave = cifrado_de(estados).clave();
      if (!clave) break;
      if (alcance(datos) != Alcance::biblioteca) break;
      if (!en_vuelo) {
        auto r = cifrar_si_sigue_en_claro(g, clave->bytes(), ruta);
        if (!r) {
          t.fallos.push_back(fallo_al_cifrar_en(g, ruta, r.error()));
        } else if (r.valor()) {
          ++t.cifrados;
          t.bytes += *r.valor();
        }
      }
      clave->borrar();
      ++t.hechos;
      avisar_del_audio(t);
    }
    registro::escribir("[cifrado] al desbloquear quedaban " + std::to_string(t.total) + " audios en claro: " +
                       std::to_string(t.cifrados) + " cifrados, " + std::to_string(t.fallos.size()) + " sin poder");
  }
  enlaces.reanudar_cola(estados);
}

Resultado<Activado> activar(Estados& estados, const fs::path& datos, const std::optional<vault::Secreto>& contrasena) {
  // The secret comes first, made and confirmed by the person (Ajustes shows a
  // new recovery key and waits for «Ya la guardé»): a key made here would be
  // known only to this call's answer, and the library would end under it.
  if (!hay_contrasena(datos)) return error(kSinSecreto);
  if (!contrasena || contrasena->empty()) return error("Escribe tu contraseña para cifrar la biblioteca");
  Activado out;
  out.secreto = *contrasena;

  auto g = estados.obtener<db::Db>().conn();
  switch (alcance(datos)) {
    case Alcance::biblioteca:
      return error("el cifrado ya está activado");
    case Alcance::ninguno:
      // "vault.json" went between the two looks.
      return error(kSinSecreto);
    case Alcance::candados: {
      auto meta = leer_meta(datos);
      if (!meta) return error(meta.error());
      auto k = verificar_con(meta.valor(), out.secreto.texto());
      if (!k) return error(k.error());
      out.clave = k.valor();
      break;
    }
  }

  {
    vault::Secreto texto = vault::sqlcipher_key(out.clave.bytes());
    auto n = db::recifrar_en_sitio(datos, std::nullopt, texto.texto());
    texto.borrar();
    if (!n) return error(n.error());
    out.migracion.reuniones = n.valor().reuniones;
  }

  // From here the library file is encrypted under the data key.
  if (auto h = reabrir(estados, g, datos, out.clave.bytes()); !h) {
    // Locked now: the record says the library is encrypted, as its file is,
    // so that unlocking opens it.
    if (auto a = poner_alcance(datos, vault::Alcance::biblioteca); !a)
      registro::escribir("[cifrado] " + a.error());
    return error(h.error());
  }
  if (auto h = poner_alcance(datos, vault::Alcance::biblioteca); !h) return error(h.error());
  out.migracion.candados = contar_candados(g).reuniones;
  auto audio = cifrar_el_audio_en_claro(datos, g, out.clave.bytes());
  if (!audio) {
    // The library is encrypted but its key is not kept: it reads as locked,
    // and the next unlock converts the audio left.
    quedar_sin_base(estados, g);
    return error(audio.error());
  }
  out.migracion.archivos = audio.valor().cifrados;
  out.migracion.bytes = audio.valor().bytes;
  out.migracion.fallos = audio.valor().fallos;
  return out;
}

Resultado<Migracion> desactivar(Estados& estados, const fs::path& datos, const vault::Secreto& secreto) {
  auto clave = verificar_contrasena(datos, secreto.texto());
  if (!clave) return error(clave.error());
  if (!cifrado_de(estados).tiene_clave() && restauracion::estado(datos) == restauracion::Estado::sin_abrir) {
    // A restored library that never opened is checked, and rolled back, as
    // its first unlock would; its audio paths then point at this machine.
    vault::Secreto texto = vault::sqlcipher_key(clave.valor().bytes());
    auto conn = abrir_la_biblioteca(estados, datos, texto.texto());
    texto.borrar();
    if (!conn) return error(conn.error());
    db::reubicar_al_abrir(conn.valor().get(), datos);
    estados.obtener<db::Db>().reemplazar(std::move(conn.valor()));
    cifrado_de(estados).recordar(clave.valor());
  }
  auto g = estados.obtener<db::Db>().conn();
  if (alcance(datos) != Alcance::biblioteca) return error(kNoActivado);
  Migracion m;
  // While locked the handle holds the placeholder: the library is opened
  // with the verified key first, so that its audio is listed and converted.
  if (!cifrado_de(estados).tiene_clave()) {
    vault::Secreto texto = vault::sqlcipher_key(clave.valor().bytes());
    auto conn = db::open_con_clave(datos, texto.texto());
    texto.borrar();
    if (!conn) return error(conn.error());
    g.reemplazar(std::move(conn.valor()));
    cifrado_de(estados).recordar(clave.valor());
  }
  auto audio = descifrar_el_audio(g, clave.valor().bytes());
  if (!audio) return error(audio.error());
  m.archivos = audio.valor().archivos;
  m.bytes = audio.valor().bytes;
  {
    vault::Secreto texto = vault::sqlcipher_key(clave.valor().bytes());
    auto n = db::recifrar_en_sitio(datos, texto.texto(), std::nullopt);
    texto.borrar();
    if (!n) return error(n.error());
    m.reuniones = n.valor().reuniones;
  }
  if (auto h = reabrir(estados, g, datos, std::nullopt); !h)
    return error(fallos::humanizar(h.error()) + kVuelveAAbrir);
  // The secret stays while anything still needs it: a locked meeting, or a
  // locked folder (its key is wrapped under the secret, even when no locked
  // meeting is left in it).
  const Candados n = contar_candados(g);
  m.candados = n.reuniones;
  if (n.reuniones > 0 || n.carpetas > 0) {
    if (auto r = poner_alcance(datos, vault::Alcance::candados); !r) return error(r.error());
  } else {
    std::error_code ec;
    fs::remove(datos / kArchivoVault, ec);
    if (ec) return error("no se pudo retirar la configuración del cifrado: " + ec.message());
    // Nothing opens with the key or the secret any more: the keyring lets
    // them go too.
    if (auto h = llavero::borrar(); !h)
      registro::escribir("[cifrado] el llavero del sistema no se pudo vaciar al apagar el cifrado: " + h.error());
  }
  return m;
}

Resultado<Estado> lock_vault(Estados& estados) {
  if (auto r = exigir_que_nada_este_en_marcha(estados); !r) return error(r.error());
  auto datos = datos_o_fallo();
  if (!datos) return error(datos.error());
  if (alcance(datos.valor()) != Alcance::biblioteca) return error(kNoActivado);
  auto vacia = db::vacia_en_memoria();
  if (!vacia) return error("no se pudo abrir una base en memoria: " + vacia.error());
  estados.obtener<db::Db>().reemplazar(std::move(vacia.valor()));
  cifrado_de(estados).olvidar();
  auto& enlaces = enlaces_de(estados);
  enlaces.cerrar_puertas(estados);
  avisar_candado_cerrado();
  enlaces.vaciar_compartir(estados);
  // Locked already: the answer does not wait for the keyring, which may hang.
  auto e = tareas::en_bloqueo(
      [&] { return estado(cifrado_de(estados), datos.valor(), Candados{}, llavero_sabido(estados)); });
  if (!e) return error("no se pudo consultar el cifrado: " + e.error());
  return e.valor();
}

namespace {

Salida encryption_status(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  auto e = tareas::en_bloqueo(
      [&] { return estado_con(ctx.estados, datos.valor(), candados_puestos(ctx.estados)); });
  if (!e) return falla("no se pudo consultar el cifrado: " + e.error());
  return a_json(e.valor());
}

Salida verify_password(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  const vault::Secreto escrito = secreto_de(ctx.args.texto("password"));
  auto k = tareas::en_bloqueo([&] { return verificar_contrasena(datos.valor(), escrito.texto()); });
  if (!k) return falla("no se pudo verificar la contraseña: " + k.error());
  if (!k.valor()) return falla(k.valor().error());
  auto e = adoptar_clave(ctx.estados, k.valor().valor());
  if (!e) return falla(e.error());
  return a_json(e.valor());
}

Salida unlock_vault(Contexto& ctx) {
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  const vault::Secreto escrito = secreto_de(ctx.args.texto("password"));
  auto k = tareas::en_bloqueo([&] { return verificar_contrasena(datos.valor(), escrito.texto()); });
  if (!k) return falla("el desbloqueo falló: " + k.error());
  if (!k.valor()) return falla(k.valor().error());
  auto e = tras_desbloquear(ctx.estados, k.valor().valor());
  if (!e) return falla(e.error());
  auto con_llavero = guardar_tras_desbloquear(ctx.estados, datos.valor(), k.valor().valor(), escrito.texto(),
                                              std::move(e.valor()));
  if (!con_llavero) return falla(con_llavero.error());
  return a_json(con_llavero.valor());
}

Salida enable_encryption(Contexto& ctx) {
  if (auto r = exigir_que_nada_este_en_marcha(ctx.estados); !r) return falla(r.error());
  if (auto r = cifrado_de(ctx.estados).exigir_clave_confirmada(); !r) return falla(r.error());
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  std::optional<vault::Secreto> contrasena;
  if (auto p = ctx.args.texto_opt("password")) contrasena = secreto_de(std::move(*p));
  const bool llavero = ctx.args.booleano_opt("touchId").value_or(false);
  const bool antes = bloqueada(ctx.estados);
  auto r = tareas::en_bloqueo([&] { return activar(ctx.estados, datos.valor(), contrasena); });
  if (contrasena) contrasena->borrar();
  if (!r) return fallo_de_conversion(ctx.estados, antes, "la activación falló: " + r.error());
  if (!r.valor()) return fallo_de_conversion(ctx.estados, antes, r.valor().error());
  Activado& a = r.valor().valor();
  auto j = a_json(a.migracion);
  // The secret is always the person's own: no key is made here.
  j["clave"] = nullptr;
  if (llavero) {
    auto g = tareas::en_bloqueo([&] {
      guardar_los_dos_en_llavero(datos.valor(), a.clave.bytes(), a.secreto.texto());
      return Nada{};
    });
    if (!g) registro::escribir("[cifrado] el llavero del sistema no recibió la clave al cifrar: " + g.error());
  }
  a.secreto.borrar();
  // The library is open from here: its key was not in memory when only
  // locks used the secret (after a restart or a sleep), and the encrypted
  // library reads as locked until it is.
  const Estado e = recordar_y_reportar(ctx.estados, datos.valor(), a.clave);
  a.clave.borrar();
  j["estado"] = a_json(e);
  return j;
}

Salida disable_encryption(Contexto& ctx) {
  if (auto r = exigir_que_nada_este_en_marcha(ctx.estados); !r) return falla(r.error());
  auto datos = datos_o_fallo();
  if (!datos) return falla(datos.error());
  const vault::Secreto escrito = secreto_de(ctx.args.texto("password"));
  const bool antes = bloqueada(ctx.estados);
  auto r = tareas::en_bloqueo([&] { return desactivar(ctx.estados, datos.valor(), escrito); });
  if (!r) return fallo_de_conversion(ctx.estados, antes, "la desactivación falló: " + r.error());
  if (!r.valor()) return fallo_de_conversion(ctx.estados, antes, r.valor().error());
  cifrado_de(ctx.estados).olvidar();
  enlaces_de(ctx.estados).cerrar_puertas(ctx.estados);
  return a_json(r.valor().valor());
}

Salida lock_vault_cmd(Contexto& ctx) {
  auto e = lock_vault(ctx.estados);
  if (!e) return falla(e.error());
  return a_json(e.valor());
}

Salida show_unlock(Contexto& ctx) {
  enlaces_de(ctx.estados).mostrar_desbloqueo("");
  return lib::json(nullptr);
}

}  // namespace

void registrar_comandos_de_cifrado(lib::Despachador& d) {
  d.registrar("encryption_status", encryption_status);
  d.registrar("verify_password", verify_password);
  d.registrar("unlock_vault", unlock_vault);
  d.registrar("enable_encryption", enable_encryption);
  d.registrar("disable_encryption", disable_encryption);
  d.registrar("lock_vault", lock_vault_cmd);
  d.registrar("show_unlock", show_unlock);
}

}  // namespace cifrado

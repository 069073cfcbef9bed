/*
 * Closes the folder and meeting doors and forgets the key, either after a time without use or when
 * the computer goes to sleep. A background thread calls una_vuelta at each tick, which acts only
 * in the inactivity mode and counts work on a locked meeting as use of the key. cerrar_al_dormir
 * is the separate path for sleep and acts in every mode but `Nunca`. Both read the mode from the
 * setting "cierreDeCandados" each time, so a change takes effect without a restart.
 */
#include "candados/autobloqueo.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "candados/cerradura.hpp"
#include "candados/puertas.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/secretos.hpp"

namespace autobloqueo {

namespace {

using Reloj = std::chrono::steady_clock;

// The one transcription job of a locked meeting that is running or will run
// next for its meeting.
constexpr const char* TRABAJO_CON_CANDADO = R"sql(
SELECT 1 FROM transcription_jobs j
  JOIN meetings m ON m.id = j.meeting_id
  LEFT JOIN folders f ON f.id = m.folder_id
 WHERE (m.locked = 1 OR coalesce(f.locked, 0) = 1)
   AND (j.estado = 'transcribiendo'
        OR (j.estado = 'en cola' AND NOT EXISTS (
              SELECT 1 FROM transcription_jobs k
               WHERE k.meeting_id = j.meeting_id AND k.take_ord < j.take_ord AND k.estado <> 'lista')))
 LIMIT 1)sql";

// Without a data folder the answer is false.
bool la_biblioteca_esta_cifrada() {
  auto datos = arranque::carpeta_de_datos();
  return datos && cifrado::alcance(datos.valor()) == cifrado::Alcance::biblioteca;
}

// Elapsed whole seconds since the key's last use; none when the clock reads
// earlier than that use.
std::optional<std::chrono::seconds> sin_uso(cifrado::Cifrado& k, Reloj::time_point ahora) {
  const auto uso = k.ultimo_uso();
  if (ahora < uso) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(ahora - uso);
}

void anunciar(Estados& estados) {
  cifrado::avisar_candado_cerrado();
  if (arranque::carpeta_de_datos()) cifrado::enlaces_de(estados).vaciar_compartir(estados);
}

}  // namespace

std::string_view nombre(Cierre c) {
  switch (c) {
    case Cierre::Nunca: return "nunca";
    case Cierre::Inactividad: return "inactividad";
    case Cierre::Dormir: break;
  }
  return "dormir";
}

// A missing or unknown value means closing at sleep.
Cierre vigente(sqlite3* c) {
  auto v = db::get_setting(c, "cierreDeCandados");
  if (v == std::optional<std::string>("nunca")) return Cierre::Nunca;
  if (v == std::optional<std::string>("inactividad")) return Cierre::Inactividad;
  return Cierre::Dormir;
}

Hecho guardar(sqlite3* c, std::string_view valor) {
  if (valor != "dormir" && valor != "nunca" && valor != "inactividad")
    return error("los candados se cierran solos nunca, por inactividad o al dormir, no " + std::string(valor));
  return db::set_setting(c, "cierreDeCandados", valor);
}

// True while the meeting being recorded, or one with a transcription job running or next in line,
// is locked by itself or through its folder. A queued job counts only if no earlier take of its
// meeting is unfinished: with take 1 pending, take 2 does not match.
bool candados_ocupados(sqlite3* c, std::optional<std::int64_t> grabando) {
  if (grabando) {
    auto s = db::Sentencia::preparar(c,
                                     "SELECT m.locked = 1 OR coalesce(f.locked, 0) = 1 FROM meetings m LEFT JOIN "
                                     "folders f ON f.id = m.folder_id WHERE m.id = ?1",
                                     *grabando);
    if (s) {
      auto f = s.valor().paso();
      if (f && f.valor() && s.valor().entero(0) != 0) return true;
    }
  }
  auto s = db::Sentencia::preparar(c, TRABAJO_CON_CANDADO);
  if (!s) return false;
  auto f = s.valor().paso();
  return f && f.valor();
}

// `nada` means that the mode is another or the idle time is not reached, `refresco` that work
// renewed the key's use, `en_silencio` that it was idle but nothing was left to close, and
// `cerrado` that something closed and was announced.
Vuelta una_vuelta(Estados& estados, Reloj::time_point ahora, std::chrono::seconds umbral) {
  const bool cifrada = la_biblioteca_esta_cifrada();
  auto& base = estados.obtener<db::Db>();
  const Cierre modo = base.con([](sqlite3* c) { return vigente(c); });
  const auto grabando = candado::enlaces_de(estados).grabando_en(estados);
  const bool ocupados = base.con([&](sqlite3* c) { return candados_ocupados(c, grabando); });
  if (modo != Cierre::Inactividad) return Vuelta::nada;

  auto& k = cifrado::cifrado_de(estados);
  if (ocupados) {
    // A request for the key counts as a use: the copy is dropped at once.
    if (auto copia = k.clave()) copia->borrar();
    return Vuelta::refresco;
  }
  auto& puertas = candado::puertas_de(estados);
  // Asked anew at each call because the key may be used meanwhile; a use later than `ahora` counts
  // as not idle. Whole seconds are compared: with a threshold of 300, 299.9 seconds still count as
  // 299.
  auto ocioso = [&] {
    auto s = sin_uso(k, ahora);
    return s && *s >= umbral;
  };
  if (cifrada) {
    // The library stays open: only the folder and meeting doors close.
    if (!ocioso()) return Vuelta::nada;
    if (!puertas.cerrar_todas()) return Vuelta::en_silencio;
  } else {
    bool olvidada = false;
    if (k.tiene_clave() && ocioso()) {
      k.olvidar();
      olvidada = true;
    }
    // The key goes first, then idleness is checked again, so a use in between keeps the doors
    // open. Forgetting the key is enough to report `cerrado`, even if no door was open.
    const bool sigue_ocioso = ocioso();
    const bool cerradas = sigue_ocioso && puertas.cerrar_todas();
    if (!olvidada && !cerradas) return sigue_ocioso ? Vuelta::en_silencio : Vuelta::nada;
  }
  registro::escribir("[candado] cerrado tras " + std::to_string(MINUTOS_DEL_UMBRAL) + " minutos sin usarse");
  anunciar(estados);
  return Vuelta::cerrado;
}

void vigilar_inactividad(Estados& estados) {
  static std::once_flag una;
  std::call_once(una, [&estados] {
    auto tick = TICK;
    auto umbral = UMBRAL;
#ifdef NUVARO_TEST_HOOKS
    // Test builds: a threshold of a few seconds, checked every second, so a
    // real-app scenario can watch a door close by itself.
    if (const char* p = std::getenv("NUVARO_PRUEBA_INACTIVIDAD"); p && *p) {
      umbral = std::chrono::seconds(std::atoi(p));
      tick = std::chrono::seconds(1);
    }
#endif
    // `tick` and `umbral` are copied because they are locals of a function that returns at once;
    // `estados` is a reference and must outlive the thread.
    std::thread([&estados, tick, umbral] {
      while (true) {
        // sleep_for goes on after a signal for the time that was left.
        std::this_thread::sleep_for(tick);
        try {
          // una_vuelta needs the library, so turns are skipped until one is registered.
          if (!estados.buscar<db::Db>()) continue;
          una_vuelta(estados, Reloj::now(), umbral);
        } catch (const std::exception& e) {
          registro::escribir(std::string("[candado] la vigilancia de inactividad falló: ") + e.what());
        }
      }
    }).detach();
  });
}

// Returns true only if a door was closed or the key was forgotten. Inactivity mode closes here
// too, and with no library to read the setting from, the default, closing at sleep, applies.
bool cerrar_al_dormir(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return false;
  const bool cifrada = cifrado::alcance(datos.valor()) == cifrado::Alcance::biblioteca;
  const bool en_marcha = cifrada && cifrado::enlaces_de(estados).en_marcha(estados).has_value();
  auto base = estados.buscar<db::Db>();
  const Cierre modo = base ? base->con([](sqlite3* c) { return vigente(c); }) : Cierre::Dormir;
  if (modo == Cierre::Nunca) return false;

  const bool abiertas = candado::puertas_de(estados).cerrar_todas();
  auto& k = cifrado::cifrado_de(estados);
  bool olvidada = false;
  // The key stays only when the whole library is encrypted and `en_marcha` reports something under
  // way; the doors have been closed all the same.
  if (!(cifrada && en_marcha) && k.tiene_clave()) {
    k.olvidar();
    olvidada = true;
  }
  if (!olvidada && !abiertas) return false;
  // With the key gone, the encrypted database is swapped for an empty one in memory. If that one
  // cannot be made, the fault is logged and the rest still counts as closed.
  if (cifrada && !k.tiene_clave() && base) {
    auto vacia = db::vacia_en_memoria();
    if (vacia) base->reemplazar(std::move(vacia.valor()));
    else registro::escribir("[candado] al dormir no se pudo soltar la base cifrada: " + vacia.error());
  }
  registro::escribir("[candado] cerrado porque el equipo va a dormir");
  cifrado::avisar_candado_cerrado();
  return true;
}

}  // namespace autobloqueo

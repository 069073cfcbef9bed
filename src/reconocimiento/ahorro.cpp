/*
 * Decides whether a meeting transcription loads the plain model or its twin link, which pairs it
 * with the accelerated encoder. Motor holds a phase that only reaches listo through a background
 * job: preparar, or a probe that a meeting stopped waiting for. ruta_para_reunion tests the engine
 * again before each use and falls back to the plain path. Detached threads share the Interno
 * block, where a mutex guards phase, error and counters, and the atomic ocupado admits one job at
 * a time. The commands and al_arrancar tie this to the stored setting and the folder on disk, and
 * notices push the fresh state out as events.
 */
#include "reconocimiento/ahorro.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <thread>
#include <variant>

#include "base/texto.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/eventos.hpp"
#include "base/registro.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "reconocimiento/models.hpp"

namespace ahorro_de_bateria {

namespace fs = std::filesystem;

namespace {

std::string segundos(double s) { return ::texto::decimal(s, 1); }

void informar(const char* etiqueta, const Hecho& r, std::chrono::steady_clock::time_point desde) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - desde).count();
  if (r) registro::escribir(std::string("[ahorro] motor neuronal ") + etiqueta + " en " + segundos(s) + "s");
  else
    registro::escribir("[ahorro] el motor neuronal no quedó listo tras " + segundos(s) + "s: " + r.error() +
                       "; se transcribe con el procesador");
}

// The rendezvous of a meeting with its probe.
struct Cita {
  std::mutex m;
  std::condition_variable cv;
  // Starts at esperando; the probe moves it to lista or fallida, the meeting to abandonada when
  // its wait runs out. Whichever side takes the mutex first decides who reports the result, and
  // abandonada is final.
  enum class Que { esperando, abandonada, lista, fallida } que = Que::esperando;
  std::string error;
};

// The thread is detached, so fn must own or outlive what it uses, and an exception escaping fn
// would end the process. The catch covers only a thread that could not be started, which the
// caller gets as false plus the reason.
bool lanzar(std::function<void()> fn, std::string& fallo) {
  try {
    std::thread t([fn = std::move(fn)] {
      // Linux limits thread names to 15 characters; this one has 14.
      pthread_setname_np(pthread_self(), "motor-neuronal");
      fn();
    });
    t.detach();
    return true;
  } catch (const std::exception& e) {
    fallo = e.what();
    return false;
  }
}

// The whole folder is deleted when the saver is off, so nothing that must survive belongs in it.
fs::path carpeta_de(const fs::path& datos) { return datos / "modelos" / "ahorro-de-bateria"; }

}  // namespace

std::string_view nombre(Fase f) {
  switch (f) {
    case Fase::apagado: return "apagado";
    case Fase::descargando: return "descargando";
    case Fase::preparando: return "preparando";
    case Fase::listo: return "listo";
    case Fase::fallo: return "fallo";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "apagado";
}

Hecho SinAcelerador::crear_estado(const fs::path&, const fs::path&) {
  return error(std::string("este equipo no tiene un acelerador para el codificador"));
}

Resultado<fs::path> gemelo(const fs::path& G, const fs::path& M) {
  const fs::path nombre_ = M.filename();
  // A path like "/a/b/" has an empty filename, and ".." would name the parent of G; the removal
  // below must never act on those.
  if (nombre_.empty() || nombre_ == "." || nombre_ == "..") return error("ruta de modelo sin nombre: " + M.string());
  const fs::path twin = G / nombre_;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is still recognised
  // and compared.
  if (fs::is_symlink(fs::symlink_status(twin, ec))) {
    auto destino = fs::read_symlink(twin, ec);
    // The comparison is on the text of the paths: "/a/./m.bin" matches "/a/m.bin", but a different
    // route to the same file makes the link be rebuilt.
    if (!ec && destino.lexically_normal() == M.lexically_normal()) return twin;
  }
  ec.clear();
  // create_symlink fails if the name is taken, so the old entry goes first. For a link, remove
  // deletes the link and leaves the model it points to alone.
  fs::remove(twin, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return error("no se pudo rehacer " + twin.string() + ": " + ec.message());
  ec.clear();
  fs::create_symlink(M, twin, ec);
  if (ec) return error("no se pudo enlazar el modelo: " + ec.message());
  return twin;
}

bool completo(const fs::path& G) {
  struct stat a {}, b {};
  const fs::path c = G / CODIFICADOR;
  if (::stat((c / "coremldata.bin").c_str(), &a) != 0 || !S_ISREG(a.st_mode)) return false;
  // The size must match to the byte, so a copy cut short counts as absent.
  return ::stat((c / "weights" / "weight.bin").c_str(), &b) == 0 && b.st_size == 1273969152;
}

// ------------------------------------------------------------------ Motor

Motor::Motor(std::shared_ptr<Acelerador> acelerador, std::chrono::milliseconds espera, std::chrono::milliseconds lento)
    : interno_(std::make_shared<Interno>()), acelerador_(std::move(acelerador)), espera_(espera), lento_(lento) {}

std::pair<Fase, std::optional<std::string>> Motor::fase() const {
  std::lock_guard l(interno_->m);
  return {interno_->fase, interno_->error};
}

// Overwrites whatever phase is there, apagado included, whereas terminar_en respects a switch-off.
void Motor::poner(Fase f, std::optional<std::string> e) {
  std::lock_guard l(interno_->m);
  interno_->fase = f;
  interno_->error = std::move(e);
}

// The notice runs after poner has released the mutex: a notice that reads the state calls fase(),
// which locks the same non-recursive mutex.
void Motor::fallar(const std::string& texto, const Aviso& aviso) {
  registro::escribir("[ahorro] " + texto + "; se transcribe con el procesador");
  poner(Fase::fallo, texto);
  if (aviso) aviso();
}

// Static and working on Interno alone, so a background thread that outlives the Motor can still
// deliver its result.
void Motor::terminar_en(Interno& i, const Hecho& r) {
  std::lock_guard l(i.m);
  if (i.fase == Fase::apagado || i.abandonado) return;  // switched off or given up meanwhile
  if (r) {
    i.fase = Fase::listo;
    i.error.reset();
  } else {
    i.fase = Fase::fallo;
    i.error = r.error();
  }
}

void Motor::terminar(const Hecho& r) { terminar_en(*interno_, r); }

std::uint32_t Motor::compilaciones() const {
  std::lock_guard l(interno_->m);
  return interno_->compilaciones;
}

bool Motor::abandonado() const {
  std::lock_guard l(interno_->m);
  return interno_->abandonado;
}

void Motor::preparar(const fs::path& G, const fs::path& M, Aviso aviso) {
  // The exchange tests and claims in one step; a second caller leaves without a notice or a phase
  // change.
  if (interno_->ocupado.exchange(true)) return;
  // Must come before the thread starts: terminar_en discards results while the phase is apagado,
  // so an early finish would be lost.
  poner(Fase::preparando, std::nullopt);
  if (aviso) aviso();
  auto i = interno_;
  auto a = acelerador_;
  auto lento = lento_;
  std::string fallo;
  bool ok = lanzar(
      [i, a, G, M, aviso, lento] {
        const auto desde = std::chrono::steady_clock::now();
        Hecho r = hecho();
        auto twin = gemelo(G, M);
        if (!twin) r = error(twin.error());
        else r = a->crear_estado(twin.valor(), G / CODIFICADOR);
        informar("preparado", r, desde);
        // A slow success is taken as a real compilation. With the default of 10 s, 14 s adds one
        // to the count and 2 s adds nothing.
        if (r && std::chrono::steady_clock::now() - desde > lento) {
          std::lock_guard l(i->m);
          ++i->compilaciones;
        }
        terminar_en(*i, r);
        // Released after the result is stored, so that a following job cannot set preparando and
        // then have this older result written over it.
        i->ocupado.store(false, std::memory_order_release);
        if (aviso) aviso();
      },
      fallo);
  if (!ok) {
    interno_->ocupado.store(false, std::memory_order_release);
    poner(Fase::fallo, "no se pudo abrir el hilo de preparación: " + fallo);
    if (aviso) aviso();
  }
}

fs::path Motor::ruta_para_reunion(const fs::path& G, const fs::path& M, Aviso aviso) {
  if (fase().first != Fase::listo) return M;
  auto twin = gemelo(G, M);
  if (!twin) {
    fallar(twin.error(), aviso);
    return M;
  }
  // Another job holds the accelerator, so this meeting takes the plain model and the phase stays
  // as it is.
  if (interno_->ocupado.exchange(true)) return M;
  auto cita = std::make_shared<Cita>();
  auto i = interno_;
  auto a = acelerador_;
  const fs::path gem = twin.valor();
  std::string fallo;
  bool ok = lanzar(
      [i, a, cita, gem, G, aviso] {
        const auto desde = std::chrono::steady_clock::now();
        Hecho r = a->crear_estado(gem, G / CODIFICADOR);
        Cita::Que antes;
        {
          std::lock_guard l(cita->m);
          antes = cita->que;
          if (r) cita->que = Cita::Que::lista;
          else {
            cita->que = Cita::Que::fallida;
            cita->error = r.error();
          }
          // A meeting that gave up keeps its own state of "abandonada" for the record.
          if (antes == Cita::Que::abandonada) cita->que = Cita::Que::abandonada;
        }
        cita->cv.notify_all();
        // Once the meeting has gone, this thread must record the result and send the notice
        // itself; otherwise the waiting meeting does both.
        if (antes == Cita::Que::abandonada) {
          informar("recompilado", r, desde);
          terminar_en(*i, r);
          i->ocupado.store(false, std::memory_order_release);
          if (aviso) aviso();
        } else {
          i->ocupado.store(false, std::memory_order_release);
        }
      },
      fallo);
  if (!ok) {
    interno_->ocupado.store(false, std::memory_order_release);
    fallar("no se pudo abrir el hilo del sondeo: " + fallo, aviso);
    return M;
  }
  std::unique_lock l(cita->m);
  // The predicate covers a probe that finished before the wait began as well as spurious wake-ups.
  // On time-out the lock is held again and que is still esperando.
  cita->cv.wait_for(l, espera_, [&] { return cita->que != Cita::Que::esperando; });
  if (cita->que == Cita::Que::lista) return gem;
  if (cita->que == Cita::Que::fallida) {
    const std::string e = cita->error;
    l.unlock();
    fallar(e, aviso);
    return M;
  }
  // cita->m stays held until the phase below is written. The probe therefore cannot see abandonada
  // and store listo first, only to have preparando overwrite it.
  cita->que = Cita::Que::abandonada;
  {
    std::lock_guard s(interno_->m);
    // Counts together with the slow preparations. If preparar took 14 s the count is already 1, so
    // this time-out makes it 2 and the engine is given up. If preparar was quick, this is the
    // first and the probe left running may still bring the phase back to listo.
    ++interno_->compilaciones;
    if (interno_->compilaciones == 1) {
      interno_->fase = Fase::preparando;
      registro::escribir(
          "[ahorro] el sistema perdió el motor neuronal compilado: se prepara otra vez en segundo plano y esta "
          "transcripción va con el procesador");
    } else {
      // From here terminar_en ignores the late result of the probe, so the phase stays at fallo.
      interno_->abandonado = true;
      interno_->fase = Fase::fallo;
      interno_->error = "el sistema borra lo que se prepara, casi siempre por falta de espacio en disco; libera espacio";
      registro::escribir(
          "[ahorro] el sistema volvió a borrar el motor neuronal compilado: se deja de usar hasta el próximo arranque "
          "y se transcribe con el procesador");
    }
  }
  l.unlock();
  if (aviso) aviso();
  return M;
}

// ------------------------------------------------------------------ state and commands

void to_json(nlohmann::ordered_json& j, const Estado& e) {
  j = nlohmann::ordered_json::object();
  j["activo"] = e.activo;
  j["fase"] = std::string(nombre(e.fase));
  // Without an error the key is still present, with a null value.
  j["error"] = e.error ? nlohmann::ordered_json(*e.error) : nlohmann::ordered_json();
  j["aplica"] = e.aplica;
  j["acelerador"] = e.acelerador;
  j["descargaMb"] = DESCARGA_MB;
}

namespace {

bool activo(Estados& estados) {
  auto db = estados.buscar<db::Db>();
  if (!db) return false;
  auto g = db->conn();
  // Only the exact text "true" turns the saver on; a missing setting counts as off.
  return db::get_setting(g, "ahorroDeBateria") == std::optional<std::string>("true");
}

// The model file when the one in use is the turbo model and this system can
// accelerate it.
std::optional<fs::path> turbo(Estados& estados, const Motor& motor) {
  if (!motor.aplica()) return std::nullopt;
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return std::nullopt;
  auto m = models::exigir_modelo(datos.valor(), estados);
  if (!m || m.valor().id != "large-v3-turbo") return std::nullopt;
  return m.valor().ruta;
}

}  // namespace

Estado estado(Estados& estados) {
  Estado e;
  e.activo = activo(estados);
  if (auto motor = estados.buscar<Motor>()) {
    std::tie(e.fase, e.error) = motor->fase();
    e.acelerador = motor->aplica();
    e.aplica = turbo(estados, *motor).has_value();
  }
  return e;
}

void al_arrancar(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return;
  const fs::path G = carpeta_de(datos.valor());
  auto motor = estados.buscar<Motor>();
  if (activo(estados)) {
    auto M = motor ? turbo(estados, *motor) : std::nullopt;
    if (!M) return;
    if (completo(G)) {
      // The callback also runs on the detached thread, so estados must outlive that job. It reads
      // the state when called, not when created.
      motor->preparar(G, *M, [&estados] {
        nlohmann::ordered_json j = estado(estados);
        eventos::emitir("ahorro-de-bateria", j);
      });
    } else {
      registro::escribir("[ahorro] está encendido pero falta el motor neuronal; se transcribe con el procesador");
    }
    return;
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(G, ec))) return;
  // remove_all does not follow links: the twin inside goes, the user's model file stays.
  fs::remove_all(G, ec);
  registro::escribir("[ahorro] restos de una descarga que no terminó: " + (ec ? ec.message() : std::string("borrados")));
}

void registrar_comandos_de_ahorro(lib::Despachador& d) {
  d.registrar("estado_del_ahorro_de_bateria", [](lib::Contexto& ctx) -> lib::Salida {
    nlohmann::ordered_json j = estado(ctx.estados);
    return lib::json(j);
  });
  d.registrar("activar_ahorro_de_bateria", [](lib::Contexto& ctx) -> lib::Salida {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return lib::falla(datos.error());
    auto motor = ctx.estados.buscar<Motor>();
    auto M = motor ? turbo(ctx.estados, *motor) : std::nullopt;
    // A missing Motor also gives no M, so motor is not null past this point.
    if (!M) return lib::falla("el ahorro de batería funciona con el modelo Grande (turbo); elígelo primero");
    const fs::path G = carpeta_de(datos.valor());
    // The encoder archive and its unpacking come with the first accelerator
    // that needs them; until then only an encoder already in place is used.
    if (!completo(G)) return lib::falla("el motor neuronal llegó incompleto");
    // Saved before preparar, whose first notice runs on this same thread and already has to report
    // the saver as active. The block also ends g before that notice asks the database again.
    if (auto db = ctx.estados.buscar<db::Db>()) {
      auto g = db->conn();
      if (auto r = db::set_setting(g, "ahorroDeBateria", "true"); !r) return lib::falla(r.error());
    }
    motor->preparar(G, *M, [&estados = ctx.estados] {
      nlohmann::ordered_json j = estado(estados);
      eventos::emitir("ahorro-de-bateria", j);
    });
    nlohmann::ordered_json j = estado(ctx.estados);
    return lib::json(j);
  });
  d.registrar("desactivar_ahorro_de_bateria", [](lib::Contexto& ctx) -> lib::Salida {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return lib::falla(datos.error());
    if (auto db = ctx.estados.buscar<db::Db>()) {
      auto g = db->conn();
      if (auto r = db::set_setting(g, "ahorroDeBateria", "false"); !r) return lib::falla(r.error());
    }
    // A running preparation is not cancelled; with the phase at apagado, terminar_en drops its
    // result.
    if (auto motor = ctx.estados.buscar<Motor>()) motor->poner(Fase::apagado, std::nullopt);
    std::error_code ec;
    fs::remove_all(carpeta_de(datos.valor()), ec);
    // By now the setting is already "false", so if the deletion fails, al_arrancar tries it again
    // at the next start.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return lib::falla("no se pudo borrar el motor neuronal: " + ec.message());
    registro::escribir("[ahorro] apagado: se borró el motor neuronal y se vuelve al procesador");
    nlohmann::ordered_json j = estado(ctx.estados);
    return lib::json(j);
  });
}

}  // namespace ahorro_de_bateria

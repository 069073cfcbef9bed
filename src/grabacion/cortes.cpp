#include "grabacion/cortes.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cmath>
#include <thread>

#include "base/eventos.hpp"
#include "base/registro.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "grabacion/sesion.hpp"

namespace cortes {

namespace {

struct Corte {
  double gap = 0;
  double asleep = 0;
};

std::optional<Corte> corte_de(Session& s, double lectura) {
  if (auto sh = s.recording->shared()) {
    if (auto c = sh->leer_corte()) return Corte{c->gap, c->asleep};
  }
  if (s.sistema) {
    auto t = s.sistema->tracker();
    std::unique_lock l(t->m, std::try_to_lock);
    if (!l.owns_lock()) l.lock();
    if (t->t.corte) return Corte{t->t.corte->first, t->t.corte->second};
  }
  const double crecio = lectura - s.dormido_al_abrir;
  if (crecio >= 1.0) return Corte{crecio, crecio};
  return std::nullopt;
}

long long segundos_de_la_toma(const Session& s) {
  auto sh = s.recording ? s.recording->shared() : nullptr;
  if (!sh) return 0;
  return std::llround(sh->segundos_de_pista());
}

}  // namespace

double tiempo_dormido() { return recorder::Relojes::del_sistema().dormido(); }

bool pausar_la_sesion_si_se_corto(Session& s, double lectura) {
  if (!s.recording) return false;
  auto c = corte_de(s, lectura);
  if (!c) return false;
  const long long grabados = segundos_de_la_toma(s);
  const bool dormir = c->asleep >= 1.0;
  db::anotar(s.capture_note,
             dormir ? "La grabación se pausó sola porque el equipo se durmió sin avisar a la app (dormido " +
                          sueno::cuanto(c->asleep) + "): ese rato no se grabó."
                    : "La grabación se pausó sola porque se quedó congelada " + sueno::cuanto(c->gap) +
                          ": ese rato no se grabó.");
  if (auto motivo = s.cerrar_toma()) registro::escribir("[rec] la toma se descarta al cortarse: " + *motivo);
  sueno::PausaSola p;
  p.motivo = dormir ? sueno::PausaSola::Motivo::Sueno : sueno::PausaSola::Motivo::Congelado;
  p.segundos = dormir ? c->asleep : c->gap;
  p.dormido_al_pausar = dormir ? lectura - c->asleep : lectura;
  s.pausa_sola = p;
  if (dormir)
    registro::escribir("[rec] pausada al dormir el equipo tras " + std::to_string(grabados) +
                       " s de toma · el aviso de dormir no llegó: el hueco de " + sueno::cuanto(c->gap) +
                       " no se rellena");
  else
    registro::escribir("[rec] pausada tras " + std::to_string(grabados) +
                       " s de toma porque la grabación se quedó congelada " + sueno::cuanto(c->gap) +
                       ": el hueco no se rellena");
  return true;
}

void avisar_la_pausa(Estados& estados) {
  // The notice itself is read from the session by the status and the pill.
  enganches_de(estados).set_state(estados, 2);
  eventos::emitir("grabacion://estado", nullptr);
}

namespace {
// Whether a take may be open. The watcher sleeps while there is none: a check
// without a live take does nothing. Set by every take that opens, cleared by
// the watcher under the session's lock when it sees none, so a take opening
// meanwhile is never missed. Never destroyed: the watcher may still wait on
// it while the process ends.
struct Despertador {
  std::mutex m;
  std::condition_variable cv;
  bool hay_toma = true;
};
Despertador& despertador() {
  static auto* d = new Despertador;
  return *d;
}
}  // namespace

void hay_una_toma() {
  auto& d = despertador();
  {
    std::lock_guard l(d.m);
    d.hay_toma = true;
  }
  d.cv.notify_all();
}

namespace {

void anotar_el_fallo_de_escritura(Estados& estados, Session& s) {
  if (!s.recording || !s.meeting_id) return;
  auto sh = s.recording->shared();
  if (!sh || !sh->failed) return;
  if (!s.fallo_en_la_fila.owner_before(sh) && !sh.owner_before(s.fallo_en_la_fila)) return;
  std::string texto;
  {
    std::lock_guard l(sh->m_error);
    if (!sh->error) return;
    texto = *sh->error;
  }
  auto base = estados.buscar<db::Db>();
  if (!base) return;
  // Other holders of the library may wait for the session: never wait for
  // the library while holding it; the next check tries again.
  auto g = base->intentar();
  if (!g) return;
  if (db::add_capture_note_una_vez(*g, *s.meeting_id, recorder::nota_del_fallo_de_escritura(texto)))
    s.fallo_en_la_fila = sh;
}

}  // namespace

void revisar_una_vez(Estados& estados) {
  // The watcher outlives the shared states at exit: then there is nothing to do.
  auto sesiones = estados.buscar<Sessions>();
  if (!sesiones) return;
  bool pausada = false;
  {
    auto g = sesiones->bloquear();
    if (!g || !g->recording) {
      std::lock_guard l(despertador().m);
      despertador().hay_toma = false;
      return;
    }
    // A take its file cut (a full disk) says so in the meeting's row at once:
    // if the app ends before the recording is stopped, the recovered meeting
    // tells the real cause.
    anotar_el_fallo_de_escritura(estados, *g);
    pausada = pausar_la_sesion_si_se_corto(*g, tiempo_dormido());
  }
  if (pausada) avisar_la_pausa(estados);
}

namespace {
// The watcher runs for the life of the process, but the shared states are
// destroyed when it ends: a check in progress finishes first, and none
// starts after.
std::mutex g_vigia;
bool g_terminado = false;
void terminar_la_vigilancia() {
  std::lock_guard l(g_vigia);
  g_terminado = true;
}
}  // namespace

void vigilar_los_cortes(Estados& estados) {
  std::atexit(terminar_la_vigilancia);
  std::thread([&estados] {
    while (true) {
      {
        auto& d = despertador();
        std::unique_lock l(d.m);
        d.cv.wait(l, [&d] { return d.hay_toma; });
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::lock_guard l(g_vigia);
      if (g_terminado) return;
      try {
        revisar_una_vez(estados);
      } catch (const std::exception& e) {
        registro::escribir(std::string("[rec] la vigilancia de cortes falló: ") + e.what());
      }
    }
  }).detach();
}

void al_dormir(Estados& estados) {
  auto sesiones = estados.buscar<Sessions>();
  if (!sesiones) return;
  {
    auto g = sesiones->bloquear();
    if (!g || !g->recording) return;
    const long long grabados = segundos_de_la_toma(*g);
    auto motivo = g->cerrar_toma();
    sueno::PausaSola p;
    p.motivo = sueno::PausaSola::Motivo::Sueno;
    p.dormido_al_pausar = tiempo_dormido();
    g->pausa_sola = p;
    if (motivo) registro::escribir("[rec] la toma se descarta al dormir el equipo: " + *motivo);
    registro::escribir("[rec] pausada al dormir el equipo tras " + std::to_string(grabados) + " s de toma");
  }
  avisar_la_pausa(estados);
}

void al_despertar(Estados& estados) {
  const double lectura = tiempo_dormido();
  auto sesiones = estados.buscar<Sessions>();
  if (!sesiones) return;
  bool avisar = false;
  {
    auto g = sesiones->bloquear();
    if (!g) return;
    avisar = pausar_la_sesion_si_se_corto(*g, lectura);
    if (!g->recording && g->pausa_sola && g->pausa_sola->motivo == sueno::PausaSola::Motivo::Sueno) {
      g->pausa_sola->segundos = std::max(0.0, lectura - g->pausa_sola->dormido_al_pausar);
      registro::escribir("[rec] el equipo despertó tras " + sueno::cuanto(*g->pausa_sola->segundos) +
                         ": la grabación sigue en pausa");
      avisar = true;
    }
  }
  if (avisar) avisar_la_pausa(estados);
}

}  // namespace cortes

// The held key's machine, the HUD settings and status, and the shortcut's
// registration with a stand-in for the desktop's grab (a refused grab keeps
// the previous combination).
#include <gtest/gtest.h>

#include "app/ajustes.hpp"
#include "app/dictado_app.hpp"
#include "biblioteca/ajustes.hpp"
#include "apoyo/biblioteca.hpp"
#include "biblioteca/db.hpp"
#include "dictado/atajo.hpp"
#include "dictado/enganches.hpp"
#include "dictado/hud.hpp"
#include "dictado/overlay.hpp"
#include "dictado/sesion.hpp"
#include "grabacion/sesion.hpp"

namespace {

using prueba::Carpeta;
using prueba::clave_de;

// A key movement at a time, and the codes it must send.
struct Paso {
  // Whether the key goes down (true) or up (false) in this step.
  bool abajo;
  double t;
  // Codes in the order sent: 0 starts, 1 locks and 2 stops. An empty list means the movement must
  // send nothing.
  std::vector<int> codigos;
  // The phase expected after the step: 0 idle, 1 first press held, 2 released after a tap and
  // waiting for a second one, 3 second press held with the recording locked, 4 locked with the key
  // up.
  unsigned fase;
};

// Takes the machine by value, so a caller's settings are kept but its phase is not advanced.
// Within one run the phase carries over, and each step depends on those before it.
void recorrer(hud::Maquina m, const std::vector<Paso>& pasos, const char* que) {
  for (std::size_t i = 0; i < pasos.size(); ++i) {
    const auto& p = pasos[i];
    EXPECT_EQ(hud::mover(m, p.abajo, p.t), p.codigos) << que << " paso " << i;
    EXPECT_EQ(m.fase, p.fase) << que << " paso " << i;
  }
}

// Held from 10 to 11, the key stops on release. Released at 10.2, it sends nothing and waits in
// phase 2; the press at 10.5 then locks, and only the next press, at 12, stops. The release at
// 12.1 finds the machine idle and sends nothing.
TEST(MaquinaDeLaTecla, MantenerYDobleToque) {
  recorrer({}, {{true, 10, {0}, 1}, {false, 11, {2}, 0}}, "mantener un segundo");
  recorrer({},
           {{true, 10, {0}, 1},
            {false, 10.2, {}, 2},
            {true, 10.5, {1}, 3},
            {true, 10.6, {}, 3},
            {false, 11, {}, 4},
            {true, 12, {2}, 0},
            {false, 12.1, {}, 0}},
           "doble toque que fija y otra pulsación que para");
  // With double tap off there is nothing to wait for, so even a 0.2 s tap stops on release instead
  // of going to phase 2.
  hud::Maquina sin;
  sin.doble_toque = false;
  recorrer(sin, {{true, 10, {0}, 1}, {false, 10.2, {2}, 0}}, "sin doble toque");
  recorrer({}, {{true, 10, {0}, 1}, {true, 10.1, {}, 1}, {true, 10.2, {}, 1}}, "repeticiones con la tecla abajo");
  // A second press 0.5 s after the release is too late to lock. That single movement sends two
  // codes, a stop for the waiting recording and a start for a new one, and leaves the machine in
  // phase 1.
  recorrer({}, {{true, 10, {0}, 1}, {false, 10.2, {}, 2}, {true, 10.7, {2, 0}, 1}},
           "segunda pulsación pasada la ventana");
}

// The key as a desktop's bindings report it: one command per movement, each
// stamped with when its process started, arriving in any order. What sway's
// plain bindsym sends for a held key: a press, then a repeat every 40 ms
// while it is held, then the release; some repeats reach the app after it.
struct Orden {
  bool abajo;
  // The start stamp in seconds. A vector of these is in order of arrival, so its stamps may go
  // backwards.
  double cuando;
};

// Both states are taken by reference so the caller can check the final phase. The codes are joined
// into one list, which shows their order but not which arrival produced each.
std::vector<int> ordenar(hud::Maquina& m, hud::Ordenes& o, const std::vector<Orden>& llegadas) {
  std::vector<int> todos;
  for (const auto& l : llegadas)
    for (int c : hud::mover_por_orden(m, o, l.abajo, l.cuando)) todos.push_back(c);
  return todos;
}

TEST(MaquinaDeLaTecla, LasOrdenesDelEscritorioRepetidasYDesordenadasSonUnaSolaPulsacion) {
  // Held 3 s: the press at 10, repeats from 10.6 every 40 ms, release at 13.
  std::vector<Orden> enviadas{{true, 10}};
  // The loop ends short of 13, so each repeat is stamped before the release and belongs to the
  // same press, however late it arrives.
  for (double t = 10.6; t < 13; t += 0.04) enviadas.push_back({true, t});
  const Orden suelta{false, 13};
  // Arrival: the release overtakes the last five repeats.
  std::vector<Orden> llegadas(enviadas.begin(), enviadas.end() - 5);
  llegadas.push_back(suelta);
  llegadas.insert(llegadas.end(), enviadas.end() - 5, enviadas.end());
  {
    hud::Maquina m;
    hud::Ordenes o;
    // Going by stamps, the five repeats that arrive after the release are older than it and are
    // dropped, which leaves one start and one stop.
    EXPECT_EQ(ordenar(m, o, llegadas), (std::vector<int>{hud::Empezar, hud::Parar}));
    EXPECT_EQ(m.fase, 0u);
  }
  // Taken as they arrive, the late repeats start a recording nothing ends.
  {
    hud::Maquina m;
    std::vector<int> todos;
    for (const auto& l : llegadas)
      for (int c : hud::mover(m, l.abajo, l.cuando)) todos.push_back(c);
    // There is one extra start, not five: the first late repeat takes the idle machine to phase 1,
    // and the other four then count as repeats of a held key.
    EXPECT_EQ(todos, (std::vector<int>{hud::Empezar, hud::Parar, hud::Empezar}));
  }

  struct Caso {
    const char* que;
    // Listed in arrival order; the stamps tell the real order.
    std::vector<Orden> llegadas;
    std::vector<int> codigos;
    // The codes alone can't tell a second press still held (3) from one already released (4), so
    // the final phase is checked too.
    unsigned fase;
  };
  // In the first case the release stamped 10.1 has no press yet and sends nothing. When the press
  // stamped 10 arrives it starts a recording, and as the pair makes a 0.1 s tap the machine ends
  // in phase 2; the repeat at 10.05 is older than the release and is ignored. A press must be
  // stamped strictly after the last release to count as new: after a release at 11, one at 11.05
  // starts again and one at 11 does not. A press at 10.24 looks like a repeat until the release
  // stamped 10.2 arrives, and then it locks.
  const std::vector<Caso> casos = {
      {"la suelta que llega antes que su pulsación es un toque", {{false, 10.1}, {true, 10}, {true, 10.05}},
       {hud::Empezar}, 2},
      {"un doble toque cuya primera suelta adelanta a su pulsación fija",
       {{false, 10.2}, {true, 10}, {true, 10.24}, {false, 10.34}}, {hud::Empezar, hud::Fijar}, 4},
      {"el toque que para una grabación fijada, con la suelta por delante",
       {{true, 10}, {false, 10.2}, {true, 10.24}, {false, 10.34}, {false, 12.1}, {true, 12}},
       {hud::Empezar, hud::Fijar, hud::Parar}, 0},
      {"doble toque cuya primera pulsación llega tras la segunda, aún mantenida",
       {{false, 10.15}, {true, 10.19}, {true, 10}, {false, 10.29}}, {hud::Empezar, hud::Fijar}, 4},
      {"doble toque cuya primera pulsación llega la última",
       {{false, 10.15}, {true, 10.19}, {false, 10.29}, {true, 10}}, {hud::Empezar, hud::Fijar}, 4},
      {"un toque que llega tarde tras una pulsación larga no empieza otra grabación",
       {{false, 10.15}, {true, 10.19}, {false, 11.5}, {true, 10}}, {hud::Empezar, hud::Parar}, 0},
      {"una primera pulsación larga que llega tarde no fija",
       {{false, 11}, {true, 11.2}, {true, 10}, {false, 11.3}}, {hud::Empezar}, 2},
      {"una repetición de antes de la suelta anterior no es el toque que falta",
       {{true, 10}, {false, 11}, {false, 12.1}, {true, 10.5}}, {hud::Empezar, hud::Parar}, 0},
      {"una pulsación que empezó tras la suelta es otra", {{true, 10}, {false, 11}, {true, 11.05}},
       {hud::Empezar, hud::Parar, hud::Empezar}, 1},
      {"una pulsación del mismo tic que la suelta no se distingue de una repetición",
       {{true, 10}, {false, 11}, {true, 11}}, {hud::Empezar, hud::Parar}, 0},
      {"doble toque rápido: la segunda pulsación 40 ms tras la suelta fija", {{true, 10}, {false, 10.2}, {true, 10.24}},
       {hud::Empezar, hud::Fijar}, 3},
      {"doble toque rápido cuya segunda pulsación llega antes que la suelta",
       {{true, 10}, {true, 10.24}, {false, 10.2}}, {hud::Empezar, hud::Fijar}, 3},
      {"doble toque rápido, la segunda repetida y por delante de la suelta",
       {{true, 10}, {true, 10.28}, {true, 10.24}, {false, 10.2}, {true, 10.32}, {false, 10.5}},
       {hud::Empezar, hud::Fijar}, 4},
      {"sueltas repetidas", {{true, 10}, {false, 11}, {false, 11.01}}, {hud::Empezar, hud::Parar}, 0},
      {"doble toque que fija, repeticiones de la segunda y la que para",
       {{true, 10}, {false, 10.2}, {true, 10.5}, {true, 11.1}, {false, 11.2}, {true, 11.15}, {true, 12}, {false, 12.1},
        {true, 12.08}},
       {hud::Empezar, hud::Fijar, hud::Parar}, 0},
      {"la pulsación que para, mantenida, no empieza otra",
       {{true, 10}, {false, 10.2}, {true, 10.5}, {false, 10.6}, {true, 12}, {true, 12.6}, {true, 12.64}, {false, 13}},
       {hud::Empezar, hud::Fijar, hud::Parar}, 0},
      {"una suelta de antes de la pulsación que se mantiene no la suelta",
       {{true, 10}, {true, 10.6}, {false, 9.9}, {false, 11}}, {hud::Empezar, hud::Parar}, 0},
  };
  for (const auto& c : casos) {
    // A fresh machine and order record for each case, since remembered stamps from the previous
    // one would change how these are read.
    hud::Maquina m;
    hud::Ordenes o;
    EXPECT_EQ(ordenar(m, o, c.llegadas), c.codigos) << c.que;
    EXPECT_EQ(m.fase, c.fase) << c.que;
  }
}

// After a tap the recording is still running, so something other than the key has to end it if no
// second tap comes. At 10.3 it is too soon; once the wait has passed since the release at 10.2 one
// stop is sent. The machine is then idle, so the check at 20 sends nothing more.
TEST(MaquinaDeLaTecla, ElVigiaParaSiNoLlegaOtraPulsacion) {
  hud::Maquina m;
  hud::mover(m, true, 10);
  hud::mover(m, false, 10.2);
  ASSERT_EQ(m.fase, 2u);
  EXPECT_TRUE(hud::vencer(m, 10.3).empty());
  EXPECT_EQ(hud::vencer(m, 10.2 + hud::ESPERA_DEL_VIGIA), std::vector<int>{2});
  EXPECT_EQ(m.fase, 0u);
  EXPECT_TRUE(hud::vencer(m, 20).empty());
}

// Runs the shortcut and HUD code on a real settings database, with the desktop hooks replaced by
// lambdas that record what they are asked. Those lambdas capture the fixture and write to its
// members.
class Teclas : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  // Grabs and removals in the order they happen: "key/modifiers" for a grab that was accepted, "-"
  // for a removal.
  std::vector<std::string> registros;
  std::vector<int> acciones;
  bool negar = false;  // refuses Ctrl+Alt+D only, as another client holding it would
  // The callback handed over when the held key is armed; calling it plays the part of the
  // keyboard. It is empty until then.
  std::function<void(bool)> tecla;

  void SetUp() override {
    // A fatal assertion inside a helper only returns from that helper. This wrapper makes SetUp
    // stop as well, so the rest doesn't run without a database.
    ASSERT_NO_FATAL_FAILURE(prueba::abrir_biblioteca(estados, carpeta.ruta(), clave_de(0x42)));
    estados.crear<Sessions>();
    estados.crear<dictation::EstadoDelAtajo>();
    estados.crear<ajustes::Ganchos>();
    dictado::enlazar(estados);
    dictado_app::enlazar(estados);
    auto& e = *estados.buscar<dictado::Enganches>();
    e.accesibilidad = [] { return true; };
    e.registrar_atajo = [this](const dictation::Atajo& a, std::function<void(bool)>) -> Hecho {
      // Returns before the grab is noted, so a refused combination leaves no entry in the record.
      if (negar && a.tecla == "KeyD") return error("otra aplicación ya usa esa combinación");
      registros.push_back(a.tecla + "/" + std::to_string(a.modificadores));
      return hecho();
    };
    e.quitar_atajo = [this] { registros.push_back("-"); };
    // Keeps the callback and answers with a listener object, which is how arming succeeds here
    // whatever key number is asked for.
    e.escuchar_tecla = [this](unsigned, std::function<void(bool)> f) -> Resultado<std::shared_ptr<dictado::Escucha>> {
      tecla = std::move(f);
      return std::make_shared<dictado::Escucha>();
    };
    auto& h = estados.obtener<hud::Estado>();
    // The codes are only noted, so no dictation is started or stopped by these tests.
    h.ejecutor = [this](int c) { acciones.push_back(c); };
  }
  // Writes straight to the database, which registers nothing: a test must call apply_shortcut
  // afterwards for the value to take effect.
  void poner(const char* k, const char* v) {
    auto g = estados.obtener<db::Db>().conn();
    ASSERT_TRUE(db::set_setting(g, k, v).ok());
  }
  std::optional<std::string> ajuste(const char* k) {
    auto g = estados.obtener<db::Db>().conn();
    return db::get_setting(g, k);
  }
};

TEST_F(Teclas, UnAtajoNegadoDejaElAnteriorYSuTexto) {
  poner("dictationEnabled", "true");
  poner("dictationShortcut", "Ctrl+Shift+Space");
  ASSERT_TRUE(dictado::apply_shortcut(estados).ok());
  EXPECT_EQ(registros, std::vector<std::string>{"Space/3"});
  negar = true;
  // Unlike poner, this path also tries the grab. Its refusal makes the whole change fail, and the
  // stored text stays at the old combination, in step with what is registered.
  auto r = ajustes::set_setting(estados, "dictationShortcut", "Ctrl+Alt+D");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().texto, "no se pudo registrar el atajo «Ctrl+Alt+D»: otra aplicación ya usa esa combinación");
  EXPECT_EQ(ajuste("dictationShortcut"), "Ctrl+Shift+Space");
  // The previous combination was registered again.
  EXPECT_EQ(registros, (std::vector<std::string>{"Space/3", "Space/3"}));
  // The earlier combination works again, so no error may stay noted for the shortcut.
  EXPECT_FALSE(estados.obtener<dictation::EstadoDelAtajo>().error());
}

// The text "A" is rejected before any hook is called, so the record lacks even the "-" of a
// removal and an earlier grab would stay in place.
TEST_F(Teclas, UnAtajoInvalidoNoQuitaElRegistradoYQuedaAnotado) {
  poner("dictationEnabled", "true");
  poner("dictationShortcut", "A");
  auto r = dictado::apply_shortcut(estados);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(registros.empty());
  EXPECT_EQ(estados.obtener<dictation::EstadoDelAtajo>().error(), r.error());
  // With dictation off the stored text no longer matters: "A" is still there, yet applying
  // succeeds and only removes the grab.
  poner("dictationEnabled", "false");
  ASSERT_TRUE(dictado::apply_shortcut(estados).ok());
  EXPECT_EQ(registros, std::vector<std::string>{"-"});
}

TEST_F(Teclas, AjustesDelHudYSuEstado) {
  // A nullopt argument leaves that setting as it is, so this call changes only the switch and the
  // key.
  auto r = hud::cambiar_ajustes(estados, true, std::string("rightControl"), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& s = r.valor();
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["key"], "rightControl");
  EXPECT_EQ(s["keyLabel"], "Ctrl derecha");
  EXPECT_EQ(s["armed"], true);
  EXPECT_TRUE(s["problem"].is_null());
  EXPECT_EQ(ajuste("hudKey"), "rightControl");
  // The release action was not passed, yet its default is written along with the rest.
  EXPECT_EQ(ajuste("hudOnRelease"), "paste");

  // The armed key drives the machine and the executor.
  ASSERT_TRUE(tecla);
  tecla(true);
  // The callback carries no time, so the hold has to last in real time. It must be longer than a
  // tap, or the release would wait for a second press and the stop checked below would be missing.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  tecla(false);
  EXPECT_EQ(acciones, (std::vector<int>{0, 2}));

  auto mal = hud::cambiar_ajustes(estados, std::nullopt, std::string("capsLock"), std::nullopt, std::nullopt);
  ASSERT_FALSE(mal.ok());
  EXPECT_EQ(mal.error(), "no hay una tecla llamada «capsLock»: vale rightOption, fn o rightControl");
  auto mal2 = hud::cambiar_ajustes(estados, std::nullopt, std::nullopt, std::nullopt, std::string("nada"));
  ASSERT_FALSE(mal2.ok());
  EXPECT_EQ(mal2.error(), "al soltar solo se puede save o paste, no «nada»");
  // Neither rejected call touched the stored key.
  EXPECT_EQ(ajuste("hudKey"), "rightControl");

  // Switching off sends a stop and removes the listener.
  acciones.clear();
  auto off = hud::cambiar_ajustes(estados, false, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off.valor()["armed"], false);
  // The release above had already stopped the recording, so this stop is sent even with the
  // machine idle.
  EXPECT_EQ(acciones, std::vector<int>{2});
}

TEST_F(Teclas, SinPermisoLaTeclaNoSeArmaYSeExplica) {
  estados.buscar<dictado::Enganches>()->accesibilidad = [] { return false; };
  auto r = hud::cambiar_ajustes(estados, true, std::nullopt, std::nullopt, std::nullopt);
  // A missing permission is no failure of the call: the settings are accepted, and the reason the
  // key isn't armed comes in the status fields.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valor()["armed"], false);
  EXPECT_EQ(r.valor()["accessibilityGranted"], false);
  EXPECT_EQ(r.valor()["problemKind"], "accessibility");
  // Linux has no permission to grant: the text says what the session lacks.
  EXPECT_EQ(r.valor()["problem"],
            "Esta sesión no deja a Nuvaro oír la tecla mantenida desde otras ventanas: hace falta una sesión X11 (o "
            "abrir Nuvaro bajo XWayland, que la oye en las ventanas X11). Entra con una sesión X11 y vuelve a "
            "intentarlo.");
  auto& h = estados.obtener<hud::Estado>();
  // The last notice is guarded by its own mutex, which must be held for as long as it is read.
  std::lock_guard l(h.m_ultimo);
  ASSERT_TRUE(h.ultimo);
  EXPECT_EQ(h.ultimo->first, "hud:permiso");
}

// Stored values that aren't recognised fall back to defaults instead of failing. The match is
// exact, case included: "FALSE" does not turn the double tap off, and "Save" is not "save", so
// releasing still pastes.
TEST_F(Teclas, UnStoredKeyDesconocidoSeLeeComoAltDerecha) {
  poner("hudKey", "leftShift");
  poner("hudDoubleTapLocks", "FALSE");
  poner("hudOnRelease", "Save");
  auto g = estados.obtener<db::Db>().conn();
  auto a = hud::ajustes(g);
  EXPECT_EQ(a.indice_de_tecla, 0u);
  EXPECT_TRUE(a.doble_toque);
  EXPECT_TRUE(a.pegar);
  // Nothing was stored for the switch, and a missing value reads as off.
  EXPECT_FALSE(a.activado);
}

}  // namespace

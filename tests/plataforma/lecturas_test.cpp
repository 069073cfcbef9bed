// A paste's reads: a clipboard manager reads every new copy at once, and on
// a loaded machine that read may come after the paste keystroke; it is not
// the paste. The paste is the read by the application in front (or by the
// compositor, for an X11 window); where that application is not known, a
// reader started for the copy or seen reading before a keystroke is a
// manager. The readers themselves are the processes holding the pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "plataforma/lecturas.hpp"

namespace {

using namespace std::chrono_literals;
using plataforma::Lector;
using plataforma::Lecturas;

constexpr int APP = 100, COMPOSITOR = 50, GESTOR = 200, AYUDANTE = 201;
constexpr std::uint64_t CUANDO = 1000;  // the copy's moment, in ticks
const Lector app{APP, 10}, compositor{COMPOSITOR, 5}, gestor{GESTOR, 20}, ayudante{AYUDANTE, CUANDO + 1};

// A copy taken with `frente` in front, `antes` reading it before the
// keystroke and `despues` after it: whether the paste counted as read.
using Quienes = std::optional<std::vector<Lector>>;
Quienes por(std::initializer_list<Lector> l) { return std::vector<Lector>(l); }
bool pegado(int frente, std::vector<Quienes> antes, std::vector<Quienes> despues, Lecturas* compartidas = nullptr) {
  static std::uint64_t copia = 0;
  Lecturas propias;
  Lecturas& l = compartidas ? *compartidas : propias;
  l.nueva(++copia, frente, COMPOSITOR, CUANDO);
  for (const auto& quien : antes) l.anotar(copia, quien);
  l.pulsada(copia);
  for (const auto& quien : despues) l.anotar(copia, quien);
  return l.esperar_el_pegado(copia, 0ms);
}

TEST(Lecturas, ConLaAppDeDelanteConocidaSoloSuLecturaEsElPegado) {
  EXPECT_TRUE(pegado(APP, {por({gestor})}, {por({app})}));
  EXPECT_FALSE(pegado(APP, {}, {por({gestor})})) << "un gestor lento, tras la tecla";
  EXPECT_FALSE(pegado(APP, {}, {por({ayudante})}));
  EXPECT_FALSE(pegado(APP, {por({app})}, {})) << "la app leyó antes de la tecla, no al pegar";
  EXPECT_TRUE(pegado(APP, {}, {por({compositor})})) << "una ventana X11 pega por el compositor";
  EXPECT_FALSE(pegado(APP, {}, {por({})})) << "nadie a la vista tenía el tubo";
  EXPECT_FALSE(pegado(APP, {}, {por({{static_cast<int>(::getpid()), 1}})})) << "una ventana propia";
}

TEST(Lecturas, SinSaberLaAppDeDelanteLosGestoresSeReconocen) {
  // The command a manager runs for each new copy started after it.
  EXPECT_FALSE(pegado(0, {}, {por({ayudante})}));
  EXPECT_FALSE(pegado(0, {}, {por({gestor, ayudante})}));
  EXPECT_TRUE(pegado(0, {}, {por({app})}));
  EXPECT_TRUE(pegado(0, {}, {por({compositor})}));
  EXPECT_FALSE(pegado(0, {}, {por({})}));
  EXPECT_TRUE(pegado(0, {}, {std::nullopt})) << "quién lee no se puede saber";
  // A manager that reads in-process is known once it read before a keystroke.
  Lecturas l;
  EXPECT_TRUE(pegado(0, {por({gestor})}, {por({app})}, &l));
  EXPECT_FALSE(pegado(0, {}, {por({gestor})}, &l));
}

TEST(Lecturas, SinLectoresConocidosCuentaLaLecturaTrasLaTecla) {
  // No reader told: the read after the keystroke is the paste, the
  // manager's before it is not.
  Lecturas l;
  const auto desde = Lecturas::Reloj::now();
  std::thread gestor_x11([&] {
    std::this_thread::sleep_for(5ms);
    l.anotar(7);
  });
  l.esperar_quietud(7, desde, 100ms, 400ms);
  gestor_x11.join();
  const auto espero = Lecturas::Reloj::now() - desde;
  EXPECT_GE(espero, 100ms);
  EXPECT_LT(espero, 380ms);
  l.pulsada(7);
  EXPECT_FALSE(l.esperar_el_pegado(7, 50ms));
  std::thread pega([&] { l.anotar(7); });
  EXPECT_TRUE(l.esperar_el_pegado(7, 1s));
  pega.join();
  // A reader that never stops holds the paste back no longer than the cap.
  const auto antes = Lecturas::Reloj::now();
  std::atomic<bool> seguir{true};
  std::thread insistente([&] {
    while (seguir) {
      l.anotar(8);
      std::this_thread::sleep_for(20ms);
    }
  });
  l.esperar_quietud(8, antes, 100ms, 400ms);
  seguir = false;
  insistente.join();
  EXPECT_LT(Lecturas::Reloj::now() - antes, 600ms);
}

// X11 names the window each read is for; a client's windows share the bits
// of their ids outside the server's mask (a toolkit reads through a hidden
// window of its own). The paste is a read for the client the keystroke went
// to; a manager that polls, through a window of its own or a new `xclip -o`
// each time, is another client, before or after the keystroke.
TEST(Lecturas, EnX11SoloLeeElPegadoElClienteDeLaVentanaDeDelante) {
  constexpr std::uint32_t MASCARA = 0x001fffff;
  constexpr std::uint32_t MESA = 0x00600003, SU_INVISIBLE = 0x00600011, GESTOR = 0x00a00001, XCLIP = 0x00c00001;
  struct Caso {
    const char* que;
    std::vector<std::uint32_t> frente;
    std::vector<std::uint32_t> antes, despues;
    bool pegado;
  };
  const std::vector<Caso> casos = {
      {"la ventana de delante lee por su ventana escondida", {MESA}, {GESTOR}, {SU_INVISIBLE}, true},
      {"la de delante lee por la misma ventana", {MESA}, {}, {GESTOR, MESA}, true},
      {"un gestor que sondea, tras la tecla", {MESA}, {GESTOR}, {GESTOR, XCLIP, GESTOR}, false},
      {"la de delante leyó antes de la tecla, no al pegar", {MESA}, {SU_INVISIBLE}, {}, false},
      {"nada delante: ninguna lectura es el pegado", {}, {}, {GESTOR, SU_INVISIBLE}, false},
      {"una lectura sin ventana", {MESA}, {}, {0}, false},
  };
  std::uint64_t copia = 100;
  for (const auto& c : casos) {
    Lecturas l;
    ++copia;
    for (auto v : c.antes) l.anotar_ventana(copia, v);
    l.pulsada(copia, plataforma::FrenteX11{MASCARA, c.frente});
    for (auto v : c.despues) l.anotar_ventana(copia, v);
    EXPECT_EQ(l.esperar_el_pegado(copia, 0ms), c.pegado) << c.que;
  }
}

// The readers of a pipe are the processes holding its reading end; one
// started after a moment is known by its start, and one still handing the
// pipe over (holding its writing end too) is waited for.
TEST(Lectores, SonQuienesTienenElExtremoDeLecturaDelTubo) {
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const std::uint64_t antes = plataforma::tics_desde_el_arranque();
  int listo[2];
  ASSERT_EQ(::pipe(listo), 0);
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    ::close(listo[0]);
    (void)!::write(listo[1], "x", 1);
    ::close(listo[1]);
    std::this_thread::sleep_for(60ms);
    ::close(tubo[1]);
    char c;
    (void)!::read(tubo[0], &c, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(tubo[0]);
  ::close(listo[1]);
  char c;
  ASSERT_EQ(::read(listo[0], &c, 1), 1);
  const auto desde = std::chrono::steady_clock::now();
  const auto todos = plataforma::lectores_de(tubo[1], 0).value_or(std::vector<Lector>{});
  EXPECT_GE(std::chrono::steady_clock::now() - desde, 40ms) << "el traspaso no se esperó";
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0].pid, hijo);
  EXPECT_GE(todos[0].inicio, antes);
  const auto primero = plataforma::lectores_de(tubo[1], hijo).value_or(std::vector<Lector>{});
  ASSERT_EQ(primero.size(), 1u);
  EXPECT_EQ(primero[0].pid, hijo);
  EXPECT_EQ(plataforma::lectores_de(tubo[1], 12345678)->size(), 1u) << "quien no lo tiene no se da por lector";
  // Its own reading end: this process reads it.
  const auto propio = plataforma::lectores_de(listo[0], 0);
  ASSERT_TRUE(propio);
  ASSERT_EQ(propio->size(), 1u);
  EXPECT_EQ((*propio)[0].pid, static_cast<int>(::getpid()));
  EXPECT_FALSE(plataforma::lectores_de(STDERR_FILENO + 100, 0)) << "no es un tubo";
  ::close(tubo[1]);
  ::close(listo[0]);
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
}

}  // namespace

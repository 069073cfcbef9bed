// The focus probe before each paste gives up at its overall limit, however
// big or slow the application in front is, and then says it cannot tell
// (the paste gets the longer wait); it still finds a focused text field that
// answers in time, and rules one out only when the whole tree answered. It
// also tells the process of the application whose window is active.
#include "plataforma/campo_enfocado.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A tree of plain numbers where every question costs `paso` on a clock of
// its own; node 0 is the desktop.
struct ArbolFalso {
  struct Elemento {
    std::vector<int> hijos;
    bool propia = false, activa = false, enfocado = false, texto = false;
    int proceso = 0;
  };
  using Nodo = const Elemento*;
  std::vector<Elemento> e;
  std::chrono::milliseconds paso{250};
  std::chrono::steady_clock::time_point reloj{};
  int vivos = 0;  // handles handed out and not released

  int nuevo() {
    e.emplace_back();
    return static_cast<int>(e.size()) - 1;
  }
  void pasa() { reloj += paso; }
  Nodo dar(int i) {
    ++vivos;
    return &e[static_cast<std::size_t>(i)];
  }
  Nodo escritorio() { return pasa(), dar(0); }
  int hijos(Nodo n) { return pasa(), static_cast<int>(n->hijos.size()); }
  Nodo hijo(Nodo n, int i) { return pasa(), dar(n->hijos[static_cast<std::size_t>(i)]); }
  Nodo retener(Nodo n) { return ++vivos, n; }
  void soltar(Nodo) { --vivos; }
  bool propia(Nodo n) { return pasa(), n->propia; }
  int proceso(Nodo n) { return pasa(), n->proceso; }
  bool activa(Nodo n) { return pasa(), n->activa; }
  bool enfocado(Nodo n) { return pasa(), n->enfocado; }
  bool acepta_texto(Nodo n) { return pasa(), n->texto; }
  std::chrono::steady_clock::time_point ahora() { return reloj; }
};

// The desktop with one application whose active window holds `elementos`
// elements in a flat list; the last one, focused, takes text.
ArbolFalso con_una_ventana(int elementos, std::chrono::milliseconds paso) {
  ArbolFalso a;
  a.paso = paso;
  const int escritorio = a.nuevo(), app = a.nuevo(), ventana = a.nuevo();
  a.e[escritorio].hijos = {app};
  a.e[app].hijos = {ventana};
  a.e[app].proceso = 4321;
  a.e[ventana].activa = true;
  for (int i = 0; i < elementos; ++i) {
    const int h = a.nuevo();
    a.e[ventana].hijos.push_back(h);
  }
  a.e.back().enfocado = true;
  a.e.back().texto = true;
  return a;
}

TEST(CampoEnfocado, ElSondeoTieneUnLimiteEnTotal) {
  using plataforma::sondeo::Campo;
  struct Caso {
    const char* que;
    int elementos;
    std::chrono::milliseconds paso;
    bool toma_texto;  // the focused element
    Campo campo;
  };
  for (const Caso& c : std::vector<Caso>{
           {"small, quick application", 5, 1ms, true, Campo::si},
           {"small, quick application, focus on a button", 5, 1ms, false, Campo::no},
           {"big application, every answer at the per-call limit", 3000, 250ms, true, Campo::no_se},
           {"big application at the limit, focus on a button", 3000, 250ms, false, Campo::no_se},
           {"big, quick application", 3000, 0ms, true, Campo::si},
       }) {
    SCOPED_TRACE(c.que);
    ArbolFalso a = con_una_ventana(c.elementos, c.paso);
    a.e.back().texto = c.toma_texto;
    const auto inicio = a.ahora();
    int frente = -1;
    EXPECT_EQ(plataforma::sondeo::hay_campo_enfocado(a, plataforma::sondeo::LIMITE, &frente), c.campo);
    // Found once its window was reached in time.
    EXPECT_EQ(frente, c.campo == Campo::no_se ? 0 : 4321);
    // Never past the limit by more than one question.
    EXPECT_LE(a.ahora() - inicio, plataforma::sondeo::LIMITE + c.paso);
    EXPECT_EQ(a.vivos, 0) << "every handle is released";
  }
  // No window active: no application in front.
  ArbolFalso a = con_una_ventana(5, 1ms);
  a.e[2].activa = false;
  int frente = -1;
  EXPECT_EQ(plataforma::sondeo::hay_campo_enfocado(a, plataforma::sondeo::LIMITE, &frente), Campo::no);
  EXPECT_EQ(frente, 0);
}

}  // namespace

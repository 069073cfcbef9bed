// The focus probe before each paste gives up at its overall limit, however
// big or slow the application in front is, and then says it cannot tell
// (the paste gets the longer wait); it still finds a focused text field that
// answers in time, also beside an application that never answers, and rules
// one out only when the whole tree answered, an active window included. It
// also tells the process of the application whose window is active.
#include "plataforma/campo_enfocado.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A tree of plain numbers where every question costs `paso` on a clock of
// its own; node 0 is the desktop, its children the applications. The active
// windows are asked of every application at once, as the bus is: the
// desktop, then every application's windows, then every window's state, a
// step each; an application that hangs answers nothing, and the step of the
// windows then lasts the per-call limit.
struct ArbolFalso {
  struct Elemento {
    std::vector<int> hijos;
    bool propia = false, activa = false, enfocado = false, texto = false, colgada = false;
    bool callado = false;  // its own questions go unanswered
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
  std::optional<std::vector<Nodo>> ventanas_activas(std::chrono::steady_clock::time_point, bool& completa) {
    pasa();  // the desktop's applications
    for (int app : e[0].hijos)
      if (e[static_cast<std::size_t>(app)].colgada) completa = false;
    if (completa)
      pasa();  // their windows
    else
      reloj += 250ms;
    pasa();  // the windows' states
    std::vector<Nodo> out;
    for (int app : e[0].hijos) {
      const Elemento& a = e[static_cast<std::size_t>(app)];
      if (a.colgada || a.propia) continue;
      for (int v : a.hijos)
        if (e[static_cast<std::size_t>(v)].activa) out.push_back(dar(v));
    }
    return out;
  }
  int hijos(Nodo n) { return pasa(), n->callado ? -1 : static_cast<int>(n->hijos.size()); }
  Nodo hijo(Nodo n, int i) { return pasa(), dar(n->hijos[static_cast<std::size_t>(i)]); }
  Nodo retener(Nodo n) { return ++vivos, n; }
  void soltar(Nodo) { --vivos; }
  // The process of an active window's application, which came with the
  // windows at no further question.
  int proceso(Nodo v) {
    for (int app : e[0].hijos)
      for (int h : e[static_cast<std::size_t>(app)].hijos)
        if (&e[static_cast<std::size_t>(h)] == v) return e[static_cast<std::size_t>(app)].proceso;
    return 0;
  }
  std::optional<bool> enfocado(Nodo n) { return pasa(), n->callado ? std::nullopt : std::optional(n->enfocado); }
  std::optional<bool> acepta_texto(Nodo n) { return pasa(), n->callado ? std::nullopt : std::optional(n->texto); }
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
    // The active windows come in one round of questions, before the walk
    // below them that may run out of time.
    EXPECT_EQ(frente, 4321);
    // Never past the limit by more than one question.
    EXPECT_LE(a.ahora() - inicio, plataforma::sondeo::LIMITE + c.paso);
    EXPECT_EQ(a.vivos, 0) << "every handle is released";
  }
}

// "No text field" only when every question had its answer: an active
// window that is not there (the window in front is not on the bus), or a
// question about an element that went unanswered, leave it untold.
TEST(CampoEnfocado, SinRespuestaNoSeDaPorHechoQueNoHayCampo) {
  using plataforma::sondeo::Campo;
  struct Caso {
    const char* que;
    void (*cambiar)(ArbolFalso&);
    Campo campo;
    int frente;
  };
  for (const Caso& c : std::vector<Caso>{
           {"no window active", [](ArbolFalso& a) { a.e[2].activa = false; }, Campo::no_se, 0},
           {"an element before the focused button does not answer",
            [](ArbolFalso& a) {
              a.e[3].callado = true;
              a.e.back().texto = false;
            },
            Campo::no_se, 4321},
           {"the focused element does not say whether it takes text",
            [](ArbolFalso& a) { a.e.back().callado = true; }, Campo::no_se, 4321},
           {"an element before the field does not answer, the field does", [](ArbolFalso& a) { a.e[3].callado = true; },
            Campo::si, 4321},
       }) {
    SCOPED_TRACE(c.que);
    ArbolFalso a = con_una_ventana(5, 1ms);
    c.cambiar(a);
    int frente = -1;
    EXPECT_EQ(plataforma::sondeo::hay_campo_enfocado(a, plataforma::sondeo::LIMITE, &frente), c.campo);
    EXPECT_EQ(frente, c.frente);
    EXPECT_EQ(a.vivos, 0);
  }
}

// Applications that never answer (each of their questions takes the whole
// per-call limit) cost the search that limit once, not once each.
TEST(CampoEnfocado, LasAppsColgadasNoTapanElCampoDeOtra) {
  using plataforma::sondeo::Campo;
  for (const bool hay_campo : {true, false}) {
    SCOPED_TRACE(hay_campo ? "field beside them" : "no field anywhere");
    ArbolFalso a = con_una_ventana(5, 1ms);
    a.e.back().texto = hay_campo;
    for (int i = 0; i < 3; ++i) {
      const int colgada = a.nuevo();
      a.e[static_cast<std::size_t>(colgada)].colgada = true;
      a.e[0].hijos.insert(a.e[0].hijos.begin(), colgada);
    }
    // Not all applications answered: no field found is not "no field".
    int frente = 0;
    EXPECT_EQ(plataforma::sondeo::hay_campo_enfocado(a, plataforma::sondeo::LIMITE, &frente),
              hay_campo ? Campo::si : Campo::no_se);
    EXPECT_EQ(frente, 4321) << "the application that answered is the one in front";
    EXPECT_EQ(a.vivos, 0);
  }
}

}  // namespace

// Whether the element with the keyboard focus in the application in front
// takes text, asked of an accessibility tree before each paste: the active
// windows of the desktop's applications (not this one), and depth first
// below them down to the focused element.
//
// Every question may take up to the tree's own per-call limit, and a big or
// slow application holds thousands of elements: the whole search gives up at
// an overall limit, so a paste never waits more than about that long for it.
// "No text field" (`Campo::no`) is said only when the whole search was
// answered: an active window was found and every question below it down to
// the focused element, which takes no text, had its answer. A search that
// gave up, found no desktop to ask, had a question go unanswered (a busy
// application misses the per-call limit), walked only part of a huge tree,
// or found no active window at all (the one in front is then not on the
// bus: a program that has no accessibility, or did not answer) answers
// "cannot tell" (`Campo::no_se`): the field may well be there, and the paste
// is then waited for as if it were.
//
// On the way it notes the process of the application whose window is
// active: the one a paste keystroke goes to.
//
// `Arbol` is the tree: its `Nodo` is a handle that is null when empty, and
//   std::optional<std::vector<Nodo>> ventanas_activas(time_point hasta, bool& completa)
//     (none without a desktop; `completa` false when some application did
//     not answer);
//   int proceso(Nodo window) (the process of the window's application);
//   int hijos(Nodo) (negative without an answer); Nodo hijo(Nodo, int);
//   Nodo retener(Nodo); void soltar(Nodo);
//   std::optional<bool> enfocado(Nodo), std::optional<bool> acepta_texto(Nodo)
//     (none without an answer);
//   std::chrono::steady_clock::time_point ahora().
// Every Nodo the tree hands out (ventanas_activas, hijo, retener) is soltado
// here.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace plataforma::sondeo {

inline constexpr std::chrono::milliseconds LIMITE{600};

enum class Campo { si, no, no_se };

template <class Arbol>
class Busqueda {
 public:
  using Nodo = typename Arbol::Nodo;
  Busqueda(Arbol& a, std::chrono::steady_clock::time_point hasta) : a_(a), hasta_(hasta) {}

  Campo hay_campo() {
    std::optional<std::vector<Nodo>> ventanas = a_.ventanas_activas(hasta_, completa_);
    if (!ventanas) return Campo::no_se;
    // No active window of another application: the one in front is not on
    // the bus.
    if (ventanas->empty()) completa_ = false;
    bool si = false;
    for (Nodo& v : *ventanas) {
      if (!frente_) frente_ = a_.proceso(v);
      if (!si && !vencida()) {
        int visitados = 0;
        if (Nodo f = enfocado_en(v, 0, visitados)) {
          const std::optional<bool> texto = vencida() ? std::nullopt : a_.acepta_texto(f);
          if (!texto) completa_ = false;
          si = texto.value_or(false);
          a_.soltar(f);
        }
      }
      a_.soltar(v);
    }
    return si ? Campo::si : (vencida() || !completa_) ? Campo::no_se : Campo::no;
  }

  // The process of the application in front (0 when none was found).
  int frente() const { return frente_; }

 private:
  bool vencida() { return a_.ahora() >= hasta_; }

  // The focused element under `n`, held, or null; bounded in depth, in
  // elements visited and by the overall limit. What it could not ask, or
  // asked without an answer, leaves the search incomplete.
  Nodo enfocado_en(Nodo n, int profundidad, int& visitados) {
    if (!n) return Nodo{};
    if (profundidad > 40 || ++visitados > 4000 || vencida()) {
      completa_ = false;
      return Nodo{};
    }
    const std::optional<bool> foco = a_.enfocado(n);
    if (foco.value_or(false)) return a_.retener(n);
    if (!foco) completa_ = false;
    const int hijos = vencida() ? 0 : a_.hijos(n);
    if (hijos < 0) completa_ = false;
    for (int i = 0; i < hijos && !vencida(); ++i) {
      Nodo h = a_.hijo(n, i);
      if (!h) {
        completa_ = false;
        continue;
      }
      Nodo f = enfocado_en(h, profundidad + 1, visitados);
      a_.soltar(h);
      if (f) return f;
    }
    return Nodo{};
  }

  Arbol& a_;
  std::chrono::steady_clock::time_point hasta_;
  bool completa_ = true;
  int frente_ = 0;
};

// `frente`, when given, gets the process of the application in front.
template <class Arbol>
Campo hay_campo_enfocado(Arbol& a, std::chrono::milliseconds limite = LIMITE, int* frente = nullptr) {
  Busqueda<Arbol> b(a, a.ahora() + limite);
  const Campo c = b.hay_campo();
  if (frente) *frente = b.frente();
  return c;
}

}  // namespace plataforma::sondeo

// Whether the element with the keyboard focus in the application in front
// takes text, asked of an accessibility tree before each paste: the active
// windows of the desktop's applications (not this one), and depth first
// below them down to the focused element.
//
// Every question may take up to the tree's own per-call limit, and a big or
// slow application holds thousands of elements: the whole search gives up at
// an overall limit, so a paste never waits more than about that long for it.
// A search that gave up, or found no desktop to ask, or heard from only some
// of the applications when none of them had the field, answers "cannot
// tell" (`Campo::no_se`), not "no text field": on a loaded machine the field
// may well be there, and the paste is then waited for as if it were.
//
// On the way it notes the process of the application whose window is
// active: the one a paste keystroke goes to.
//
// `Arbol` is the tree: its `Nodo` is a handle that is null when empty, and
//   std::optional<std::vector<Nodo>> ventanas_activas(time_point hasta, bool& completa)
//     (none without a desktop; `completa` false when some application did
//     not answer);
//   int hijos(Nodo) (negative on error); Nodo hijo(Nodo, int);
//   int proceso(Nodo window) (the process of the window's application);
//   Nodo retener(Nodo); void soltar(Nodo); bool enfocado(Nodo);
//   bool acepta_texto(Nodo); std::chrono::steady_clock::time_point ahora().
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
    bool completa = true;
    std::optional<std::vector<Nodo>> ventanas = a_.ventanas_activas(hasta_, completa);
    if (!ventanas) return Campo::no_se;
    bool si = false;
    for (Nodo& v : *ventanas) {
      if (!frente_) frente_ = a_.proceso(v);
      if (!si && !vencida()) {
        int visitados = 0;
        if (Nodo f = enfocado_en(v, 0, visitados)) {
          si = !vencida() && a_.acepta_texto(f);
          a_.soltar(f);
        }
      }
      a_.soltar(v);
    }
    return si ? Campo::si : (vencida() || !completa) ? Campo::no_se : Campo::no;
  }

  // The process of the application in front (0 when none was found).
  int frente() const { return frente_; }

 private:
  bool vencida() { return a_.ahora() >= hasta_; }

  // The focused element under `n`, held, or null; bounded in depth, in
  // elements visited and by the overall limit.
  Nodo enfocado_en(Nodo n, int profundidad, int& visitados) {
    if (!n || profundidad > 40 || ++visitados > 4000 || vencida()) return Nodo{};
    if (a_.enfocado(n)) return a_.retener(n);
    const int hijos = vencida() ? 0 : a_.hijos(n);
    for (int i = 0; i < hijos && !vencida(); ++i) {
      Nodo h = a_.hijo(n, i);
      if (!h) continue;
      Nodo f = enfocado_en(h, profundidad + 1, visitados);
      a_.soltar(h);
      if (f) return f;
    }
    return Nodo{};
  }

  Arbol& a_;
  std::chrono::steady_clock::time_point hasta_;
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

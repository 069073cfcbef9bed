#include "app/dictado_app.hpp"

#include "app/ajustes.hpp"
#include "dictado/enganches.hpp"
#include "dictado/overlay.hpp"

namespace dictado_app {

void enlazar(Estados& estados) {
  auto g = estados.buscar<ajustes::Ganchos>();
  if (!g) return;
  g->registrar_atajo = [&estados](const dictation::AjustesDeDictado& a) {
    return dictado::registrar_atajo(estados, a);
  };
  g->apply_shortcut = [&estados] { (void)dictado::apply_shortcut(estados); };
  g->atajo_registrado = [&estados](const dictation::Atajo& a) {
    auto& e = dictado::enganches_de(estados);
    return e.atajo_registrado && e.atajo_registrado(a);
  };
  g->cancelar_dictado = [&estados] { dictado::cancelar_dictado(estados); };
}

}  // namespace dictado_app

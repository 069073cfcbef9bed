/*
 * Connects dictation to the local model and to the settings through hook objects kept in the
 * shared states. Several stored lambdas hold `estados` by reference, so it must outlive them.
 */
#include "app/dictado_app.hpp"

#include "app/ajustes.hpp"
#include "dictado/enganches.hpp"
#include "dictado/overlay.hpp"
#include "dictado/pulir.hpp"
#include "base/datos.hpp"
#include "inteligencia/ejecutor.hpp"
#include "inteligencia/limpiar_dictado.hpp"

namespace dictado_app {

void enlazar(Estados& estados) {
  // The model check of self-corrections asks the local model when it is
  // installed.
  auto revisor = estados.buscar<dictado::RevisorLocal>();
  if (!revisor) revisor = estados.crear<dictado::RevisorLocal>();
  // Looked up at each call and not once at start-up; no data folder or no model path gives
  // nothing.
  revisor->ruta_del_modelo = []() -> std::optional<std::string> {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return std::nullopt;
    auto ruta = inteligencia::ruta_del_modelo(datos.valor());
    if (!ruta) return std::nullopt;
    return ruta->string();
  };
  revisor->limpiar = [](const std::string& modelo, const std::string& texto) {
    return inteligencia::limpiar_dictado(modelo, texto);
  };

  auto g = estados.buscar<ajustes::Ganchos>();
  // The settings hooks are not created here: without them the rest is skipped, which is why
  // con_el_estado creates them before calling this.
  if (!g) return;
  g->registrar_atajo = [&estados](const dictation::AjustesDeDictado& a) {
    return dictado::registrar_atajo(estados, a);
  };
  g->apply_shortcut = [&estados] { (void)dictado::apply_shortcut(estados); };
  g->atajo_registrado = [&estados](const dictation::Atajo& a) {
    auto& e = dictado::enganches_de(estados);
    // An unset hook counts as a shortcut that is not registered.
    return e.atajo_registrado && e.atajo_registrado(a);
  };
  g->cancelar_dictado = [&estados] { dictado::cancelar_dictado(estados); };
}

}  // namespace dictado_app

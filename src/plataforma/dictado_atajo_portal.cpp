// The shortcut and the held key in a Wayland session whose desktop has the
// GlobalShortcuts portal: each is a shortcut bound in a portal session of
// its own, heard in every window, with its press and its release (so
// holding the shortcut, or the held key, talks for as long as it is held).
// The desktop may settle on another combination than the one asked for (it
// may ask the person); the one it shows is logged.
#include <mutex>

#include "base/registro.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/portal.hpp"

namespace plataforma {

namespace {

std::mutex m_atajo;
std::shared_ptr<portal::Atado> atado;
std::optional<dictation::Atajo> registrado;

struct TeclaAtada : dictado::Escucha {
  std::shared_ptr<portal::Atado> atado;
};

}  // namespace

Hecho registrar_atajo_portal(const dictation::Atajo& atajo, std::function<void(bool)> al_pulsar) {
  std::lock_guard l(m_atajo);
  atado.reset();
  registrado.reset();
  auto disparador = portal::disparador(atajo.tecla, atajo.modificadores);
  if (!disparador) return error("no reconozco la tecla «" + atajo.tecla + "»");
  auto r = portal::atar("dictar", "Dictar con Nuvaro", *disparador, std::move(al_pulsar));
  if (!r) return error(r.error());
  registro::escribir("[dictado] el escritorio oye el atajo del dictado como «" + r.valor()->disparador + "»");
  atado = std::move(r.valor());
  registrado = atajo;
  return hecho();
}

void quitar_atajo_portal() {
  std::lock_guard l(m_atajo);
  atado.reset();
  registrado.reset();
}

bool atajo_registrado_portal(const dictation::Atajo& atajo) {
  std::lock_guard l(m_atajo);
  return registrado && *registrado == atajo;
}

Resultado<std::shared_ptr<dictado::Escucha>> escuchar_tecla_portal(unsigned indice,
                                                                  std::function<void(bool)> al_cambiar) {
  if (indice == 1) {
    // fn is handled by the keyboard's firmware: no desktop ever sees it.
    registro::escribir("[hud] la tecla fn no llega al sistema: elige Alt derecha o Ctrl derecha");
    return error(TECLA_SIN_ACTIVAR);
  }
  auto r = portal::atar("mantener", "Mantener para dictar con Nuvaro", indice == 2 ? "Control_R" : "Alt_R",
                        std::move(al_cambiar));
  if (!r) return error("El escritorio no dejó a Nuvaro oír la tecla: " + r.error() + ".");
  registro::escribir("[hud] el escritorio oye la tecla del dictado como «" + r.valor()->disparador + "»");
  auto t = std::make_shared<TeclaAtada>();
  t->atado = std::move(r.valor());
  return std::shared_ptr<dictado::Escucha>(t);
}

}  // namespace plataforma

// Typing dictated text into the application in front on a Wayland
// compositor, with the same semantics as on X11 (dictado_insertar.cpp): the
// clipboard holds the text, one paste keystroke goes to the window with the
// focus, the earlier clipboard text comes back once the paste has read ours,
// and a text nobody read stays on the clipboard for the person to paste. The
// clipboard and the keystroke go through the compositor's own protocols
// (wayland.hpp), the keystroke through the compositor's keyboard protocol or
// the desktop's RemoteDesktop portal (portal.hpp); the paste carries accents, ñ, ¿¡ and « » whatever the
// keyboard layout, since no character is typed as a key.
#include <chrono>
#include <thread>

#include "plataforma/dictado.hpp"
#include "plataforma/wayland.hpp"

namespace plataforma {

Resultado<dictado::Pegado> insertar_wayland(const std::string& texto, bool terminal,
                                            const std::function<Hecho()>& pulsar) {
  auto antes = wayland::texto_ajeno();
  int frente = 0;
  const sondeo::Campo campo = donde_se_pega(terminal, &frente);
  const std::uint64_t numero = wayland::poseer(texto, true, frente);
  if (numero == 0) return error(dictado::NO_SE_PUDO_COPIAR);
  // A clipboard manager's read of the new copy is not the paste: the paste is
  // the read by the application in front. Where that application is not
  // known, the managers that read at once get the copy first, and are known
  // as such by the time the keystroke goes out.
  auto& lecturas = wayland::lecturas();
  if (!frente)
    lecturas.esperar_quietud(numero, std::chrono::steady_clock::now(), QUIETUD_ANTES_DE_PEGAR, TOPE_ANTES_DE_PEGAR);
  lecturas.pulsada(numero);
  if (auto r = pulsar(); !r) {
    // The text is on the clipboard all the same.
    anotar_que_nadie_leyo(campo);
    return error(r.error() + ": el texto quedó en el portapapeles, pégalo con Ctrl+V");
  }
  if (!lecturas.esperar_el_pegado(numero, espera_del_pegado(campo))) {
    anotar_que_nadie_leyo(campo);
    return dictado::Pegado::SinLeer;
  }
  // What the clipboard held comes back once the paste had its text, unless
  // something else was copied meanwhile (a concealed text, such as a
  // password, is not brought back: the clipboard is left empty).
  std::thread([antes = std::move(antes), numero] {
    std::this_thread::sleep_for(ANTES_DE_RESTAURAR);
    if (wayland::vigente() != numero) return;
    if (antes)
      (void)wayland::poseer(*antes, false);
    else
      wayland::vaciar_si_sigue(numero);
  }).detach();
  return dictado::Pegado::Leido;
}

bool copiar_oculto_wayland(const std::string& texto) { return wayland::poseer(texto, true) != 0; }

}  // namespace plataforma

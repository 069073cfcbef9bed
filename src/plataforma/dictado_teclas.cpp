// The keys dictation listens to from any application, each on a thread and
// a display connection of its own so the main loop never waits for them:
//   - the shortcut: a passive key grab on the root window (one per variant
//     of NumLock and CapsLock, which X counts as modifiers), with detectable
//     auto-repeat so a held key is one press and one release; a grab another
//     client already holds is refused at once;
//   - the held key: XInput2 raw key events by physical keycode, which see the
//     key without taking it from the application in front.
#include "plataforma/dictado.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/registro.hpp"

namespace plataforma {

namespace {

constexpr auto ESPERA_DEL_OYENTE = std::chrono::seconds(3);

std::optional<xcb_keysym_t> keysym_de(const std::string& codigo) {
  static const std::map<std::string, xcb_keysym_t> tabla = [] {
    std::map<std::string, xcb_keysym_t> t;
    for (char c = 'A'; c <= 'Z'; ++c) t[std::string("Key") + c] = XK_a + (c - 'A');
    for (char c = '0'; c <= '9'; ++c) {
      t[std::string("Digit") + c] = XK_0 + (c - '0');
      t[std::string("Numpad") + c] = XK_KP_0 + (c - '0');
    }
    for (int i = 1; i <= 24; ++i) t["F" + std::to_string(i)] = XK_F1 + (i - 1);
    t["Backquote"] = XK_grave, t["Backslash"] = XK_backslash, t["BracketLeft"] = XK_bracketleft;
    t["BracketRight"] = XK_bracketright, t["Comma"] = XK_comma, t["Equal"] = XK_equal, t["Minus"] = XK_minus;
    t["Period"] = XK_period, t["Quote"] = XK_apostrophe, t["Semicolon"] = XK_semicolon, t["Slash"] = XK_slash;
    t["IntlBackslash"] = XK_less, t["Backspace"] = XK_BackSpace, t["CapsLock"] = XK_Caps_Lock;
    t["Enter"] = XK_Return, t["Space"] = XK_space, t["Tab"] = XK_Tab, t["Delete"] = XK_Delete, t["End"] = XK_End;
    t["Home"] = XK_Home, t["Insert"] = XK_Insert, t["PageDown"] = XK_Next, t["PageUp"] = XK_Prior;
    t["PrintScreen"] = XK_Print, t["ScrollLock"] = XK_Scroll_Lock, t["Pause"] = XK_Pause;
    t["NumLock"] = XK_Num_Lock, t["Escape"] = XK_Escape, t["ArrowDown"] = XK_Down, t["ArrowLeft"] = XK_Left;
    t["ArrowRight"] = XK_Right, t["ArrowUp"] = XK_Up, t["NumpadAdd"] = XK_KP_Add;
    t["NumpadDecimal"] = XK_KP_Decimal, t["NumpadDivide"] = XK_KP_Divide, t["NumpadEnter"] = XK_KP_Enter;
    t["NumpadEqual"] = XK_KP_Equal, t["NumpadMultiply"] = XK_KP_Multiply, t["NumpadSubtract"] = XK_KP_Subtract;
    t["AudioVolumeDown"] = 0x1008FF11, t["AudioVolumeUp"] = 0x1008FF13, t["AudioVolumeMute"] = 0x1008FF12;
    t["MediaPlay"] = 0x1008FF14, t["MediaPause"] = 0x1008FF31, t["MediaPlayPause"] = 0x1008FF14;
    t["MediaStop"] = 0x1008FF15, t["MediaTrackNext"] = 0x1008FF17, t["MediaTrackPrevious"] = 0x1008FF16;
    return t;
  }();
  auto it = tabla.find(codigo);
  if (it == tabla.end()) return std::nullopt;
  return it->second;
}

// The keycodes that carry a keysym in the current keyboard mapping.
std::vector<xcb_keycode_t> keycodes_de(xcb_connection_t* c, xcb_keysym_t sym) {
  std::vector<xcb_keycode_t> out;
  const xcb_setup_t* s = xcb_get_setup(c);
  const int n = s->max_keycode - s->min_keycode + 1;
  auto* r = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, s->min_keycode, n), nullptr);
  if (!r) return out;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  const int por = r->keysyms_per_keycode;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < por; ++j)
      if (syms[k * por + j] == sym) {
        out.push_back(static_cast<xcb_keycode_t>(s->min_keycode + k));
        break;
      }
  std::free(r);
  return out;
}

// The modifier bit that NumLock sets (Mod2 on most keyboards).
std::uint16_t bit_de_bloq_num(xcb_connection_t* c) {
  const auto num = keycodes_de(c, XK_Num_Lock);
  auto* r = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (!r) return XCB_MOD_MASK_2;
  const xcb_keycode_t* k = xcb_get_modifier_mapping_keycodes(r);
  std::uint16_t bit = XCB_MOD_MASK_2;
  for (int m = 0; m < 8; ++m)
    for (int i = 0; i < r->keycodes_per_modifier; ++i)
      for (auto n : num)
        if (k[m * r->keycodes_per_modifier + i] == n && n != 0) bit = static_cast<std::uint16_t>(1u << m);
  std::free(r);
  return bit;
}

// Asks the server to send this connection no release for an auto-repeated
// key (detectable auto-repeat): a held key then repeats as presses alone, and
// its one release comes when it is let go. Answers whether the server agreed.
bool repeticion_detectable(xcb_connection_t* c) {
  auto* u = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                        nullptr);
  const bool hay = u && u->supported;
  std::free(u);
  if (!hay) return false;
  constexpr std::uint32_t DETECTABLE = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  auto* r = xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, DETECTABLE, DETECTABLE, 0, 0, 0), nullptr);
  const bool si = r && (r->value & DETECTABLE);
  std::free(r);
  return si;
}

// A listener thread that answers once it is ready, and stops when dropped.
// What a listening thread shares with its owner: whether to go on, and the
// pipe that wakes it. The thread holds its own reference, so a thread left
// behind (stuck in the display, or slower to start than its owner waited)
// still finds both after the owner is gone; the pipe closes with the last
// reference.
struct Compartido {
  std::atomic<bool> vivo{true};
  int despertar[2] = {-1, -1};
  Compartido() {
    if (::pipe(despertar) != 0) despertar[0] = despertar[1] = -1;
  }
  ~Compartido() {
    for (int fd : despertar)
      if (fd >= 0) ::close(fd);
  }
  bool sigue() const { return vivo.load(std::memory_order_acquire); }
};

class Hilo : public dictado::Escucha {
 public:
  ~Hilo() override {
    c_->vivo.store(false, std::memory_order_release);
    if (c_->despertar[1] >= 0) (void)!::write(c_->despertar[1], "x", 1);
    if (hilo_.joinable()) {
      // Bounded: a thread stuck in the display is left to end on its own.
      if (fin_.valid() && fin_.wait_for(ESPERA_DEL_OYENTE) == std::future_status::ready)
        hilo_.join();
      else
        hilo_.detach();
    }
  }

 protected:
  std::shared_ptr<Compartido> c_ = std::make_shared<Compartido>();
  std::thread hilo_;
  std::future<void> fin_;
};

// Waits until the fd is readable, the wake pipe was written or a second passed.
bool esperar(int fd, int despertar) {
  pollfd p[2] = {{fd, POLLIN, 0}, {despertar, POLLIN, 0}};
  return ::poll(p, 2, 1000) >= 0;
}

// ------------------------------------------------------------ the shortcut

class Agarre : public Hilo {
 public:
  Hecho arrancar(const dictation::Atajo& atajo, std::function<void(bool)> al_pulsar) {
    if (c_->despertar[0] < 0) return error("no se pudo crear el hilo del atajo");
    auto sym = keysym_de(atajo.tecla);
    if (!sym) return error("no reconozco la tecla «" + atajo.tecla + "»");
    std::promise<Hecho> respuesta;
    auto fut = respuesta.get_future();
    std::promise<void> fin;
    fin_ = fin.get_future();
    hilo_ = std::thread([c = c_, sym = *sym, mods = atajo.modificadores, al_pulsar = std::move(al_pulsar),
                         respuesta = std::move(respuesta), fin = std::move(fin)]() mutable {
      bucle(*c, sym, mods, al_pulsar, respuesta);
      fin.set_value();
    });
    if (fut.wait_for(ESPERA_DEL_OYENTE) != std::future_status::ready) return error("el hilo del atajo no respondió");
    return fut.get();
  }

 private:
  static void bucle(const Compartido& compartido, xcb_keysym_t sym, unsigned mods,
                    const std::function<void(bool)>& al_pulsar, std::promise<Hecho>& respuesta) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      respuesta.set_value(error("no hay pantalla X11"));
      return;
    }
    const xcb_screen_t* pantalla = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto teclas = keycodes_de(c, sym);
    if (teclas.empty()) {
      xcb_disconnect(c);
      respuesta.set_value(error("esa tecla no está en el teclado"));
      return;
    }
    const xcb_keycode_t tecla = teclas.front();
    std::uint16_t base = 0;
    if (mods & dictation::CTRL) base |= XCB_MOD_MASK_CONTROL;
    if (mods & dictation::SHIFT) base |= XCB_MOD_MASK_SHIFT;
    if (mods & dictation::ALT) base |= XCB_MOD_MASK_1;
    if (mods & dictation::SUPER) base |= XCB_MOD_MASK_4;
    const std::uint16_t num = bit_de_bloq_num(c);
    const std::uint16_t variantes[] = {0, XCB_MOD_MASK_LOCK, num, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num)};
    bool negado = false;
    for (auto v : variantes) {
      auto ck = xcb_grab_key_checked(c, 1, pantalla->root, static_cast<std::uint16_t>(base | v), tecla,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* e = xcb_request_check(c, ck)) {
        negado = true;
        std::free(e);
      }
    }
    if (negado) {
      xcb_ungrab_key(c, tecla, pantalla->root, XCB_MOD_MASK_ANY);
      xcb_flush(c);
      xcb_disconnect(c);
      respuesta.set_value(error("otra aplicación ya usa esa combinación"));
      return;
    }
    // Without detectable auto-repeat a held key sends a release and a press
    // at the same instant, over and over: those pairs are folded below.
    const bool detectable = repeticion_detectable(c);
    if (!detectable) registro::escribir("[dictado] el servidor X no separa la repetición de una tecla soltada");
    respuesta.set_value(hecho());
    bool abajo = false;
    const int fd = xcb_get_file_descriptor(c);
    xcb_generic_event_t* pendiente = nullptr;
    while (compartido.sigue() && !xcb_connection_has_error(c)) {
      xcb_generic_event_t* ev = pendiente ? pendiente : xcb_poll_for_event(c);
      pendiente = nullptr;
      if (!ev) {
        esperar(fd, compartido.despertar[0]);
        continue;
      }
      const auto tipo = ev->response_type & 0x7f;
      if (tipo == XCB_KEY_PRESS || tipo == XCB_KEY_RELEASE) {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        if (k->detail == tecla) {
          if (tipo == XCB_KEY_RELEASE) {
            if (!detectable) {
              // An auto-repeat pair shares its instant: fold it so a held key
              // stays one press.
              xcb_flush(c);
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
              xcb_generic_event_t* sig = xcb_poll_for_event(c);
              if (sig && (sig->response_type & 0x7f) == XCB_KEY_PRESS &&
                  reinterpret_cast<xcb_key_press_event_t*>(sig)->detail == tecla &&
                  reinterpret_cast<xcb_key_press_event_t*>(sig)->time == k->time) {
                std::free(sig);
                std::free(ev);
                continue;
              }
              pendiente = sig;
            }
            if (abajo) {
              abajo = false;
              al_pulsar(false);
            }
          } else if (!abajo) {
            abajo = true;
            al_pulsar(true);
          }
        }
      }
      std::free(ev);
    }
    if (pendiente) std::free(pendiente);
    xcb_ungrab_key(c, tecla, pantalla->root, XCB_MOD_MASK_ANY);
    xcb_flush(c);
    xcb_disconnect(c);
  }
};

std::mutex m_atajo;
std::shared_ptr<Agarre> agarre;
std::optional<dictation::Atajo> registrado;

// ------------------------------------------------------------ the held key

class Oyente : public Hilo {
 public:
  Hecho arrancar(unsigned indice, std::function<void(bool)> al_cambiar) {
    if (indice == 1) {
      // fn is handled by the keyboard's firmware: it sends no keycode to X.
      registro::escribir("[hud] la tecla fn no llega al sistema: elige Alt derecha o Ctrl derecha");
      return error(TECLA_SIN_ACTIVAR);
    }
    if (c_->despertar[0] < 0) return error("no se pudo crear el hilo de la tecla");
    std::promise<Hecho> respuesta;
    auto fut = respuesta.get_future();
    std::promise<void> fin;
    fin_ = fin.get_future();
    hilo_ = std::thread([c = c_, indice, al_cambiar = std::move(al_cambiar), respuesta = std::move(respuesta),
                         fin = std::move(fin)]() mutable {
      bucle(*c, indice, al_cambiar, respuesta);
      fin.set_value();
    });
    if (fut.wait_for(ESPERA_DEL_OYENTE) != std::future_status::ready) {
      registro::escribir("[hud] el hilo de la tecla murió antes de arrancar");
      return error(TECLA_SIN_ACTIVAR);
    }
    return fut.get();
  }

 private:
  static void bucle(const Compartido& compartido, unsigned indice, const std::function<void(bool)>& al_cambiar,
                    std::promise<Hecho>& respuesta) {
    Display* d = XOpenDisplay(nullptr);
    int opcode = 0, ev = 0, err = 0, maj = 2, min = 0;
    if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &ev, &err) || XIQueryVersion(d, &maj, &min) != Success) {
      if (d) XCloseDisplay(d);
      respuesta.set_value(error(dictado::SIN_TECLA));
      return;
    }
    const KeyCode tecla = XKeysymToKeycode(d, indice == 2 ? XK_Control_R : XK_Alt_R);
    const KeyCode otra = indice == 2 ? 0 : XKeysymToKeycode(d, XK_ISO_Level3_Shift);
    unsigned char mascara[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mascara, XI_RawKeyPress);
    XISetMask(mascara, XI_RawKeyRelease);
    XIEventMask m{XIAllMasterDevices, sizeof mascara, mascara};
    XISelectEvents(d, DefaultRootWindow(d), &m, 1);
    XSync(d, False);
    respuesta.set_value(hecho());
    const int fd = ConnectionNumber(d);
    while (compartido.sigue()) {
      if (!XPending(d)) {
        esperar(fd, compartido.despertar[0]);
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie)) continue;
      const int tipo = e.xcookie.evtype;
      auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
      const int codigo = raw->detail;
      XFreeEventData(d, &e.xcookie);
      if ((tipo == XI_RawKeyPress || tipo == XI_RawKeyRelease) && codigo != 0 && (codigo == tecla || codigo == otra))
        al_cambiar(tipo == XI_RawKeyPress);
    }
    XCloseDisplay(d);
  }
};

}  // namespace

Hecho registrar_atajo_x11(const dictation::Atajo& atajo, std::function<void(bool)> al_pulsar) {
  std::lock_guard l(m_atajo);
  agarre.reset();
  registrado.reset();
  auto nuevo = std::make_shared<Agarre>();
  if (auto r = nuevo->arrancar(atajo, std::move(al_pulsar)); !r) return r;
  agarre = std::move(nuevo);
  registrado = atajo;
  return hecho();
}

void quitar_atajo_x11() {
  std::lock_guard l(m_atajo);
  agarre.reset();
  registrado.reset();
}

bool atajo_registrado_x11(const dictation::Atajo& atajo) {
  std::lock_guard l(m_atajo);
  return registrado && *registrado == atajo;
}

Resultado<std::shared_ptr<dictado::Escucha>> escuchar_tecla_x11(unsigned indice, std::function<void(bool)> al_cambiar) {
  auto o = std::make_shared<Oyente>();
  if (auto r = o->arrancar(indice, std::move(al_cambiar)); !r) return error(r.error());
  return std::shared_ptr<dictado::Escucha>(o);
}

}  // namespace plataforma

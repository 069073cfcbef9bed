/*
 * Serves the clipboard and a paste keystroke on Wayland through a connection separate from GDK's.
 * The free functions at the end obtain the single connection and queue their work for its
 * background thread, which also handles the compositor's events; the caller waits a bounded time
 * for the result. Only the current copy's number and the record of readers are reached without
 * that queue. Copies are numbered from 1, and 0 stands for no copy. Outside Wayland, or when the
 * connection could not be opened, callers get false, 0, nothing or an error, and an unattached
 * reading record.
 */
#include "plataforma/wayland.hpp"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/registro.hpp"

// The two protocols' interfaces, as the compositors publish them (requests
// and events in their order; the types are those of each message's object
// arguments).
extern "C" {
// Declared before their definitions because the type tables take the address of interfaces that
// are defined further down. The extern also gives these constants external linkage, which C++
// would otherwise deny them.
extern const wl_interface nuvaro_dc_manager;
extern const wl_interface nuvaro_dc_device;
extern const wl_interface nuvaro_dc_source;
extern const wl_interface nuvaro_dc_offer;
extern const wl_interface nuvaro_vk_manager;
extern const wl_interface nuvaro_vk;

// Messages without object arguments share this table. It needs as many entries as the longest of
// them has arguments: four, for "modifiers" with its "uuuu".
static const wl_interface* nuvaro_sin_tipos[] = {nullptr, nullptr, nullptr, nullptr};
static const wl_interface* nuvaro_t_fuente[] = {&nuvaro_dc_source};
// One entry for each argument, in signature order: for "no", the new device and then the seat.
static const wl_interface* nuvaro_t_dispositivo[] = {&nuvaro_dc_device, &wl_seat_interface};
static const wl_interface* nuvaro_t_oferta[] = {&nuvaro_dc_offer};
static const wl_interface* nuvaro_t_teclado[] = {&wl_seat_interface, &nuvaro_vk};

// A request's position here is its opcode, and the calls below pass it as a bare number: 0 creates
// a source, 1 gets the device. Reordering the entries would send a different request.
static const wl_message nuvaro_dc_manager_req[] = {
    {"create_data_source", "n", nuvaro_t_fuente},
    {"get_data_device", "no", nuvaro_t_dispositivo},
    {"destroy", "", nuvaro_sin_tipos},
};
// The fields are name, highest version described, request count and table, event count and table.
// The counts must match the arrays: here version 2, three requests and no events.
const wl_interface nuvaro_dc_manager = {"zwlr_data_control_manager_v1", 2, 3, nuvaro_dc_manager_req, 0, nullptr};

// In a signature, a leading digit is the version that introduced the message and ? allows a null
// object: "2?o" is an optional object, from version 2 on.
static const wl_message nuvaro_dc_device_req[] = {
    {"set_selection", "?o", nuvaro_t_fuente},
    {"destroy", "", nuvaro_sin_tipos},
    {"set_primary_selection", "2?o", nuvaro_t_fuente},
};
// The order must match the function pointers of OyenteDelDispositivo, since libwayland picks the
// handler by the event's position.
static const wl_message nuvaro_dc_device_ev[] = {
    {"data_offer", "n", nuvaro_t_oferta},
    {"selection", "?o", nuvaro_t_oferta},
    {"finished", "", nuvaro_sin_tipos},
    {"primary_selection", "2?o", nuvaro_t_oferta},
};
const wl_interface nuvaro_dc_device = {"zwlr_data_control_device_v1", 2, 3, nuvaro_dc_device_req, 4, nuvaro_dc_device_ev};

static const wl_message nuvaro_dc_source_req[] = {
    {"offer", "s", nuvaro_sin_tipos},
    {"destroy", "", nuvaro_sin_tipos},
};
// In "sh" the h is a file descriptor: the handler receives it open and has to close it.
static const wl_message nuvaro_dc_source_ev[] = {
    {"send", "sh", nuvaro_sin_tipos},
    {"cancelled", "", nuvaro_sin_tipos},
};
const wl_interface nuvaro_dc_source = {"zwlr_data_control_source_v1", 2, 2, nuvaro_dc_source_req, 2, nuvaro_dc_source_ev};

static const wl_message nuvaro_dc_offer_req[] = {
    {"receive", "sh", nuvaro_sin_tipos},
    {"destroy", "", nuvaro_sin_tipos},
};
static const wl_message nuvaro_dc_offer_ev[] = {
    {"offer", "s", nuvaro_sin_tipos},
};
const wl_interface nuvaro_dc_offer = {"zwlr_data_control_offer_v1", 2, 2, nuvaro_dc_offer_req, 1, nuvaro_dc_offer_ev};

static const wl_message nuvaro_vk_manager_req[] = {
    {"create_virtual_keyboard", "on", nuvaro_t_teclado},
};
const wl_interface nuvaro_vk_manager = {"zwp_virtual_keyboard_manager_v1", 1, 1, nuvaro_vk_manager_req, 0, nullptr};

// The keystroke code uses these positions: 0 hands over the keymap, 1 presses or releases a key, 2
// sets the modifiers.
static const wl_message nuvaro_vk_req[] = {
    {"keymap", "uhu", nuvaro_sin_tipos},
    {"key", "uuu", nuvaro_sin_tipos},
    {"modifiers", "uuuu", nuvaro_sin_tipos},
    {"destroy", "", nuvaro_sin_tipos},
};
const wl_interface nuvaro_vk = {"zwp_virtual_keyboard_v1", 1, 4, nuvaro_vk_req, 0, nullptr};
}

namespace plataforma::wayland {

namespace {

// Offered as one more type beside the text of a hidden copy, and answered with "secret". The same
// type on another application's offer makes texto_ajeno refuse to read it.
constexpr const char* PISTA_DE_SECRETO = "x-kde-passwordManagerHint";
// The order is also the order of preference when reading: an offer with both "STRING" and
// "text/plain;charset=utf-8" is read as the latter.
constexpr const char* TIPOS_DE_TEXTO[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};
// Longer than ESPERA_DE_LECTURA, so a clipboard read that uses up its 500 ms can still report back
// before its caller gives up at two seconds.
constexpr auto ESPERA_DEL_HILO = std::chrono::seconds(2);
constexpr auto ESPERA_DE_LECTURA = std::chrono::milliseconds(500);
// Linux input codes of the keys pressed.
constexpr std::uint32_t TECLA_CTRL = 29;
constexpr std::uint32_t TECLA_V = 47;
constexpr std::uint32_t TECLA_SHIFT = 42;

bool es_texto(std::string_view tipo) {
  for (const char* t : TIPOS_DE_TEXTO)
    if (tipo == t) return true;
  return false;
}

// Timestamp for key events. The cast keeps the low 32 bits, so it wraps about every 49.7 days; it
// is a label for the events, not a measure of elapsed time.
std::uint32_t milisegundos() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A copy of ours, served while it holds the clipboard; `frente`: the
// process of the application in front when it was made (0: not known).
struct Copia {
  // The source object the compositor names when it asks for the data; also this copy's key in
  // copias_.
  wl_proxy* fuente = nullptr;
  std::string texto;
  bool oculta = false;
  // Grows with each copy, so a late request or cancellation can be told apart from one about a
  // newer copy.
  std::uint64_t numero = 0;
  int frente = 0;
};

// What another application offers on the clipboard.
struct Oferta {
  // The handler for offered types keeps a raw pointer to this struct, so it must stay at one
  // address: it lives in a unique_ptr, and only the pointer moves between ofertas_ and actual_.
  wl_proxy* oferta = nullptr;
  std::set<std::string> tipos;
};

// Holds the connection and all that hangs from it. The methods that send requests or touch
// copias_, ofertas_ or actual_ are meant to run on its thread, through en_el_hilo; vigente() takes
// a lock instead and can be called directly.
class Conexion {
 public:
  // Built at the first call, on the caller's thread. A failed connection is not retried: the
  // object stays with a null display for the life of the process.
  static Conexion& una() {
    static Conexion c;
    return c;
  }

  bool lista() const { return display_ != nullptr; }
  bool portapapeles() const { return dispositivo_ != nullptr; }
  // Needs the Ctrl mask as well as the keyboard object, because without the mask the V would
  // arrive as a plain letter.
  bool teclado() const { return teclado_virtual_ != nullptr && ctrl_ != 0; }

  // Runs `fn` on the connection's thread and waits for its answer (bounded).
  template <class T>
  std::optional<T> en_el_hilo(std::function<T()> fn) {
    if (!display_) return std::nullopt;
    if (std::this_thread::get_id() == hilo_.get_id()) return fn();
    // Shared because the task may outlive this call: if the wait runs out, the task still needs a
    // valid promise to write to.
    auto prom = std::make_shared<std::promise<T>>();
    auto fut = prom->get_future();
    {
      std::lock_guard l(m_);
      tareas_.push_back([prom, fn = std::move(fn)] { prom->set_value(fn()); });
    }
    const std::uint64_t uno = 1;
    (void)!::write(despertar_, &uno, sizeof uno);
    // Nothing here means only that no answer came in time. The task stays queued and may still run
    // afterwards, so a caller cannot take it as proof that nothing happened.
    if (fut.wait_for(ESPERA_DEL_HILO) != std::future_status::ready) return std::nullopt;
    return fut.get();
  }

  // Puts a text on the clipboard and returns its number, or 0 if there is no device, the source
  // could not be created, or the copy was no longer current after the roundtrip.
  std::uint64_t poseer(const std::string& texto, bool oculta, int frente) {
    if (!dispositivo_) return 0;
    auto c = std::make_unique<Copia>();
    c->texto = texto;
    c->oculta = oculta;
    c->numero = ++ultima_;
    c->frente = frente;
    const std::uint32_t v = wl_proxy_get_version(gestor_);
    c->fuente = wl_proxy_marshal_flags(gestor_, 0, &nuvaro_dc_source, v, 0, nullptr);
    if (!c->fuente) return 0;
    // All the types must be offered before the source is set as the selection: the protocol does
    // not allow adding any after that.
    for (const char* t : TIPOS_DE_TEXTO) wl_proxy_marshal_flags(c->fuente, 0, nullptr, v, 0, t);
    if (oculta) wl_proxy_marshal_flags(c->fuente, 0, nullptr, v, 0, PISTA_DE_SECRETO);
    wl_proxy_add_listener(c->fuente, reinterpret_cast<void (**)(void)>(const_cast<OyenteDeFuente*>(&OYENTE_DE_FUENTE)), this);
    // Known and served before anyone can ask for it: a clipboard manager
    // asks at once, and its request may be in the same read as the answer
    // to the roundtrip below.
    const std::uint64_t n = c->numero;
    // Kept aside because c is moved into the map before the selection request that still needs the
    // pointer.
    wl_proxy* fuente = c->fuente;
    lecturas_.nueva(n, frente, compositor_, tics_desde_el_arranque());
    copias_[fuente] = std::move(c);
    {
      std::lock_guard l(m_lecturas_);
      vigente_ = n;
    }
    wl_proxy_marshal_flags(dispositivo_, 0, nullptr, wl_proxy_get_version(dispositivo_), 0, fuente);
    // The compositor answers the selection with our own offer; until then
    // what it held before is not what it holds.
    wl_display_roundtrip(display_);
    // The roundtrip also handles cancellations, so another application that took the clipboard
    // meanwhile has already set vigente_ to 0 or left another number there.
    return vigente() == n ? n : 0;
  }

  // Empties the clipboard only while the given copy is still on it: if copy 3 was replaced by copy
  // 4 or by another application's, a request to clear 3 does nothing. A null source is what unsets
  // the selection.
  void vaciar_si_sigue(std::uint64_t numero) {
    if (!dispositivo_ || vigente() != numero) return;
    wl_proxy_marshal_flags(dispositivo_, 0, nullptr, wl_proxy_get_version(dispositivo_), 0, nullptr);
    wl_display_flush(display_);
    std::lock_guard l(m_lecturas_);
    vigente_ = 0;
  }

  std::uint64_t vigente() {
    std::lock_guard l(m_lecturas_);
    return vigente_;
  }

  Lecturas& lecturas() { return lecturas_; }

  // Returns the clipboard's text, or nothing when it is empty, marked as secret, without a known
  // text type, or not delivered in full within the time limit.
  std::optional<std::string> texto_ajeno() {
    // Our own copy is answered from here: asking the compositor would have
    // this very thread serve the read it waits for.
    if (const std::uint64_t n = vigente()) {
      for (const auto& [fuente, c] : copias_)
        if (c->numero == n) return c->oculta ? std::nullopt : std::optional<std::string>(c->texto);
      return std::nullopt;
    }
    if (!actual_ || actual_->tipos.count(PISTA_DE_SECRETO)) return std::nullopt;
    const char* tipo = nullptr;
    for (const char* t : TIPOS_DE_TEXTO)
      if (actual_->tipos.count(t)) {
        tipo = t;
        break;
      }
    if (!tipo) return std::nullopt;
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return std::nullopt;
    // The request carries its own duplicate of the write end, so ours is closed right after. Kept
    // open, it would stop the read below from ever seeing the end of the data.
    wl_proxy_marshal_flags(actual_->oferta, 0, nullptr, wl_proxy_get_version(actual_->oferta), 0, tipo, tubo[1]);
    ::close(tubo[1]);
    wl_display_flush(display_);
    std::string texto;
    // One deadline for the whole text, not for each piece: if the first pieces take 200 ms, the
    // next poll waits 300 at most. A source that trickles data cannot prolong the wait, and what
    // had arrived by then is discarded.
    const auto fin = std::chrono::steady_clock::now() + ESPERA_DE_LECTURA;
    for (;;) {
      const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      pollfd p{tubo[0], POLLIN, 0};
      if (queda.count() <= 0 || ::poll(&p, 1, static_cast<int>(queda.count())) <= 0) {
        ::close(tubo[0]);
        return std::nullopt;
      }
      char buf[4096];
      const ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      texto.append(buf, static_cast<std::size_t>(n));
    }
    ::close(tubo[0]);
    return texto;
  }

  // Sends the modifiers and the keys separately, because with this protocol the client states the
  // modifier mask itself. Keys go down in the order Ctrl, Shift, V and up in reverse, so V is
  // pressed and released while the others are held.
  Hecho pulsar_ctrl_v(bool mayusculas) {
    if (!teclado()) return Hecho(error("no se pudo crear el origen de eventos"));
    const std::uint32_t t = milisegundos();
    auto req = [&](std::uint32_t op, auto... args) {
      wl_proxy_marshal_flags(teclado_virtual_, op, nullptr, 1, 0, args...);
    };
    // With the usual indexes, Shift 0 and Control 2, the masks are 1 and 4: Ctrl+V sends 4 and
    // Ctrl+Shift+V sends 5.
    const std::uint32_t mods = ctrl_ | (mayusculas ? shift_ : 0u);
    req(2, mods, 0u, 0u, 0u);
    req(1, t, TECLA_CTRL, 1u);
    if (mayusculas) req(1, t, TECLA_SHIFT, 1u);
    req(1, t, TECLA_V, 1u);
    req(1, t + 1, TECLA_V, 0u);
    if (mayusculas) req(1, t + 1, TECLA_SHIFT, 0u);
    req(1, t + 1, TECLA_CTRL, 0u);
    // Clears the mask; without it the compositor would go on taking Ctrl as held on this keyboard.
    req(2, 0u, 0u, 0u, 0u);
    // Waits until the compositor has processed the requests, so a broken connection shows up as an
    // error here.
    if (wl_display_roundtrip(display_) < 0) return Hecho(error("no se pudo crear el evento de tecla"));
    return hecho();
  }

 private:
  // The order matters: the first roundtrip brings the globals, from which the device and the
  // keyboard are made, and the second brings the events of those new objects, such as the current
  // selection. The thread starts last, so nothing else reads the connection during the setup.
  Conexion() {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      registro::escribir("[dictado] no se pudo abrir una conexión propia con el compositor");
      return;
    }
    wl_registry* r = wl_display_get_registry(display_);
    wl_registry_add_listener(r, &OYENTE_DEL_REGISTRO, this);
    wl_display_roundtrip(display_);
    if (gestor_ && asiento_) {
      dispositivo_ = wl_proxy_marshal_flags(gestor_, 1, &nuvaro_dc_device, wl_proxy_get_version(gestor_), 0, nullptr,
                                            asiento_);
      if (dispositivo_)
        wl_proxy_add_listener(dispositivo_, reinterpret_cast<void (**)(void)>(const_cast<OyenteDelDispositivo*>(&OYENTE_DEL_DISPOSITIVO)), this);
    }
    if (gestor_de_teclados_ && asiento_) preparar_teclado();
    wl_display_roundtrip(display_);
    // The compositor reads a copy itself for an X11 window under XWayland.
    ucred par{};
    socklen_t largo = sizeof par;
    // The process at the other end of the socket is the compositor. If the query fails,
    // compositor_ stays 0.
    if (::getsockopt(wl_display_get_fd(display_), SOL_SOCKET, SO_PEERCRED, &par, &largo) == 0) compositor_ = par.pid;
    despertar_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    hilo_ = std::thread([this] { bucle(); });
    hilo_.detach();
  }

  // Creates the virtual keyboard and gives it a keymap, which must come before any key. Whatever
  // fails on the way leaves ctrl_ at 0, and teclado() then answers false.
  void preparar_teclado() {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!ctx) return;
    // The keystroke is ours alone, on a keyboard of our own: any layout
    // with Ctrl and V will do, whatever the person's keyboard is.
    xkb_rule_names nombres{nullptr, nullptr, "us", nullptr, nullptr};
    xkb_keymap* mapa = xkb_keymap_new_from_names(ctx, &nombres, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (mapa) {
      const xkb_mod_index_t i = xkb_keymap_mod_get_index(mapa, XKB_MOD_NAME_CTRL);
      const xkb_mod_index_t mayus = xkb_keymap_mod_get_index(mapa, XKB_MOD_NAME_SHIFT);
      char* texto = xkb_keymap_get_as_string(mapa, XKB_KEYMAP_FORMAT_TEXT_V1);
      // The protocol takes the keymap as a file descriptor and a size, so the text goes into an
      // anonymous file in memory.
      const int fd = texto ? ::memfd_create("nuvaro-teclado", MFD_CLOEXEC) : -1;
      // Counts the closing NUL, which is part of the XKB v1 keymap format.
      const std::size_t largo = texto ? std::strlen(texto) + 1 : 0;
      if (fd >= 0 && i != XKB_MOD_INVALID && ::write(fd, texto, largo) == static_cast<ssize_t>(largo)) {
        teclado_virtual_ =
            wl_proxy_marshal_flags(gestor_de_teclados_, 0, &nuvaro_vk, 1, 0, asiento_, nullptr);
        if (teclado_virtual_) {
          wl_proxy_marshal_flags(teclado_virtual_, 0, nullptr, 1, 0, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(largo));
          // XKB gives a modifier's index and the protocol wants a mask: index 2 becomes 1 << 2 =
          // 4.
          ctrl_ = 1u << i;
          if (mayus != XKB_MOD_INVALID) shift_ = 1u << mayus;
        }
      }
      if (fd >= 0) ::close(fd);
      std::free(texto);
      xkb_keymap_unref(mapa);
    }
    xkb_context_unref(ctx);
  }

  // Waits for two things at once: events from the compositor and tasks announced through
  // despertar_. Each successful prepare_read must end in read_events or cancel_read, which is why
  // every path out of the poll does one or the other.
  void bucle() {
    for (;;) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      pollfd p[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {despertar_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        wl_display_cancel_read(display_);
        if (errno == EINTR) continue;
        break;
      }
      // A hang-up or an error also goes to the read, which then fails and ends the loop; ignored,
      // it would make poll return at once over and over.
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (wl_display_read_events(display_) < 0) break;
      } else {
        wl_display_cancel_read(display_);
      }
      if (wl_display_dispatch_pending(display_) < 0) break;
      if (p[1].revents & POLLIN) {
        // One read resets the eventfd however many times it was written, so all the queued tasks
        // have to be taken now.
        std::uint64_t n;
        (void)!::read(despertar_, &n, sizeof n);
        std::deque<std::function<void()>> ahora;
        {
          std::lock_guard l(m_);
          // The tasks are taken out under the lock and run outside it, so callers can go on
          // queuing while a slow one runs.
          ahora.swap(tareas_);
        }
        for (auto& t : ahora) t();
      }
    }
    registro::escribir("[dictado] se cerró la conexión propia con el compositor");
  }

  // ---------------------------------------------------------------- events

  static void global(void* d, wl_registry* r, std::uint32_t nombre, const char* interfaz, std::uint32_t version) {
    auto* c = static_cast<Conexion*>(d);
    const std::string_view i = interfaz;
    if (i == "wl_seat" && !c->asiento_) {
      c->asiento_ = static_cast<wl_proxy*>(wl_registry_bind(r, nombre, &wl_seat_interface, 1));
    } else if (i == nuvaro_dc_manager.name) {
      // The version bound is the lower of what is announced and the 2 that the tables describe: an
      // announced 1 stays 1, and a 3 becomes 2.
      c->gestor_ = static_cast<wl_proxy*>(wl_registry_bind(r, nombre, &nuvaro_dc_manager, std::min(version, 2u)));
    } else if (i == nuvaro_vk_manager.name) {
      c->gestor_de_teclados_ = static_cast<wl_proxy*>(wl_registry_bind(r, nombre, &nuvaro_vk_manager, 1));
    }
  }
  static void global_quitado(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener OYENTE_DEL_REGISTRO = {global, global_quitado};

  // An offer is announced before its types and before its use is known, so it waits in ofertas_
  // until a selection event claims it.
  static void oferta_nueva(void* d, wl_proxy*, wl_proxy* oferta) {
    auto* c = static_cast<Conexion*>(d);
    auto o = std::make_unique<Oferta>();
    o->oferta = oferta;
    wl_proxy_add_listener(oferta, reinterpret_cast<void (**)(void)>(const_cast<OyenteDeOferta*>(&OYENTE_DE_OFERTA)), o.get());
    c->ofertas_[oferta] = std::move(o);
  }
  // Replaces the current offer. The old one is destroyed on both sides, and a null offer means
  // that the clipboard is now empty.
  static void seleccion(void* d, wl_proxy*, wl_proxy* oferta) {
    auto* c = static_cast<Conexion*>(d);
    if (c->actual_) {
      wl_proxy_marshal_flags(c->actual_->oferta, 1, nullptr, wl_proxy_get_version(c->actual_->oferta),
                             WL_MARSHAL_FLAG_DESTROY);
      c->actual_.reset();
    }
    if (!oferta) return;
    if (auto it = c->ofertas_.find(oferta); it != c->ofertas_.end()) {
      c->actual_ = std::move(it->second);
      c->ofertas_.erase(it);
    }
  }
  // With the device gone, portapapeles() answers false and poseer returns 0 without sending
  // anything.
  static void terminado(void* d, wl_proxy*) {
    static_cast<Conexion*>(d)->dispositivo_ = nullptr;
    registro::escribir("[dictado] el compositor dejó de dar el portapapeles");
  }
  // The primary selection is not used here: its offer is destroyed at once so that it does not
  // pile up in ofertas_.
  static void seleccion_primaria(void* d, wl_proxy*, wl_proxy* oferta) {
    auto* c = static_cast<Conexion*>(d);
    if (!oferta) return;
    if (auto it = c->ofertas_.find(oferta); it != c->ofertas_.end()) {
      wl_proxy_marshal_flags(oferta, 1, nullptr, wl_proxy_get_version(oferta), WL_MARSHAL_FLAG_DESTROY);
      c->ofertas_.erase(it);
    }
  }
  struct OyenteDelDispositivo {
    void (*data_offer)(void*, wl_proxy*, wl_proxy*);
    void (*selection)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
    void (*primary_selection)(void*, wl_proxy*, wl_proxy*);
  };
  static constexpr OyenteDelDispositivo OYENTE_DEL_DISPOSITIVO = {oferta_nueva, seleccion, terminado,
                                                                  seleccion_primaria};

  static void tipo_ofrecido(void* d, wl_proxy*, const char* tipo) { static_cast<Oferta*>(d)->tipos.insert(tipo); }
  struct OyenteDeOferta {
    void (*offer)(void*, wl_proxy*, const char*);
  };
  static constexpr OyenteDeOferta OYENTE_DE_OFERTA = {tipo_ofrecido};

  // Answers a request for one of our copies. The descriptor is closed in every case, even for an
  // unknown source, because the reader waits for that to know that the data has ended.
  static void enviar(void* d, wl_proxy* fuente, const char* tipo, std::int32_t fd) {
    auto* c = static_cast<Conexion*>(d);
    auto it = c->copias_.find(fuente);
    if (it != c->copias_.end()) {
      const Copia& k = *it->second;
      const bool pista = std::string_view(tipo) == PISTA_DE_SECRETO;
      const std::string& datos = pista ? std::string("secret") : k.texto;
      std::size_t hecho = 0;
      // A pipe may accept only part of the text: of 100000 bytes it could take 65536, and the next
      // turn goes on from there. If the reader closes its end, the write fails and the loop stops.
      while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        hecho += static_cast<std::size_t>(n);
      }
      // Who asked: the reader holds its end until ours is closed.
      if (!pista && es_texto(tipo)) c->lecturas_.anotar(k.numero, lectores_de(fd, k.frente));
    }
    ::close(fd);
  }
  // The compositor has dropped this source. If copy 2 has already replaced copy 1, the
  // cancellation of 1 finds 2 in vigente_ and leaves it alone.
  static void cancelada(void* d, wl_proxy* fuente) {
    auto* c = static_cast<Conexion*>(d);
    if (auto it = c->copias_.find(fuente); it != c->copias_.end()) {
      {
        std::lock_guard l(c->m_lecturas_);
        if (c->vigente_ == it->second->numero) c->vigente_ = 0;
      }
      c->copias_.erase(it);
    }
    wl_proxy_marshal_flags(fuente, 1, nullptr, wl_proxy_get_version(fuente), WL_MARSHAL_FLAG_DESTROY);
  }
  struct OyenteDeFuente {
    void (*send)(void*, wl_proxy*, const char*, std::int32_t);
    void (*cancelled)(void*, wl_proxy*);
  };
  static constexpr OyenteDeFuente OYENTE_DE_FUENTE = {enviar, cancelada};

  wl_display* display_ = nullptr;
  wl_proxy* asiento_ = nullptr;
  wl_proxy* gestor_ = nullptr;
  wl_proxy* dispositivo_ = nullptr;
  wl_proxy* gestor_de_teclados_ = nullptr;
  wl_proxy* teclado_virtual_ = nullptr;
  // Modifier masks, not key codes; 0 until the keymap has been sent.
  std::uint32_t ctrl_ = 0;
  std::uint32_t shift_ = 0;
  int compositor_ = 0;
  int despertar_ = -1;
  std::thread hilo_;
  // Guards tareas_ alone; vigente_ has a mutex of its own.
  std::mutex m_;
  std::deque<std::function<void()>> tareas_;
  // Thread only.
  std::map<wl_proxy*, std::unique_ptr<Copia>> copias_;
  std::map<wl_proxy*, std::unique_ptr<Oferta>> ofertas_;
  std::unique_ptr<Oferta> actual_;
  std::uint64_t ultima_ = 0;
  // Shared with the callers.
  std::mutex m_lecturas_;
  // Number of our copy now on the clipboard, 0 when it holds none of ours.
  std::uint64_t vigente_ = 0;
  Lecturas lecturas_;
};

// The display is checked first, so a session outside Wayland never opens the connection. A failed
// connection also gives null, which leaves callers a single case to handle.
Conexion* conexion() {
  if (!en_wayland()) return nullptr;
  Conexion& c = Conexion::una();
  return c.lista() ? &c : nullptr;
}

}  // namespace

bool en_wayland() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_WAYLAND_DISPLAY(d);
}

bool hay_portapapeles() {
  auto* c = conexion();
  return c && c->portapapeles();
}

bool hay_teclado() {
#ifdef NUVARO_TEST_HOOKS
  // A test stands for a compositor that offers apps no keyboard of their
  // own (KWin, Mutter): the keystroke then takes the desktop's portal.
  if (const char* sin = std::getenv("NUVARO_PRUEBA_SIN_TECLADO_DEL_COMPOSITOR"); sin && *sin) return false;
#endif
  auto* c = conexion();
  return c && c->teclado();
}

std::uint64_t poseer(const std::string& texto, bool oculta, int frente) {
  auto* c = conexion();
  if (!c) return 0;
  // The text is captured by value: the caller may give up waiting and destroy its own before the
  // task runs.
  return c->en_el_hilo<std::uint64_t>([c, texto, oculta, frente] { return c->poseer(texto, oculta, frente); })
      .value_or(0);
}

std::uint64_t vigente() {
  auto* c = conexion();
  return c ? c->vigente() : 0;
}

void vaciar_si_sigue(std::uint64_t numero) {
  if (auto* c = conexion()) (void)c->en_el_hilo<bool>([c, numero] {
      c->vaciar_si_sigue(numero);
      return true;
    });
}

Lecturas& lecturas() {
  // Callers get a valid reference even without a connection.
  static Lecturas sin_conexion;
  auto* c = conexion();
  return c ? c->lecturas() : sin_conexion;
}

std::optional<std::string> texto_ajeno() {
  auto* c = conexion();
  if (!c) return std::nullopt;
  return c->en_el_hilo<std::optional<std::string>>([c] { return c->texto_ajeno(); }).value_or(std::nullopt);
}

Hecho pulsar_ctrl_v(bool mayusculas) {
  auto* c = conexion();
  if (!c) return error("no se pudo crear el origen de eventos");
  // An empty answer means that the wait ran out, which is reported as a key event error, unlike
  // the missing connection above.
  if (auto r = c->en_el_hilo<Hecho>([c, mayusculas] { return c->pulsar_ctrl_v(mayusculas); })) return *r;
  return error("no se pudo crear el evento de tecla");
}

}  // namespace plataforma::wayland

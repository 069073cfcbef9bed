/*
 * Talks to the desktop portal over a private session bus connection, to bind a global shortcut and
 * to press Ctrl+V through a remote keyboard session. Plain calls go through llamar; those the
 * desktop answers later, perhaps after a dialog, go through pedir, which waits for the Response
 * signal. A background thread receives shortcut and session-closed signals and finds their
 * callbacks in maps keyed by session path, under the Portal mutex. atar settles the app's identity
 * before it opens its session. The keyboard session is kept between presses under a mutex of its
 * own.
 */
#include "plataforma/portal.hpp"

#include <gio/gio.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/registro.hpp"
#include "dictado/atajo.hpp"

namespace plataforma::portal {

namespace {

constexpr const char* DESTINO = "org.freedesktop.portal.Desktop";
constexpr const char* RUTA = "/org/freedesktop/portal/desktop";
constexpr const char* ATAJOS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REMOTO = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* SESION = "org.freedesktop.portal.Session";
// The keyboard's bit in the portal's device masks, used both to ask for it and to test what was
// granted.
constexpr unsigned TECLADO = 1;
constexpr int LLAMADA_MS = 10000;
// A question the desktop may put to the person (a dialog) gets their time.
constexpr auto ESPERA_DE_RESPUESTA = std::chrono::seconds(90);

// The connection of our own (a host registry takes the id of one
// connection, before its first portal call) and a thread whose loop hears
// the signals that come at any time: the shortcuts pressed and released, the
// sessions the desktop closed.
struct Portal {
  // Set before the signal thread starts and not changed afterwards, so it is read without the
  // mutex; the two maps below need the lock.
  GDBusConnection* bus = nullptr;
  GMainContext* ctx = nullptr;
  std::mutex m;
  std::map<std::string, std::function<void(const std::string& id, bool pulsado)>> atajos;
  std::map<std::string, std::function<void()>> al_cerrar;
};

// Runs on the signal thread. The callback is copied under the lock and called after releasing it,
// so it may drop its Atado, whose destructor takes the same mutex, without deadlocking. The
// session and id strings are borrowed from the signal's parameters and last only as long as this
// call.
void al_atajo(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* senal, GVariant* p, gpointer d) {
  auto* portal = static_cast<Portal*>(d);
  const gchar* sesion = nullptr;
  const gchar* id = nullptr;
  g_variant_get(p, "(&o&sta{sv})", &sesion, &id, nullptr, nullptr);
  std::function<void(const std::string&, bool)> fn;
  {
    std::lock_guard l(portal->m);
    auto it = portal->atajos.find(sesion);
    if (it != portal->atajos.end()) fn = it->second;
  }
  if (fn) fn(id, std::string_view(senal) == "Activated");
}

// The Closed subscription has no path filter, so the object path says which session ended.
// Sessions without an entry in al_cerrar, such as those for shortcuts, are ignored here.
void al_cerrarse(GDBusConnection*, const gchar*, const gchar* ruta, const gchar*, const gchar*, GVariant*, gpointer d) {
  auto* portal = static_cast<Portal*>(d);
  std::function<void()> fn;
  {
    std::lock_guard l(portal->m);
    auto it = portal->al_cerrar.find(ruta);
    if (it != portal->al_cerrar.end()) fn = it->second;
  }
  if (fn) fn();
}

// Built once, on first use, and kept for the life of the process along with its detached thread. A
// failure is kept too: later calls get the same null without trying again, so callers must check
// for it.
Portal* conexion() {
  static Portal* portal = [] () -> Portal* {
    GError* e = nullptr;
    gchar* direccion = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!direccion) {
      if (e) g_error_free(e);
      return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        direccion,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    g_free(direccion);
    if (!bus) {
      registro::escribir(std::string("[portal] no se pudo abrir el bus de sesión: ") + (e ? e->message : "?"));
      if (e) g_error_free(e);
      return nullptr;
    }
    auto* p = new Portal;
    p->bus = bus;
    p->ctx = g_main_context_new();
    std::promise<void> listo;
    auto fut = listo.get_future();
    std::thread([p, listo = std::move(listo)]() mutable {
      // GDBus delivers signals to the context that was the thread's default when subscribing, so
      // this must come before the subscriptions or the loop below would not hear them.
      g_main_context_push_thread_default(p->ctx);
      for (const char* senal : {"Activated", "Deactivated"})
        g_dbus_connection_signal_subscribe(p->bus, DESTINO, ATAJOS, senal, RUTA, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           al_atajo, p, nullptr);
      g_dbus_connection_signal_subscribe(p->bus, DESTINO, SESION, "Closed", nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, al_cerrarse, p, nullptr);
      // Releases conexion only once the subscriptions are made, so no session can be opened before
      // somebody is listening for its signals.
      listo.set_value();
      GMainLoop* bucle = g_main_loop_new(p->ctx, FALSE);
      g_main_loop_run(bucle);
    }).detach();
    fut.wait();
    return p;
  }();
  return portal;
}

// Takes ownership of the error and frees it; the caller must not touch it afterwards. A null error
// gives a generic text.
std::string mensaje(GError* e) {
  std::string m = e ? e->message : "sin respuesta";
  if (e) g_error_free(e);
  return m;
}

// A call answered at once (or an error).
Resultado<GVariant*> llamar(const char* destino, const char* ruta, const char* interfaz, const char* metodo,
                            GVariant* parametros, const GVariantType* respuesta,
                            GDBusCallFlags banderas = G_DBUS_CALL_FLAGS_NONE) {
  // Blocks the calling thread for up to LLAMADA_MS. On success the caller owns the returned
  // variant and must unref it. The parameters are consumed either way: the D-Bus call sinks a
  // floating variant, and when there is no bus they are sunk and released here so that they do not
  // leak.
  Portal* p = conexion();
  if (!p) {
    if (parametros) g_variant_unref(g_variant_ref_sink(parametros));
    return error("no hay bus de sesión");
  }
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(p->bus, destino, ruta, interfaz, metodo, parametros, respuesta, banderas,
                                            LLAMADA_MS, nullptr, &e);
  if (!r) return error(mensaje(e));
  return r;
}

std::atomic<unsigned> fichas{0};
// The process id and an atomic counter keep tokens distinct across threads: in process 4321 the
// first two end in 4321_1 and 4321_2.
std::string nueva_ficha() { return "nuvaro" + std::to_string(::getpid()) + "_" + std::to_string(++fichas); }

// The path of the Request object the portal answers `ficha` on.
std::string ruta_de_peticion(const std::string& ficha) {
  // The portal derives the request path from the caller's unique name, without its colon and with
  // dots as underscores: ":1.42" becomes "1_42", giving .../request/1_42/<ficha>. The connection
  // is dereferenced unchecked, so callers must already know it exists.
  std::string yo = g_dbus_connection_get_unique_name(conexion()->bus) + 1;
  for (char& c : yo)
    if (c == '.') c = '_';
  return std::string(RUTA) + "/request/" + yo + "/" + ficha;
}

// What the Response signal brought. It owns the results variant; the code stays at 2, the portal's
// value for a request that ended some other way, until an answer arrives.
struct Contestada {
  bool llego = false;
  guint32 codigo = 2;
  GVariant* resultados = nullptr;
  ~Contestada() {
    if (resultados) g_variant_unref(resultados);
  }
};

// A portal method that answers through a Request's Response signal: waits
// for it (on GTK's thread with GTK's loop running, elsewhere on a loop of
// the calling thread's own). Answers the response code and results.
Resultado<std::pair<guint32, GVariant*>> pedir(const char* interfaz, const char* metodo, GVariant* parametros,
                                                const std::string& ficha) {
  Portal* p = conexion();
  if (!p) {
    g_variant_unref(g_variant_ref_sink(parametros));
    return error("no hay bus de sesión");
  }
  GMainContext* ctx = g_main_context_default();
  // If this thread owns the default context, the wait iterates it and the windows stay alive.
  // Otherwise a private context becomes the thread's default, so that the signal is delivered here
  // and not to a loop run by another thread.
  const bool propio = !g_main_context_is_owner(ctx);
  if (propio) {
    ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
  }
  // Two owners: this function through c, and the subscription through the heap-allocated pointer,
  // which its destroy notify deletes. The state therefore outlives whichever of them finishes
  // first.
  auto* estado = new std::shared_ptr<Contestada>(std::make_shared<Contestada>());
  std::shared_ptr<Contestada> c = *estado;
  const std::string ruta = ruta_de_peticion(ficha);
  // Subscribes before making the call, because the portal may send the Response before the
  // method's own reply has been handled; subscribing afterwards could miss it and wait out the
  // whole limit.
  const guint sub = g_dbus_connection_signal_subscribe(
      p->bus, DESTINO, "org.freedesktop.portal.Request", "Response", ruta.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* v, gpointer d) {
        auto& c = **static_cast<std::shared_ptr<Contestada>*>(d);
        if (c.llego) return;
        c.llego = true;
        g_variant_get(v, "(u@a{sv})", &c.codigo, &c.resultados);
      },
      estado, [](gpointer d) { delete static_cast<std::shared_ptr<Contestada>*>(d); });
  auto r = llamar(DESTINO, RUTA, interfaz, metodo, parametros, G_VARIANT_TYPE("(o)"));
  if (r) {
    // The reply holds only the request's path, which is already known from the token.
    g_variant_unref(r.valor());
    const auto hasta = std::chrono::steady_clock::now() + ESPERA_DE_RESPUESTA;
    // A timeout source wakes the loop now and then to look at the clock.
    GSource* reloj = g_timeout_source_new(250);
    // The callback does nothing but keep the source alive. Without it a blocking iteration with no
    // other events would sleep past the deadline; with it the wait ends about a quarter of a
    // second late at most.
    g_source_set_callback(reloj, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(reloj, ctx);
    while (!c->llego && std::chrono::steady_clock::now() < hasta) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(reloj);
    g_source_unref(reloj);
  }
  // Unsubscribing schedules the destroy notify on the context that subscribed. That is why a
  // private context is drained below before its last reference goes: otherwise the heap pointer
  // would not be freed.
  g_dbus_connection_signal_unsubscribe(p->bus, sub);
  if (propio) {
    g_main_context_pop_thread_default(ctx);
    while (g_main_context_pending(ctx)) g_main_context_iteration(ctx, FALSE);
    g_main_context_unref(ctx);
  }
  if (!r) return error(r.error());
  if (!c->llego) return error("el escritorio no contestó");
  // Takes a reference of its own, since Contestada drops its reference when it dies. The caller
  // must unref the second member of the pair, whatever the response code.
  GVariant* resultados = c->resultados ? g_variant_ref(c->resultados)
                                       : g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  return std::make_pair(c->codigo, resultados);
}

// The token must be the same one given to pedir, which listens on the path built from it. Returns
// a floating variant, and the builder takes over the floating values in `mas`.
GVariant* opciones(const std::string& ficha, std::initializer_list<std::pair<const char*, GVariant*>> mas = {}) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(ficha.c_str()));
  for (auto& [k, v] : mas) g_variant_builder_add(&b, "{sv}", k, v);
  return g_variant_builder_end(&b);
}

// A new portal session of `interfaz`: its object path.
Resultado<std::string> crear_sesion(const char* interfaz) {
  const std::string ficha = nueva_ficha();
  auto r = pedir(interfaz, "CreateSession",
                 g_variant_new("(@a{sv})", opciones(ficha, {{"session_handle_token", g_variant_new_string(ficha.c_str())}})),
                 ficha);
  if (!r) return error(r.error());
  auto [codigo, res] = r.valor();
  const gchar* ruta = nullptr;
  std::string sesion;
  // The handle is borrowed from the results, so it is copied into a string before they are
  // released.
  if (codigo == 0 && g_variant_lookup(res, "session_handle", "&s", &ruta)) sesion = ruta;
  g_variant_unref(res);
  // In a portal response 0 is success and 1 means that the person cancelled, which gets its own
  // message. A success without a handle also counts as a failure.
  if (sesion.empty()) return error(codigo == 1 ? "el escritorio no lo permitió" : "el escritorio no abrió la sesión");
  return sesion;
}

// Sends Close without waiting for the reply or looking at its result, so it is cheap on error
// paths and in destructors. An empty path is ignored.
void cerrar_sesion(const std::string& sesion) {
  Portal* p = conexion();
  if (!p || sesion.empty()) return;
  g_dbus_connection_call(p->bus, DESTINO, sesion.c_str(), SESION, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         LLAMADA_MS, nullptr, nullptr, nullptr);
}

// Answers 0 both when the call fails and when the property is not an unsigned 32-bit number, so
// callers can treat 0 as "this portal is not available".
unsigned propiedad_u(const char* interfaz, const char* nombre) {
  auto r = llamar(DESTINO, RUTA, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interfaz, nombre),
                  G_VARIANT_TYPE("(v)"));
  if (!r) return 0;
  GVariant* v = nullptr;
  g_variant_get(r.valor(), "(v)", &v);
  const unsigned n = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
  g_variant_unref(v);
  g_variant_unref(r.valor());
  return n;
}

std::optional<std::string> unidad_propia() {
  std::ifstream f("/proc/self/cgroup");
  std::stringstream s;
  s << f.rdbuf();
  return unidad_de_cgroup(s.str());
}

// Asks the user session manager to put this process in a scope named after
// the app's id, and waits until the process's cgroup says it is there.
bool entrar_en_un_ambito() {
  // Asks first whether systemd is on the session bus, so that on a desktop without it the function
  // gives up quietly and the registry is tried next.
  auto dueno = llamar("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", "org.freedesktop.systemd1"), G_VARIANT_TYPE("(b)"));
  if (!dueno) return false;
  gboolean hay = FALSE;
  g_variant_get(dueno.valor(), "(b)", &hay);
  g_variant_unref(dueno.valor());
  if (!hay) return false;
  // Shaped so that es_ambito_de_la_app recognises it: app-<id>-4321.scope for process 4321.
  const std::string nombre = std::string("app-") + ID_DE_LA_APP + "-" + std::to_string(::getpid()) + ".scope";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a(sv)"));
  const guint32 pid = static_cast<guint32>(::getpid());
  g_variant_builder_add(&props, "(sv)", "PIDs",
                        g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, &pid, 1, sizeof pid));
  // Lets systemd unload the scope even if it ends as failed, so that no dead unit remains under
  // that name.
  g_variant_builder_add(&props, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
  auto r = llamar("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                  "StartTransientUnit",
                  g_variant_new("(ssa(sv)a(sa(sv)))", nombre.c_str(), "fail", &props, nullptr),
                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START);
  if (!r) {
    registro::escribir("[portal] el gestor de la sesión no abrió el ámbito de la app: " + r.error());
    return false;
  }
  g_variant_unref(r.valor());
  // The reply only says that the job was queued; the move happens later. The cgroup is looked at
  // every 20 ms for up to three seconds, because the portal can derive the app's id from it only
  // once the process is inside.
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < hasta) {
    if (auto u = unidad_propia(); u && es_ambito_de_la_app(*u)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool registrarse() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto r = llamar(DESTINO, RUTA, "org.freedesktop.host.portal.Registry", "Register",
                  g_variant_new("(sa{sv})", ID_DE_LA_APP, &b), nullptr);
  if (!r) return false;
  g_variant_unref(r.valor());
  return true;
}

}  // namespace

std::optional<std::string> unidad_de_cgroup(const std::string& contenido) {
  // The unified hierarchy's line ("0::/…"); without one, systemd's own.
  std::optional<std::string> ruta;
  // A "0::" line replaces whatever was found before, while the systemd line counts only if nothing
  // was found yet, so the order of the lines does not matter. The 14 is the length of
  // ":name=systemd:".
  std::istringstream s(contenido);
  for (std::string l; std::getline(s, l);) {
    if (l.rfind("0::", 0) == 0) ruta = l.substr(3);
    else if (!ruta && l.find(":name=systemd:") != std::string::npos) ruta = l.substr(l.find(":name=systemd:") + 14);
  }
  // From "/user.slice/app.slice/app-x-12.scope" the answer is "app-x-12.scope". The root "/" and
  // other paths ending in a slash name no unit.
  if (!ruta || ruta->empty() || ruta->back() == '/') return std::nullopt;
  return ruta->substr(ruta->rfind('/') + 1);
}

// True only when the id inside the unit's name is exactly ours: a process started from a terminal
// may sit in the terminal's scope, which would identify it as the wrong app. With id
// org.ejemplo.App, both app-org.ejemplo.App-12.scope and app-gnome-org.ejemplo.App-12.scope match.
bool es_ambito_de_la_app(const std::string& unidad) {
  // app[-<launcher>]-<id>-<random>.scope, or app[-<launcher>]-<id>[@<random>].service.
  static const std::regex ambito(R"(^app-(?:[[:alnum:]]+-)?(.+?)(?:-[[:alnum:]]*)\.(?:scope|slice)$)");
  static const std::regex servicio(R"(^app-(?:[[:alnum:]]+-)?(.+?)(?:@[[:alnum:]]*)?(?:-autostart)?\.service$)");
  std::smatch m;
  if (!std::regex_match(unidad, m, ambito) && !std::regex_match(unidad, m, servicio)) return false;
  return m[1].str() == ID_DE_LA_APP;
}

// Tries the ways of being identified in order: a scope the launcher already gave, a scope of our
// own, then the portal's registry. It runs once and the outcome holds for the whole process,
// including `ninguna`.
Identidad darse_a_conocer() {
  static const Identidad id = [] {
    if (auto u = unidad_propia(); u && es_ambito_de_la_app(*u)) return Identidad::ambito;
    if (entrar_en_un_ambito()) return Identidad::ambito;
    if (registrarse()) return Identidad::registro;
    registro::escribir("[portal] el escritorio no sabe el id de la app: sin ámbito de la sesión ni registro del portal");
    return Identidad::ninguna;
  }();
  return id;
}

// Asked once per process; 0 means there is no such portal, and that answer is kept as well.
unsigned version_de_atajos() {
  static const unsigned v = propiedad_u(ATAJOS, "version");
  return v;
}

unsigned version_de_teclado_remoto() {
  static const unsigned v = [] {
    const unsigned version = propiedad_u(REMOTO, "version");
    // The version counts only if the keyboard is on offer: a device mask of 3 has bit 1 and gives
    // the version, while a mask of 2 gives 0.
    return version && (propiedad_u(REMOTO, "AvailableDeviceTypes") & TECLADO) ? version : 0u;
  }();
  return v;
}

// Turns a browser key code and modifier bits into the trigger text the shortcuts portal expects:
// "KeyD" with Ctrl and Shift becomes "CTRL+SHIFT+d". A key with no known name gives nullopt.
std::optional<std::string> disparador(const std::string& codigo, unsigned mods) {
  static const std::map<std::string, const char*> otras = {
      {"Space", "space"}, {"Enter", "Return"}, {"Tab", "Tab"}, {"Backspace", "BackSpace"}, {"Escape", "Escape"},
      {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"}, {"End", "End"}, {"PageUp", "Prior"},
      {"PageDown", "Next"}, {"ArrowUp", "Up"}, {"ArrowDown", "Down"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"},
      {"Backquote", "grave"}, {"Minus", "minus"}, {"Equal", "equal"}, {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"}, {"Comma", "comma"}, {"Period", "period"}, {"Slash", "slash"},
      {"PrintScreen", "Print"}, {"Pause", "Pause"}, {"ScrollLock", "Scroll_Lock"}, {"CapsLock", "Caps_Lock"},
      {"IntlBackslash", "less"},
  };
  std::string tecla;
  if (codigo.size() == 4 && codigo.rfind("Key", 0) == 0 && codigo[3] >= 'A' && codigo[3] <= 'Z')
    tecla = std::string(1, static_cast<char>(codigo[3] - 'A' + 'a'));
  else if (codigo.size() == 6 && codigo.rfind("Digit", 0) == 0 && codigo[5] >= '0' && codigo[5] <= '9')
    tecla = codigo.substr(5);
  else if (codigo.size() >= 2 && codigo[0] == 'F' && codigo.find_first_not_of("0123456789", 1) == std::string::npos)
    tecla = codigo;
  else if (auto it = otras.find(codigo); it != otras.end())
    tecla = it->second;
  // The branches above check only the shape of the code, so "F99" gets through them; xkbcommon
  // knows no such key and it is rejected here.
  if (tecla.empty() || xkb_keysym_from_name(tecla.c_str(), XKB_KEYSYM_NO_FLAGS) == XKB_KEY_NoSymbol)
    return std::nullopt;
  std::string s;
  if (mods & dictation::CTRL) s += "CTRL+";
  if (mods & dictation::ALT) s += "ALT+";
  if (mods & dictation::SHIFT) s += "SHIFT+";
  if (mods & dictation::SUPER) s += "LOGO+";
  return s + tecla;
}

namespace {

// Ownership of one bound shortcut: while it lives the session stays open and its callback
// registered. The destructor removes the callback before closing the session, so signals that
// arrive later find no entry.
class AtadoReal : public Atado {
 public:
  explicit AtadoReal(std::string sesion) : sesion_(std::move(sesion)) {}
  ~AtadoReal() override {
    if (Portal* p = conexion()) {
      std::lock_guard l(p->m);
      p->atajos.erase(sesion_);
    }
    cerrar_sesion(sesion_);
  }

 private:
  std::string sesion_;
};

}  // namespace

// Binds one shortcut in a session of its own. It can block while the desktop asks the person.
// `al_cambiar` is later called on the signal thread, with true on press and false on release, so
// it must be fit to run there.
Resultado<std::shared_ptr<Atado>> atar(const std::string& id, const std::string& descripcion,
                                       const std::string& preferido, std::function<void(bool)> al_cambiar) {
  if (!version_de_atajos()) return error("el escritorio no tiene el portal de atajos globales");
  if (darse_a_conocer() == Identidad::ninguna)
    return error("el escritorio no sabe qué app es Nuvaro (no la abrió su menú de aplicaciones)");
  auto sesion = crear_sesion(ATAJOS);
  if (!sesion) return error("el escritorio no abrió la sesión de atajos: " + sesion.error());
  Portal* p = conexion();
  // From here on ownership covers the error paths: each early return destroys this object, which
  // unregisters the callback and closes the session.
  auto atado = std::make_shared<AtadoReal>(sesion.valor());
  {
    std::lock_guard l(p->m);
    // Registered before BindShortcuts, so that a press right after the desktop accepts is not
    // lost.
    p->atajos[sesion.valor()] = [id, al_cambiar = std::move(al_cambiar)](const std::string& cual, bool pulsado) {
      if (cual == id) al_cambiar(pulsado);
    };
  }
  GVariantBuilder lista;
  g_variant_builder_init(&lista, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantBuilder datos;
  g_variant_builder_init(&datos, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&datos, "{sv}", "description", g_variant_new_string(descripcion.c_str()));
  // Only a suggestion to the desktop; when empty the key is left out and the choice is the
  // desktop's.
  if (!preferido.empty()) g_variant_builder_add(&datos, "{sv}", "preferred_trigger", g_variant_new_string(preferido.c_str()));
  g_variant_builder_add(&lista, "(s@a{sv})", id.c_str(), g_variant_builder_end(&datos));
  const std::string ficha = nueva_ficha();
  auto r = pedir(ATAJOS, "BindShortcuts",
                 g_variant_new("(o@a(sa{sv})s@a{sv})", sesion.valor().c_str(), g_variant_builder_end(&lista), "",
                               opciones(ficha)),
                 ficha);
  if (!r) return error("el escritorio no registró el atajo: " + r.error());
  auto [codigo, res] = r.valor();
  std::optional<std::string> como;
  GVariant* dados = g_variant_lookup_value(res, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (dados) {
    GVariantIter it;
    g_variant_iter_init(&it, dados);
    const gchar* cual = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&it, "(&s@a{sv})", &cual, &props)) {
      if (id == cual) {
        const gchar* t = nullptr;
        // An empty text means bound but without a description, whereas `como` stays unset when our
        // id is not in the list. The difference decides below between success and failure.
        como = g_variant_lookup(props, "trigger_description", "&s", &t) ? t : "";
      }
      g_variant_unref(props);
    }
    g_variant_unref(dados);
  }
  g_variant_unref(res);
  if (codigo == 1) return error("no se aceptó en el diálogo del escritorio");
  if (codigo != 0 || !como) return error("el escritorio no registró el atajo");
  atado->disparador = *como;
  return std::shared_ptr<Atado>(atado);
}

namespace {

// The keyboard session, kept while the desktop keeps it.
std::mutex m_remoto;
// Path of the open keyboard session, empty when there is none; read and written under m_remoto.
std::string sesion_remota;
// Atomic so that it can be read without m_remoto, which a press may hold for as long as a dialog
// is open. It is set by the first session that starts and stays set when that session closes.
std::atomic<bool> concedido{false};
std::string rechazo;  // under m_remoto

// Must be called with m_remoto held. Goes through CreateSession, SelectDevices and Start, each
// needing the one before; a failure after the first closes the session, so sesion_remota is only
// ever given one that has the keyboard.
Hecho empezar_sesion_remota(const Ficha& ficha) {
  auto sesion = crear_sesion(REMOTO);
  if (!sesion) return error(sesion.error());
  // Older portals (version 1) neither keep the answer nor take a token.
  const bool recuerda = version_de_teclado_remoto() >= 2;
  std::optional<std::string> token = recuerda && ficha.leer ? ficha.leer() : std::nullopt;
  std::string f = nueva_ficha();
  // Mode 2 asks the desktop to remember the permission until it is revoked; with a saved token it
  // can restore it without asking again.
  GVariant* opts = !recuerda ? opciones(f, {{"types", g_variant_new_uint32(TECLADO)}})
                   : token   ? opciones(f, {{"types", g_variant_new_uint32(TECLADO)},
                                            {"persist_mode", g_variant_new_uint32(2)},
                                            {"restore_token", g_variant_new_string(token->c_str())}})
                             : opciones(f, {{"types", g_variant_new_uint32(TECLADO)},
                                            {"persist_mode", g_variant_new_uint32(2)}});
  auto r = pedir(REMOTO, "SelectDevices", g_variant_new("(o@a{sv})", sesion.valor().c_str(), opts), f);
  if (!r) {
    cerrar_sesion(sesion.valor());
    return error(r.error());
  }
  const guint32 elegido = r.valor().first;
  g_variant_unref(r.valor().second);
  if (elegido != 0) {
    cerrar_sesion(sesion.valor());
    return error("el escritorio no dejó elegir el teclado");
  }
  // A fresh token, because each request is answered on a path of its own.
  f = nueva_ficha();
  auto s = pedir(REMOTO, "Start", g_variant_new("(os@a{sv})", sesion.valor().c_str(), "", opciones(f)), f);
  if (!s) {
    cerrar_sesion(sesion.valor());
    return error(s.error());
  }
  auto [codigo, res] = s.valor();
  guint32 dispositivos = 0;
  (void)g_variant_lookup(res, "devices", "u", &dispositivos);
  const gchar* nuevo = nullptr;
  // A restore token is good for one use, so the new one from each Start replaces the one saved. It
  // is borrowed from the results and must be handed over before they are released.
  if (recuerda && ficha.guardar && g_variant_lookup(res, "restore_token", "&s", &nuevo) && nuevo && *nuevo)
    ficha.guardar(nuevo);
  g_variant_unref(res);
  // A successful answer is not enough: the person may have granted no keyboard, and `dispositivos`
  // stays 0 when the field is missing.
  if (codigo != 0 || !(dispositivos & TECLADO)) {
    cerrar_sesion(sesion.valor());
    return error(codigo == 1 ? "no se permitió en el diálogo del escritorio" : "el escritorio no dio el teclado");
  }
  sesion_remota = sesion.valor();
  if (Portal* p = conexion()) {
    std::lock_guard l(p->m);
    p->al_cerrar[sesion_remota] = [cual = sesion_remota] {
      // Cleared from a separate thread because m_remoto may be held for a long time by a press,
      // and waiting for it on the signal thread would hold up the shortcuts. Comparing the path
      // keeps a late notice about an old session from wiping a newer one.
      std::thread([cual] {
        std::lock_guard l(m_remoto);
        if (sesion_remota == cual) sesion_remota.clear();
      }).detach();
    };
  }
  concedido = true;
  return hecho();
}

Hecho teclas(const std::string& sesion, bool mayusculas) {
  // Ctrl (and Shift) down, v down, v up, Shift and Ctrl up.
  std::vector<std::pair<int, guint32>> pasos = {{XKB_KEY_Control_L, 1}, {XKB_KEY_v, 1}, {XKB_KEY_v, 0}, {XKB_KEY_Control_L, 0}};
  if (mayusculas) {
    pasos.insert(pasos.begin() + 1, {XKB_KEY_Shift_L, 1});
    // After the first insertion the last step is still Ctrl up, so this puts Shift up just before
    // it: six steps instead of four, released in the reverse order of pressing.
    pasos.insert(pasos.end() - 1, {XKB_KEY_Shift_L, 0});
  }
  for (auto [tecla, estado] : pasos) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    auto r = llamar(DESTINO, RUTA, REMOTO, "NotifyKeyboardKeysym",
                    g_variant_new("(oa{sv}iu)", sesion.c_str(), &b, tecla, estado), nullptr);
    if (!r) return error(r.error());
    g_variant_unref(r.valor());
  }
  return hecho();
}

}  // namespace

Hecho pulsar_ctrl_v(const Ficha& ficha, bool mayusculas) {
  if (!version_de_teclado_remoto()) return error("el escritorio no tiene el portal de escritorio remoto");
  // Held through the whole press, so that two pastes cannot mix their keys or open two sessions at
  // once.
  std::lock_guard l(m_remoto);
  // A session the desktop ended meanwhile fails its keys: one more try with
  // a new one.
  for (int intento = 0; intento < 2; ++intento) {
    if (sesion_remota.empty()) {
      // A refused start returns at once instead of using the second attempt, so the person is not
      // asked twice for one paste. The reason is kept for rechazo_del_teclado_remoto.
      if (auto r = empezar_sesion_remota(ficha); !r) {
        rechazo = r.error();
        return error("el escritorio no dejó a Nuvaro pulsar Ctrl+V (" + r.error() + ")");
      }
      rechazo.clear();
    }
    if (auto r = teclas(sesion_remota, mayusculas); r) return hecho();
    else registro::escribir("[portal] la sesión del teclado ya no sirve: " + r.error());
    // Forgetting the session makes the next turn of the loop open a new one; after a second
    // failure the next paste starts afresh.
    cerrar_sesion(sesion_remota);
    sesion_remota.clear();
  }
  return error("el escritorio no dejó a Nuvaro pulsar Ctrl+V");
}

bool teclado_remoto_concedido() { return concedido.load(); }

// The reason the last attempt to open a session failed, empty if it succeeded or none was made. It
// takes m_remoto, so it waits for any press in progress.
std::string rechazo_del_teclado_remoto() {
  std::lock_guard l(m_remoto);
  return rechazo;
}

}  // namespace plataforma::portal

// Dictation asked for from the command line: `mirtavolens --dictar`, and the
// pair `--dictar-pulsar` / `--dictar-soltar` for the held key. A Wayland
// session lets no application grab a shortcut or hear a held key in other
// windows unless the desktop's portal does it for it, and several desktops
// have none (older GNOME, sway and the other wlroots compositors). What every
// desktop has is its own key bindings that run a command, with a release
// binding on some (sway's `bindsym --release`): a command that reaches the
// running app and does what the shortcut or the held key would.
//
// The command line is a second start of the app: GApplication finds the
// running one on the session bus and the action is forwarded to it there;
// the second process ends without opening anything (never the library).
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "dictado/hud.hpp"
#include "dictado/overlay.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/portal.hpp"

namespace plataforma {

namespace {

constexpr const char* NO_ESTA_ABIERTO = "Nuvaro no está abierto";
constexpr const char* NO_ESTA_ABIERTO_CUERPO = "Ábrelo y vuelve a pulsar la tecla del dictado.";

struct Orden {
  const char* opcion;
  const char* accion;
};
constexpr Orden ORDENES[] = {
    {"--dictar", "dictar"},
    {"--dictar-pulsar", "dictar-pulsar"},
    {"--dictar-soltar", "dictar-soltar"},
};

std::int64_t arranque_ns() {
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When this process started, on the boot clock: the kernel's own record of
// the moment the desktop forked the command (field 22 of /proc/self/stat, in
// clock ticks), before the app's libraries were loaded, which takes a
// varying while; the clock now when it cannot be read.
std::uint64_t instante_de_esta_orden() {
  std::ifstream f("/proc/self/stat");
  std::string linea;
  std::getline(f, linea);
  const auto cierre = linea.rfind(')');
  const long tics = ::sysconf(_SC_CLK_TCK);
  if (cierre != std::string::npos && tics > 0) {
    std::istringstream campos(linea.substr(cierre + 1));
    std::string c;
    // Fields 3 (the state) to 22 (the start time).
    for (int i = 3; i <= 22 && campos >> c; ++i)
      if (i == 22) return static_cast<std::uint64_t>(std::strtoull(c.c_str(), nullptr, 10) * (1000000000ull / static_cast<unsigned long>(tics)));
  }
  return static_cast<std::uint64_t>(arranque_ns());
}

// A command's start on the boot clock, as an instant of the app's
// monotonic clock (the one the held key's machine runs on); now when it
// says none or a time still to come.
double en_el_reloj_de_la_app(GVariant* v) {
  const double ahora = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) return ahora;
  const auto desde = static_cast<double>(arranque_ns() - static_cast<std::int64_t>(g_variant_get_uint64(v))) / 1e9;
  return desde > 0 ? ahora - desde : ahora;
}

void al_pedir(GSimpleAction* a, GVariant* parametro, gpointer dato) {
  auto& estados = *static_cast<Estados*>(dato);
  const std::string_view nombre = g_action_get_name(G_ACTION(a));
  Hecho r = nombre == "dictar" ? dictado::dictar_por_orden(estados)
                               : hud::tecla_por_orden(estados, nombre == "dictar-pulsar", en_el_reloj_de_la_app(parametro));
  if (!r) registro::escribir("[dictado] " + fallos::humanizar(r.error()));
}

// Bound to a key, the command has no terminal: with the app closed the
// person hears of it from the desktop's notifications. The held key's
// repeats (one process each) replace the same notification instead of
// piling up: its id is kept in the session's runtime folder.
void avisar_que_no_esta_abierto(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return;
  gchar* archivo = g_build_filename(g_get_user_runtime_dir(), "nuvaro-aviso-del-dictado", nullptr);
  guint32 anterior = 0;
  {
    std::ifstream f(archivo);
    f >> anterior;
  }
  GVariantBuilder pistas;
  g_variant_builder_init(&pistas, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&pistas, "{sv}", "desktop-entry", g_variant_new_string(portal::ID_DE_LA_APP));
  const char* acciones[] = {nullptr};
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susss^asa{sv}i)", "Nuvaro", anterior, portal::ID_DE_LA_APP, NO_ESTA_ABIERTO,
                    NO_ESTA_ABIERTO_CUERPO, acciones, &pistas, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (r) {
    guint32 id = 0;
    g_variant_get(r, "(u)", &id);
    g_variant_unref(r);
    std::ofstream(archivo) << id;
  }
  g_free(archivo);
}

}  // namespace

void instalar_ordenes_de_dictado(GApplication* app, Estados& estados) {
  for (const auto& o : ORDENES) {
    // Each carries the moment its process started (see instante_de_esta_orden).
    GSimpleAction* a = g_simple_action_new(o.accion, G_VARIANT_TYPE_UINT64);
    g_signal_connect(a, "activate", G_CALLBACK(al_pedir), &estados);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(a));
    g_object_unref(a);
  }
}

std::optional<int> enviar_orden_de_dictado(GApplication* app, int argc, char** argv) {
  const Orden* orden = nullptr;
  for (int i = 1; i < argc && !orden; ++i)
    for (const auto& o : ORDENES)
      if (std::string_view(argv[i]) == o.opcion) orden = &o;
  if (!orden) return std::nullopt;
  GError* e = nullptr;
  if (!g_application_register(app, nullptr, &e)) {
    std::fprintf(stderr, "Nuvaro no pudo pedir el dictado: %s\n", e ? e->message : "sin bus de sesión");
    if (e) g_error_free(e);
    return 1;
  }
  if (!g_application_get_is_remote(app)) {
    std::fprintf(stderr, "Nuvaro no está abierto: ábrelo y vuelve a dictar con «mirtavolens %s».\n", orden->opcion);
    // A release alone says nothing new: its press already told.
    if (std::string_view(orden->opcion) != "--dictar-soltar") avisar_que_no_esta_abierto(app);
    return 1;
  }
  g_action_group_activate_action(G_ACTION_GROUP(app), orden->accion, g_variant_new_uint64(instante_de_esta_orden()));
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return 0;
}

}  // namespace plataforma

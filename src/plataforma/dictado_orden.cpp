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

#include <cstdio>
#include <optional>
#include <string_view>

#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "dictado/hud.hpp"
#include "dictado/overlay.hpp"
#include "plataforma/dictado.hpp"

namespace plataforma {

namespace {

struct Orden {
  const char* opcion;
  const char* accion;
};
constexpr Orden ORDENES[] = {
    {"--dictar", "dictar"},
    {"--dictar-pulsar", "dictar-pulsar"},
    {"--dictar-soltar", "dictar-soltar"},
};

void al_pedir(GSimpleAction* a, GVariant*, gpointer dato) {
  auto& estados = *static_cast<Estados*>(dato);
  const std::string_view nombre = g_action_get_name(G_ACTION(a));
  Hecho r = nombre == "dictar"          ? dictado::dictar_por_orden(estados)
            : nombre == "dictar-pulsar" ? hud::tecla_por_orden(estados, true)
                                        : hud::tecla_por_orden(estados, false);
  if (!r) registro::escribir("[dictado] " + fallos::humanizar(r.error()));
}

}  // namespace

void instalar_ordenes_de_dictado(GApplication* app, Estados& estados) {
  for (const auto& o : ORDENES) {
    GSimpleAction* a = g_simple_action_new(o.accion, nullptr);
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
    return 1;
  }
  g_action_group_activate_action(G_ACTION_GROUP(app), orden->accion, nullptr);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return 0;
}

}  // namespace plataforma

#include "plataforma/portal_del_escritorio.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "plataforma/bus_de_sesion.hpp"

namespace plataforma::portal_del_escritorio {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kRuta = "/org/freedesktop/portal/desktop";
constexpr const char* kInhibir = "org.freedesktop.portal.Inhibit";
constexpr const char* kBus = "org.freedesktop.DBus";
// A name nobody owns, nor can the bus start: it answers a call sent there
// with an error at once, the one it gives for a portal that is not there.
constexpr const char* kNadie = "org.nuvaro.Nuvaro.SinPortal";

// While the portal is kept out of the start: the connection whose questions
// go elsewhere and the filter that sends them (main thread only).
GDBusConnection* desviada = nullptr;
guint filtro = 0;
// The portal's own name on the bus when the probe found one. Written before
// the filter is added and never again (the filter, on GDBus's thread, may
// still run for a moment after it is removed).
std::string dueno;

bool es_el_portal(GVariant* cuerpo) {
  if (!cuerpo || !g_variant_is_of_type(cuerpo, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(cuerpo) < 1) return false;
  GVariant* nombre = g_variant_get_child_value(cuerpo, 0);
  const bool es = g_variant_is_of_type(nombre, G_VARIANT_TYPE_STRING) &&
                  g_str_equal(g_variant_get_string(nombre, nullptr), kPortal);
  g_variant_unref(nombre);
  return es;
}

// Runs on GDBus's own thread for every message this connection sends or
// receives; only outgoing calls about the portal are touched.
GDBusMessage* desviar(GDBusConnection*, GDBusMessage* m, gboolean entrante, gpointer) {
  if (entrante || g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return m;
  const char* destino = g_dbus_message_get_destination(m);
  const char* metodo = g_dbus_message_get_member(m);
  if (!destino || !metodo) return m;
  const bool al_portal = g_str_equal(destino, kPortal) || (!dueno.empty() && dueno == destino);
  // Starting it: the bus's answer for a name no service provides, which a
  // caller takes as "not here"; asking for its owner: "no owner".
  const bool arrancarlo = g_str_equal(destino, kBus) && g_str_equal(metodo, "StartServiceByName");
  const bool su_dueno = g_str_equal(destino, kBus) && g_str_equal(metodo, "GetNameOwner");
  if (!al_portal && !((arrancarlo || su_dueno) && es_el_portal(g_dbus_message_get_body(m)))) return m;
  GDBusMessage* copia = g_dbus_message_copy(m, nullptr);
  if (!copia) return m;
  g_dbus_message_set_destination(copia, kNadie);
  if (!arrancarlo)
    g_dbus_message_set_flags(copia, static_cast<GDBusMessageFlags>(g_dbus_message_get_flags(copia) |
                                                                   G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
  g_object_unref(m);
  return copia;
}

}  // namespace

void preguntar_al_arrancar(bus_de_sesion::Ronda& ronda, std::vector<std::string>& notas,
                           std::chrono::milliseconds espera) {
  GDBusConnection* sesion = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!sesion) return;
  const int ms = static_cast<int>(espera.count());
  // Who owns the name now: the bus answers this itself, at once.
  auto suyo = std::make_shared<std::string>();
  ronda.pedir(sesion, kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner", g_variant_new("(s)", kPortal), "(s)",
              G_DBUS_CALL_FLAGS_NONE, ms, [suyo](GVariant* v, const GError*) {
                if (!v) return;
                const gchar* s = nullptr;
                g_variant_get(v, "(&s)", &s);
                if (s) *suyo = s;
              });
  // GTK's own question, started the way GTK starts the portal.
  ronda.pedir(sesion, kPortal, kRuta, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kInhibir),
              "(a{sv})", G_DBUS_CALL_FLAGS_NONE, ms, [sesion, suyo, &notas, espera](GVariant* v, const GError* e) {
                // An answer, or a refusal, comes as fast to GTK.
                if (v || !bus_de_sesion::sin_respuesta(e)) {
                  g_object_unref(sesion);
                  return;
                }
                dueno = *suyo;
                desviada = sesion;
                filtro = g_dbus_connection_add_filter(sesion, desviar, nullptr, nullptr);
                notas.push_back("[arranque] el portal del escritorio no contestó en " +
                                std::to_string(espera.count() / 1000) +
                                " s: esta vez las ventanas arrancan sin esperarlo");
              });
}

void restaurar() {
  if (!desviada) return;
  g_dbus_connection_remove_filter(desviada, filtro);
  g_object_unref(desviada);
  desviada = nullptr;
  filtro = 0;
}

}  // namespace plataforma::portal_del_escritorio

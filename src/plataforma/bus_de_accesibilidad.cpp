#include "plataforma/bus_de_accesibilidad.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace plataforma::bus_de_accesibilidad {

namespace {

constexpr const char* kDireccion = "AT_SPI_BUS_ADDRESS";
constexpr const char* kSinPuente = "NO_AT_BRIDGE";
// An address nothing listens at: connecting to it fails at once.
constexpr const char* kNadie = "unix:path=/dev/null";

// What preparar() put in the environment (restaurar() takes it out again).
bool puso_la_direccion = false;
bool puso_sin_puente = false;

bool sin_respuesta(const GError* e) {
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace

std::string preparar(std::chrono::milliseconds espera) {
  // The person's own address stands, and both already use it without asking.
  if (const char* d = std::getenv(kDireccion); d && *d) return {};
  // Both names go into the environment now, while this is the only thread:
  // adding a name moves the environment, under any other thread reading it,
  // and connecting below starts GLib's bus thread. Afterwards they are only
  // changed or taken out, which moves nothing. Until then nobody reads them
  // (GTK and WebKit have not started).
  ::setenv(kDireccion, kNadie, 1);
  puso_la_direccion = true;
  if (!std::getenv(kSinPuente)) {
    ::setenv(kSinPuente, "1", 1);
    puso_sin_puente = true;
  }
  GError* e = nullptr;
  // The process's connection to the session bus, which the application
  // registers on later: this reference is kept for it.
  GDBusConnection* sesion = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!sesion) {
    g_clear_error(&e);
    restaurar();
    return {};
  }
  GVariant* r = g_dbus_connection_call_sync(sesion, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                            static_cast<int>(espera.count()), nullptr, &e);
  if (r) {
    const gchar* direccion = nullptr;
    g_variant_get(r, "(&s)", &direccion);
    const bool hay = direccion && *direccion;
    if (hay) ::setenv(kDireccion, direccion, 1);
    g_variant_unref(r);
    if (puso_sin_puente) ::unsetenv(kSinPuente);
    puso_sin_puente = false;
    if (!hay) restaurar();
    return {};
  }
  // Any other refusal (no such service on this desktop, a launcher that
  // failed) comes as fast to GTK and WebKit, who go on without the bus.
  const bool colgado = sin_respuesta(e);
  g_clear_error(&e);
  if (!colgado) {
    restaurar();
    return {};
  }
  // The address nothing listens at, and the bridge off, stay.
  return "[arranque] el bus de accesibilidad no contestó en " + std::to_string(espera.count() / 1000) +
         " s: esta vez las ventanas arrancan sin él, y un lector de pantalla no las verá hasta el próximo arranque";
}

void restaurar() {
  if (puso_la_direccion) ::unsetenv(kDireccion);
  if (puso_sin_puente) ::unsetenv(kSinPuente);
  puso_la_direccion = puso_sin_puente = false;
}

}  // namespace plataforma::bus_de_accesibilidad

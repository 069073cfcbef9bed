#include "plataforma/bus_de_accesibilidad.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "plataforma/bus_de_sesion.hpp"

namespace plataforma::bus_de_accesibilidad {

namespace {

constexpr const char* kDireccion = "AT_SPI_BUS_ADDRESS";
constexpr const char* kSinPuente = "NO_AT_BRIDGE";
// An address nothing listens at: connecting to it fails at once.
constexpr const char* kNadie = "unix:path=/dev/null";

// What preguntar_al_arrancar() put in the environment (restaurar() takes it
// out again).
bool puso_la_direccion = false;
bool puso_sin_puente = false;

// The launcher's answer: the address (none when empty or refused), and
// whether the launcher did not answer in time.
using AlSaber = std::function<void(std::optional<std::string> direccion, bool sin_respuesta)>;

void pedir_la_direccion(bus_de_sesion::Ronda& r, GDBusConnection* sesion, int ms, AlSaber al_saber) {
  r.pedir(sesion, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)",
          G_DBUS_CALL_FLAGS_NONE, std::max(1, ms), [al_saber = std::move(al_saber)](GVariant* v, const GError* e) {
            std::optional<std::string> d;
            if (v) {
              const gchar* s = nullptr;
              g_variant_get(v, "(&s)", &s);
              if (s && *s) d = s;
            }
            al_saber(std::move(d), !v && bus_de_sesion::sin_respuesta(e));
          });
}

}  // namespace

std::optional<std::string> direccion(std::chrono::steady_clock::time_point hasta) {
  if (const char* d = std::getenv(kDireccion); d && *d) {
    if (std::string_view(d) == kNadie) return std::nullopt;
    return std::string(d);
  }
  GDBusConnection* sesion = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!sesion) return std::nullopt;
  std::optional<std::string> out;
  {
    bus_de_sesion::Ronda r;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
    pedir_la_direccion(r, sesion, static_cast<int>(ms.count()), [&out](std::optional<std::string> d, bool) {
      out = std::move(d);
    });
  }
  g_object_unref(sesion);
  return out;
}

void preguntar_al_arrancar(bus_de_sesion::Ronda& ronda, std::vector<std::string>& notas,
                           std::chrono::milliseconds espera) {
  // The person's own address stands, and both already use it without asking.
  if (const char* d = std::getenv(kDireccion); d && *d) return;
  // Both names go into the environment now, while this is the only thread
  // of the app: adding a name moves the environment, under any other thread
  // reading it. Afterwards they are only changed or taken out, which moves
  // nothing. Until then nobody reads them (GTK and WebKit have not started).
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
    return;
  }
  pedir_la_direccion(ronda, sesion, static_cast<int>(espera.count()),
                     [&notas, espera](std::optional<std::string> d, bool colgado) {
                       if (d) {
                         ::setenv(kDireccion, d->c_str(), 1);
                         if (puso_sin_puente) ::unsetenv(kSinPuente);
                         puso_sin_puente = false;
                         return;
                       }
                       // Any other refusal (no such service on this desktop, a
                       // launcher that failed) comes as fast to GTK and WebKit,
                       // who go on without the bus.
                       if (!colgado) {
                         restaurar();
                         return;
                       }
                       // The address nothing listens at, and the bridge off, stay.
                       notas.push_back("[arranque] el bus de accesibilidad no contestó en " +
                                       std::to_string(espera.count() / 1000) +
                                       " s: esta vez las ventanas arrancan sin él, y un lector de pantalla no "
                                       "las verá hasta el próximo arranque");
                     });
}

void restaurar() {
  if (puso_la_direccion) ::unsetenv(kDireccion);
  if (puso_sin_puente) ::unsetenv(kSinPuente);
  puso_la_direccion = puso_sin_puente = false;
}

}  // namespace plataforma::bus_de_accesibilidad

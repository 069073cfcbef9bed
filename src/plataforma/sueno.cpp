/*
 * Runs one action just before the computer sleeps and another when it wakes. It subscribes to a
 * logind signal and holds a delay lock, a file descriptor that makes logind wait for a limited
 * time while the first action works. Closing the descriptor lets the sleep go on, and waking asks
 * for a new one, so the cycle can repeat.
 */
#include "plataforma/sueno.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>

#include "base/registro.hpp"

namespace plataforma {

namespace {

struct Observador {
  AccionesDelSueno acciones;
  GDBusConnection* bus = nullptr;
  // The lock's descriptor, or -1 when none is held.
  int inhibidor = -1;
};

void tomar_inhibidor(Observador* o) {
  if (o->inhibidor >= 0) return;
  GUnixFDList* fds = nullptr;
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      o->bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep", "Nuvaro", "Cerrar la grabación y los candados antes de dormir", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fds, nullptr, &e);
  // Without the lock the signals can still arrive, but sleep does not wait for al_dormir.
  if (!r) {
    if (e) g_error_free(e);
    return;
  }
  gint32 indice = -1;
  g_variant_get(r, "(h)", &indice);
  if (fds) {
    // This call duplicates the descriptor, so ours stays open when the list is released.
    o->inhibidor = g_unix_fd_list_get(fds, indice, nullptr);
    g_object_unref(fds);
  }
  g_variant_unref(r);
}

void al_preparar(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer dato) {
  auto* o = static_cast<Observador*>(dato);
  gboolean va_a_dormir = FALSE;
  g_variant_get(params, "(b)", &va_a_dormir);
  if (va_a_dormir) {
    // Must come before the close below, which ends the delay.
    if (o->acciones.al_dormir) o->acciones.al_dormir();
    if (o->inhibidor >= 0) {
      ::close(o->inhibidor);
      o->inhibidor = -1;
    }
  } else {
    if (o->acciones.al_despertar) o->acciones.al_despertar();
    tomar_inhibidor(o);
  }
}

}  // namespace

void observar_el_sueno(AccionesDelSueno acciones) {
  GError* e = nullptr;
  const char* remitente = "org.freedesktop.login1";
  GDBusConnection* bus = nullptr;
#ifdef NUVARO_TEST_HOOKS
  // Tests stand a private bus in for the system one and send the signal
  // themselves, without owning logind's name.
  if (const char* prueba = std::getenv("NUVARO_BUS_DEL_SUENO"); prueba && *prueba) {
    bus = g_dbus_connection_new_for_address_sync(
        prueba, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    remitente = nullptr;
    registro::escribir(std::string("[sueño] se escucha el bus de prueba: ") + (bus ? "conectado" : (e ? e->message : "?")));
  }
#endif
  // A failed test bus leaves e set, which keeps this from falling back to the system bus.
  if (!bus && !e) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
  if (!bus) {
    if (e) g_error_free(e);
    return;  // no system bus: no sleep events
  }
  auto* o = new Observador{std::move(acciones), bus, -1};
  g_dbus_connection_signal_subscribe(bus, remitente, "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, al_preparar, o, nullptr);
  // Taken after subscribing, so that a handler is there to release it.
  tomar_inhibidor(o);
}

}  // namespace plataforma

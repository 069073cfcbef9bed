/*
 * Counts D-Bus calls in flight and turns a private main context until none is left. The
 * constructor makes that context the thread's default, so calls started there have their answers
 * delivered to it, and they run as esperar() iterates. A round is therefore built, used and
 * destroyed on one thread, nested rounds in reverse order.
 */
#include "plataforma/bus_de_sesion.hpp"

#include <utility>

namespace plataforma::bus_de_sesion {

bool sin_respuesta(const GError* e) {
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

struct Ronda::Pendiente {
  Ronda* ronda;
  Respuesta al_responder;
};

Ronda::Ronda() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }

Ronda::~Ronda() {
  esperar();
  g_main_context_pop_thread_default(ctx_);
  g_main_context_unref(ctx_);
}

void Ronda::pedir(GDBusConnection* bus, const char* destino, const char* ruta, const char* interfaz,
                  const char* metodo, GVariant* argumentos, const char* tipo, GDBusCallFlags banderas, int ms,
                  Respuesta al_responder) {
  ++pendientes_;
  auto* p = new Pendiente{this, std::move(al_responder)};
  g_dbus_connection_call(bus, destino, ruta, interfaz, metodo, argumentos, G_VARIANT_TYPE(tipo), banderas, ms,
                         nullptr, &Ronda::respondida, p);
}

void Ronda::esperar() {
  while (pendientes_ > 0) g_main_context_iteration(ctx_, TRUE);
}

void Ronda::respondida(GObject* bus, GAsyncResult* r, gpointer d) {
  auto* p = static_cast<Pendiente*>(d);
  GError* e = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), r, &e);
  // The callback borrows both values, freed just below. Its own question still counts here, so
  // calling esperar() inside it would never return.
  p->al_responder(v, e);
  if (v) g_variant_unref(v);
  g_clear_error(&e);
  --p->ronda->pendientes_;
  delete p;
}

}  // namespace plataforma::bus_de_sesion

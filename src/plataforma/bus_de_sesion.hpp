// Questions to desktop services on D-Bus, asked together and each with a
// time limit of its own, on a context of the calling thread's own that only
// that thread runs: their answers come to nobody else, and no loop of the
// app (GTK's) has to turn for them. Start-up asks the services GTK and WebKit
// would wait on this way before either starts; the accessibility bus's
// questions for dictation go the same way from any thread.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace plataforma::bus_de_sesion {

// Whether a failed call got no answer in time (rather than a refusal, which
// comes at once).
bool sin_respuesta(const GError* e);

class Ronda {
 public:
  Ronda();
  ~Ronda();  // waits for every question first
  Ronda(const Ronda&) = delete;
  Ronda& operator=(const Ronda&) = delete;

  // `al_responder` gets the answer, or null and the error (a refusal, or
  // none in `ms` milliseconds); it runs while the round is waited for and
  // may ask further questions in the same round. `argumentos` is consumed.
  using Respuesta = std::function<void(GVariant* valor, const GError* error)>;
  void pedir(GDBusConnection* bus, const char* destino, const char* ruta, const char* interfaz, const char* metodo,
             GVariant* argumentos, const char* tipo, GDBusCallFlags banderas, int ms, Respuesta al_responder);

  // Until every question has its answer or its time is up (each has a
  // limit of its own, so this ends).
  void esperar();

  GMainContext* contexto() const { return ctx_; }

 private:
  struct Pendiente;
  static void respondida(GObject* bus, GAsyncResult* r, gpointer d);

  GMainContext* ctx_;
  int pendientes_ = 0;
};

}  // namespace plataforma::bus_de_sesion

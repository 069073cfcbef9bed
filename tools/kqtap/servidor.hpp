// The sound server side of kqtap: the connection (made again when the server
// goes away), the default output and its monitor, the record stream on that
// monitor with its read callback, and the questions about the stream's
// timing. Functions named `…_bloqueado` run with the threaded mainloop
// locked.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kqtap {

struct Salida {
  std::string nombre, descripcion, monitor;
  std::uint32_t rate = 0;
};

// A new context to the server, ready and following the outputs; the error
// text otherwise.
std::optional<std::string> conectar_contexto_bloqueado();
std::optional<std::string> salida_por_defecto_bloqueado();
std::optional<Salida> describir_bloqueado(const std::string& nombre);
// Connects a capture of the output's monitor.
bool conectar_bloqueado(const Salida& s, std::string& error);
void desconectar_bloqueado();
// Asks the server how much it has captured for the stream; the answer comes
// to `E.capturados` and is read by the main loop.
void preguntar_por_el_flujo_bloqueado();
// At the end of the take: what the server still holds for us (a tool held
// up until just now) is read before the stream goes, for `limite` s at most.
void leer_lo_que_queda(double limite);

// The capture kept going on every turn of the main loop: a server that went
// away (restarted on an update, or killed) is connected to again with a
// growing wait, and a changed default output, or a capture that died with
// its output (the output may come back under the same name, e.g. a restarted
// server), is captured again from the default output.
class Conexion {
 public:
  explicit Conexion(Salida salida) : salida_(std::move(salida)) {}
  void revisar();
  const Salida& salida() const { return salida_; }

 private:
  void volver_a_conectar();
  void seguir_la_salida();
  Salida salida_;
  std::optional<double> sin_servidor_desde_;
  double proximo_intento_ = 0;
  double espera_reintento_ = 0.25;
};

}  // namespace kqtap

// kqtap: records what the machine plays (the default output's monitor) as a
// 16-bit mono WAV and reports on standard output, one JSON object per line:
// "started" once capture runs, a status line every second ("seconds",
// "frames", "dropped", "rate", "padded", "level", "output", "stalled"),
// "output-changed" when the default output changes (capture follows it),
// "format-changed" when the output's rate changes, "cut" after the machine
// slept, "write-failed" when the track can no longer be written, "gap" for
// each stretch of the track that holds silence in place of audio ("from",
// "to", "cause"). Errors go to standard error as "kqtap: …". SIGTERM reads
// what the sound server still holds for the take, finishes the track and
// exits.
//
// The command line is in argumentos.hpp. The parts, one a file: the sound
// server's stream (servidor), where its audio goes in time (colocacion), the
// track's file or pipe and the thread that writes it (salida), and what the
// tool says (lineas). This file ties them together in the main loop, which
// turns every 200 ms.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "argumentos.hpp"
#include "colocacion.hpp"
#include "estado.hpp"
#include "lineas.hpp"
#include "reloj.hpp"
#include "servidor.hpp"

namespace kqtap {
Estado E;
}  // namespace kqtap

using namespace kqtap;

int main(int argc, char** argv) {
  const Lectura lectura = leer_argumentos(argc, argv);
  if (!lectura.argumentos) {
    fallo(lectura.error);
    return 2;
  }
  const Argumentos& a = *lectura.argumentos;
  if (auto e = comprobar_desde(a, activo())) {
    fallo(*e);
    return 2;
  }
  E.a_un_tubo = a.flujo.has_value();

  // SIGTERM and SIGINT are taken synchronously by the main loop; the
  // mainloop thread inherits the mask.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
  // The app that started us may die without stopping us (a crash, a forced
  // quit): the file must end where its recording ended, so its end is ours.
  const pid_t padre = ::getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit is one more way for the disk to refuse: report it as a
  // failed write instead of dying.
  signal(SIGXFSZ, SIG_IGN);

  E.ml = pa_threaded_mainloop_new();
  pa_threaded_mainloop_start(E.ml);
  pa_threaded_mainloop_lock(E.ml);
  if (auto e = conectar_contexto_bloqueado()) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no se pudo conectar con el servidor de audio: " + *e);
    return 1;
  }
  auto nombre = salida_por_defecto_bloqueado();
  std::optional<Salida> salida;
  if (nombre) salida = describir_bloqueado(*nombre);
  if (!salida) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no hay una salida de audio que capturar");
    return 1;
  }
  // A track continued keeps its rate; a new one takes the output's.
  const std::uint32_t rate_de_la_pista = a.tasa ? std::uint32_t(*a.tasa) : salida->rate ? salida->rate : 48000;
  if (a.tras && !a.flujo) {
    if (auto e = E.wav.seguir(a.ruta, rate_de_la_pista, std::uint64_t(*a.tras))) {
      pa_threaded_mainloop_unlock(E.ml);
      fallo("no se pudo seguir " + a.ruta + ": " + *e);
      return 1;
    }
  } else if (!(a.flujo ? E.wav.abrir_flujo(*a.flujo, rate_de_la_pista) : E.wav.abrir(a.ruta, rate_de_la_pista))) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no se pudo crear " + a.ruta + ": " + std::strerror(errno));
    return 1;
  }
  {
    // The track's time begins at the take's start (never later than now);
    // what it already holds counts.
    std::lock_guard l(E.m);
    E.inicio = std::min(a.desde.value_or(activo()), activo());
    E.frames_escritos = E.frames_en_disco = a.tras ? std::uint64_t(*a.tras) : 0;
  }
  std::string error;
  if (!conectar_bloqueado(*salida, error)) {
    pa_threaded_mainloop_unlock(E.ml);
    fallo("no se pudo capturar «" + salida->descripcion + "»: " + error);
    return 1;
  }
  pa_threaded_mainloop_unlock(E.ml);

  const std::uint32_t rate = E.wav.rate();
  std::thread escritor(escribir_la_pista);
  linea({{"event", "started"}, {"output", salida->descripcion}, {"rate", salida->rate}});

  double inicio;
  {
    std::lock_guard l(E.m);
    inicio = E.inicio;
  }
  Conexion conexion(*salida);
  Relleno relleno(inicio, rate);
  Informe informe;
  double ultimo_estado = activo();
  double ultima_vuelta = ultimo_estado;
  double dormido_previo = dormido();
  while (true) {
    timespec espera{0, 200 * 1000 * 1000};
    int s = sigtimedwait(&senales, nullptr, &espera);
    if (s == SIGTERM || s == SIGINT) break;
    if (::getppid() != padre) break;

    conexion.revisar();

    const double ahora = activo();
    const double dormido_ahora = dormido();
    const double crecio = dormido_ahora - dormido_previo;
    dormido_previo = dormido_ahora;
    if (crecio >= 1) linea({{"event", "cut"}, {"gap", crecio}, {"asleep", crecio}});
    // A turn a second late, the machine awake: this tool was held up. What
    // the padding finds missing in the next seconds, once the server has
    // said what it kept, went while it stood still.
    if (ahora - ultima_vuelta > 1) {
      std::lock_guard l(E.m);
      E.retenida_hasta = ahora + 3;
    }
    ultima_vuelta = ahora;

    if (relleno.revisar(ahora)) {
      pa_threaded_mainloop_lock(E.ml);
      preguntar_por_el_flujo_bloqueado();
      pa_threaded_mainloop_unlock(E.ml);
    }

    // Checked every 200 ms: a threshold of 0.8 s keeps lines at most 1 s apart.
    if (ahora - ultimo_estado >= 0.8) {
      ultimo_estado = ahora;
      informe.escribir(rate, conexion.salida().rate, conexion.salida().descripcion);
    }
  }

  leer_lo_que_queda(1.0);
  pa_threaded_mainloop_lock(E.ml);
  desconectar_bloqueado();
  pa_threaded_mainloop_unlock(E.ml);
  {
    std::vector<Estado::Hueco> huecos;
    {
      std::lock_guard l(E.m);
      cerrar_el_hueco();
      huecos.swap(E.huecos);
    }
    decir_los_huecos(huecos);
  }
  // What is on its way is written. A writer held up in a write to its own
  // file (a disk that stopped) is waited for as long as that lasts, the
  // status lines saying so meanwhile, so the app waits as long: this process
  // could not end before that write returns anyway. A writer to a pipe whose
  // reader does not take it, or one in no write, still not done after 3 s
  // keeps what it has (the app repairs a plain file's header).
  bool terminado = false;
  {
    std::lock_guard l(E.m);
    E.cerrando = true;
    E.cv.notify_all();
  }
  for (const double hasta = activo() + 3; !terminado;) {
    bool en_una_escritura;
    {
      std::unique_lock l(E.m);
      terminado = E.cv.wait_for(l, std::chrono::seconds(1), [] { return E.escritor_terminado; });
      en_una_escritura = E.escribiendo_desde > 0 && !E.a_un_tubo;
    }
    if (terminado) break;
    informe.escribir(rate, conexion.salida().rate, conexion.salida().descripcion);
    if (!en_una_escritura && activo() >= hasta) break;
  }
  if (!terminado) {
    // What was on its way to the track never reached it: its end is a gap.
    std::vector<Estado::Hueco> huecos;
    {
      std::lock_guard l(E.m);
      const double desde = double(E.frames_en_disco) / rate, hasta = double(E.frames_escritos) / rate;
      if (hasta > desde) huecos.push_back({desde, hasta, E.a_un_tubo ? POR_QUIEN_LEE : POR_EL_DISCO});
    }
    decir_los_huecos(huecos);
    fallo("la pista no terminó de escribirse a tiempo: se cierra como está");
    std::_Exit(0);
  }
  escritor.join();
  E.wav.cerrar();
  pa_threaded_mainloop_stop(E.ml);
  pa_context_disconnect(E.ctx);
  pa_context_unref(E.ctx);
  pa_threaded_mainloop_free(E.ml);
  return 0;
}

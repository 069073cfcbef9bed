/*
 * Keeps a PulseAudio record stream on the default output's monitor and hands its samples to the
 * track. The callbacks run with the mainloop lock held; they store samples or set flags such as
 * E.contexto_caido, E.flujo_caido and E.cambio_pendiente, and Conexion::revisar acts on those
 * flags later. Where both locks are held, the mainloop's is taken first and E.m inside it. Each
 * connection or disconnection of a stream raises E.generacion and restarts the read count at 0,
 * which lets a late timing answer be told from a current one.
 */
#include "servidor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "colocacion.hpp"
#include "estado.hpp"
#include "lineas.hpp"
#include "reloj.hpp"

namespace kqtap {

namespace {

// Wakes whoever is in pa_threaded_mainloop_wait; the 0 means the callback does not wait for the
// woken thread.
void senal(pa_threaded_mainloop* ml) { pa_threaded_mainloop_signal(ml, 0); }

// Waits (mainloop locked) for an operation to finish.
void esperar(pa_operation* op) {
  // A null operation is a request that could not be made. The wait below releases the mainloop
  // lock so callbacks can run, and it loops because signals meant for other waits wake it too.
  if (!op) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(E.ml);
  pa_operation_unref(op);
}

void al_leer(pa_stream* s, std::size_t, void*) {
  const void* datos;
  std::size_t n;
  while (pa_stream_readable_size(s) > 0) {
    const std::size_t legible = pa_stream_readable_size(s);
    // With n at 0 there is nothing to drop. A null pointer with n above 0 is a hole, which still
    // has to be dropped below or the loop would not advance.
    if (pa_stream_peek(s, &datos, &n) < 0 || n == 0) return;
    const std::size_t k = n / sizeof(float);
    {
      std::lock_guard l(E.m);
      // The index of this piece's first frame, taken before the count moves past it.
      const std::uint64_t indice = E.leidos_del_flujo;
      E.leidos_del_flujo += k;
      if (datos && E.alinear_al_llegar) al_primer_audio(s, indice, legible);
      if (datos) {
        const float* x = static_cast<const float*>(datos);
        for (std::size_t i = 0; i < k; ++i) E.pico = std::max(E.pico, std::fabs(x[i]));
        E.frames_reales += k;
        // After a failed write the peak and the real frames are still counted, but nothing more is
        // queued.
        if (!E.fallo_escritura) {
          std::vector<std::int16_t> t(k);
          for (std::size_t i = 0; i < k; ++i) t[i] = muestra(x[i]);
          recibir_audio(std::move(t));
        }
      }
      // A hole the server left is not counted: the padding finds it missing.
    }
    // The peeked data is valid until this drop, so the samples are converted first.
    pa_stream_drop(s);
  }
}

void al_estado_del_contexto(pa_context* c, void*) {
  // Signals on every state change, good or bad, because conectar_contexto_bloqueado waits for both
  // outcomes.
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) E.contexto_caido = true;
  senal(E.ml);
}

// A callback cannot wait for a server answer, so it just leaves a mark for Conexion::revisar.
void al_evento(pa_context*, pa_subscription_event_type_t, std::uint32_t, void*) { E.cambio_pendiente = true; }

}  // namespace

// The callback writes into this function's local, which is still alive because esperar returns
// once the operation has stopped running. Without an answer the result stays empty.
std::optional<std::string> salida_por_defecto_bloqueado() {
  std::optional<std::string> nombre;
  auto* op = pa_context_get_server_info(
      E.ctx,
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* n = static_cast<std::optional<std::string>*>(u);
        if (i && i->default_sink_name) *n = i->default_sink_name;
        senal(E.ml);
      },
      &nombre);
  esperar(op);
  return nombre;
}

std::optional<Salida> describir_bloqueado(const std::string& nombre) {
  std::optional<Salida> s;
  auto* op = pa_context_get_sink_info_by_name(
      E.ctx, nombre.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* u) {
        auto* s = static_cast<std::optional<Salida>*>(u);
        // The list ends with a call whose eol is not 0 and which carries no sink; an unknown name
        // brings just that call, leaving the result empty.
        if (!eol && i) {
          Salida x;
          x.nombre = i->name ? i->name : "";
          x.descripcion = i->description && *i->description ? i->description : x.nombre;
          x.monitor = i->monitor_source_name ? i->monitor_source_name : "";
          x.rate = i->sample_spec.rate;
          *s = x;
        }
        senal(E.ml);
      },
      &s);
  esperar(op);
  return s;
}

void preguntar_por_el_flujo_bloqueado() {
  if (!E.stream || pa_stream_get_state(E.stream) != PA_STREAM_READY) return;
  std::uint64_t generacion;
  {
    std::lock_guard l(E.m);
    // One question at a time: a second call while one is pending changes nothing.
    if (E.pregunta_en_curso) return;
    E.pregunta_en_curso = true;
    E.pregunta_fallida = false;
    E.capturados.reset();
    generacion = E.generacion_de_la_pregunta = E.generacion;
  }
  auto* op = pa_stream_update_timing_info(
      E.stream,
      [](pa_stream* s, int bien, void* u) {
        // The generation travels inside the user pointer, so no memory has to outlive the call.
        const auto generacion = std::uint64_t(reinterpret_cast<std::uintptr_t>(u));
        const pa_timing_info* ti = bien ? pa_stream_get_timing_info(s) : nullptr;
        std::lock_guard l(E.m);
        E.pregunta_en_curso = false;
        // An answer for an earlier stream, or one without a usable index, is marked as failed
        // instead of being taken as a count.
        if (generacion != E.generacion || !ti || ti->write_index_corrupt || ti->write_index < 0) {
          E.pregunta_fallida = true;
          return;
        }
        // Never more than the stream can hold (the server's queue and ours),
        // whatever the server counts.
        std::uint64_t frames = std::uint64_t(ti->write_index) / sizeof(float);
        // With 48000 frames read and a maxlength of 400000 bytes (100000 frames), the cap is 48000
        // + 200000 = 248000.
        if (const pa_buffer_attr* ba = pa_stream_get_buffer_attr(s))
          frames = std::min<std::uint64_t>(frames, E.leidos_del_flujo + 2 * (ba->maxlength / sizeof(float)));
        E.capturados = frames;
      },
      reinterpret_cast<void*>(std::uintptr_t(generacion)));
  if (op) {
    pa_operation_unref(op);
  } else {
    // No callback will come, so the mark is cleared here; otherwise later questions would be
    // blocked.
    std::lock_guard l(E.m);
    E.pregunta_en_curso = false;
  }
}

void leer_lo_que_queda(double limite) {
  // The lock is held just for the question: al_leer and the answer need the mainloop running
  // during the wait below.
  pa_threaded_mainloop_lock(E.ml);
  preguntar_por_el_flujo_bloqueado();
  pa_threaded_mainloop_unlock(E.ml);
  const double hasta = activo() + limite;
  while (activo() < hasta) {
    {
      std::lock_guard l(E.m);
      // Done when the answer is in and everything it counted has been read, or at once when there
      // is no answer to wait for.
      if (!E.pregunta_en_curso && (!E.capturados || E.leidos_del_flujo >= *E.capturados)) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool conectar_bloqueado(const Salida& s, std::string& error) {
  // The stream uses the track's rate and one channel; the server converts from the output's own
  // format.
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, E.wav.rate(), 1};
  pa_stream* st = pa_stream_new(E.ctx, "Audio del sistema", &ss, nullptr);
  if (!st) {
    error = pa_strerror(pa_context_errno(E.ctx));
    return false;
  }
  pa_stream_set_state_callback(st, [](pa_stream* s, void*) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) E.flujo_caido = true;
    senal(E.ml);
  }, nullptr);
  pa_stream_set_read_callback(st, al_leer, nullptr);
  pa_buffer_attr ba;
  // All bits set is PulseAudio's "server default" for each field; fragsize alone is then chosen.
  std::memset(&ba, 0xff, sizeof ba);
  // 100 ms per delivery, as the app asks for a meeting's microphone: every
  // delivery wakes the sound server and this tool, and nobody waits on the
  // last few milliseconds of a meeting's system audio.
  ba.fragsize = std::uint32_t(pa_usec_to_bytes(100000, &ss));
  // DONT_MOVE ties the stream to this monitor, so a changed default output needs a new stream from
  // seguir_la_salida.
  if (pa_stream_connect_record(st, s.monitor.c_str(), &ba,
                               pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) < 0) {
    error = pa_strerror(pa_context_errno(E.ctx));
    pa_stream_unref(st);
    return false;
  }
  while (true) {
    auto estado = pa_stream_get_state(st);
    if (estado == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(estado)) {
      error = pa_strerror(pa_context_errno(E.ctx));
      pa_stream_unref(st);
      return false;
    }
    pa_threaded_mainloop_wait(E.ml);
  }
  E.flujo_caido = false;
  E.stream = st;
  std::lock_guard l(E.m);
  ++E.generacion;
  E.leidos_del_flujo = 0;
  E.pregunta_en_curso = false;
  E.capturados.reset();
  return true;
}

void desconectar_bloqueado() {
  if (!E.stream) return;
  // Callbacks go first, so that this deliberate disconnection is not reported as a fallen stream.
  pa_stream_set_read_callback(E.stream, nullptr, nullptr);
  pa_stream_set_state_callback(E.stream, nullptr, nullptr);
  pa_stream_disconnect(E.stream);
  pa_stream_unref(E.stream);
  E.stream = nullptr;
  std::lock_guard l(E.m);
  // Audio held for its place is placed as the arrival says: its stream
  // will not answer now.
  if (E.colocacion) colocar(E.colocacion->estimado);
  ++E.generacion;
  E.leidos_del_flujo = 0;
  E.pregunta_en_curso = false;
  E.capturados.reset();
}

std::optional<std::string> conectar_contexto_bloqueado() {
  if (E.ctx) {
    // The old context is silenced before it is dropped, or its end would set E.contexto_caido for
    // the new one. Its stream must already be gone, as volver_a_conectar ensures.
    pa_context_set_state_callback(E.ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(E.ctx, nullptr, nullptr);
    pa_context_disconnect(E.ctx);
    pa_context_unref(E.ctx);
  }
  pa_proplist* pl = pa_proplist_new();
  pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, "kqtap");
  E.ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(E.ml), "kqtap", pl);
  pa_proplist_free(pl);
  E.contexto_caido = false;
  pa_context_set_state_callback(E.ctx, al_estado_del_contexto, nullptr);
  // NOAUTOSPAWN: a missing server is reported as an error, not started from here.
  if (pa_context_connect(E.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::string(pa_strerror(pa_context_errno(E.ctx)));
  while (pa_context_get_state(E.ctx) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(E.ctx))) return std::string(pa_strerror(pa_context_errno(E.ctx)));
    pa_threaded_mainloop_wait(E.ml);
  }
  E.contexto_caido = false;
  pa_context_set_subscribe_callback(E.ctx, al_evento, nullptr);
  if (auto* op = pa_context_subscribe(
          E.ctx, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK), nullptr, nullptr))
    pa_operation_unref(op);
  return std::nullopt;
}

void Conexion::revisar() {
  if (E.contexto_caido) volver_a_conectar();
  // The flag is read again because the call above may have just reconnected. exchange clears the
  // mark before the output is queried, so a change arriving meanwhile stays pending for the next
  // turn.
  if (!E.contexto_caido && (E.cambio_pendiente.exchange(false) || E.flujo_caido || !E.stream)) seguir_la_salida();
}

// The time without audio is padded by the main loop.
void Conexion::volver_a_conectar() {
  const double t = activo();
  // Set on the first turn of an outage, so the message is given once and not at each retry.
  if (!sin_servidor_desde_) {
    sin_servidor_desde_ = t;
    fallo("se perdió la conexión con el servidor de audio: se reintenta");
  }
  if (t < proximo_intento_) return;
  pa_threaded_mainloop_lock(E.ml);
  desconectar_bloqueado();
  auto e = conectar_contexto_bloqueado();
  pa_threaded_mainloop_unlock(E.ml);
  if (e) {
    // Failures wait 0.5, 1, 2 and then 2 s again; a success puts the base back to 0.25.
    espera_reintento_ = std::min(espera_reintento_ * 2, 2.0);
    proximo_intento_ = t + espera_reintento_;
  } else {
    espera_reintento_ = 0.25;
    sin_servidor_desde_.reset();
    E.flujo_caido = true;  // capture again, from the default output
  }
}

void Conexion::seguir_la_salida() {
  pa_threaded_mainloop_lock(E.ml);
  auto nuevo = salida_por_defecto_bloqueado();
  const bool misma = nuevo && *nuevo == salida_.nombre;
  // The same output is captured again only if its stream fell or is absent.
  if (!nuevo || (misma && !E.flujo_caido && E.stream)) {
    pa_threaded_mainloop_unlock(E.ml);
    return;
  }
  auto d = describir_bloqueado(*nuevo);
  desconectar_bloqueado();
  // Stays as the reason when the output could not be described, since conectar_bloqueado is then
  // not called.
  std::string e = "la salida no se pudo leer";
  if (d && conectar_bloqueado(*d, e)) {
    const std::uint32_t antes = salida_.rate;
    salida_ = *d;
    {
      // What the capture did not deliver while it was down (a server that
      // restarted, an output that went away) or on its way when it was
      // replaced is a gap of the meeting: the track is brought up to the
      // moment the new capture's first audio was played, not left as far
      // behind as the padding allows, which would put everything after it
      // that much early against the microphone.
      std::lock_guard l(E.m);
      E.alinear_al_llegar = true;
    }
    pa_threaded_mainloop_unlock(E.ml);
    if (!misma)
      linea({{"event", "output-changed"}, {"output", d->descripcion}, {"capturing", true}, {"rate", d->rate}});
    else if (d->rate != antes)
      linea({{"event", "format-changed"}, {"output", d->descripcion}, {"rate", d->rate}});
  } else {
    std::string desc = d ? d->descripcion : *nuevo;
    if (!misma) {
      // Taking the new name makes later failures on it silent, while the missing stream keeps
      // revisar trying. The rate of 0 lets a later success under that name be reported as a format
      // change.
      salida_ = Salida{*nuevo, desc, "", 0};
      linea({{"event", "output-changed"}, {"output", desc}, {"capturing", false}, {"reason", e}});
    }
    pa_threaded_mainloop_unlock(E.ml);
  }
}

}  // namespace kqtap

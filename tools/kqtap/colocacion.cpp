#include "colocacion.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>

#include "estado.hpp"
#include "reloj.hpp"

namespace kqtap {

namespace {

// When the frame `indice` of the stream was heard, in seconds of
// CLOCK_MONOTONIC, from the server's timing of the stream; none when the
// answer cannot say. The server knows how long its newest frame for us
// took from the source (`source_usec`), and, for an output's monitor, how
// long it will still take to be played (`sink_usec`): an output renders
// ahead of what it plays, and its monitor hands that out as soon as it is
// rendered.
std::optional<double> cuando_se_oyo(const pa_timing_info* ti, std::uint64_t indice) {
  if (!ti || ti->write_index_corrupt || ti->write_index < 0) return std::nullopt;
  const double rate = E.wav.rate();
  const double al_informar = double(ti->timestamp.tv_sec) + double(ti->timestamp.tv_usec) / 1e6 -
                             (reloj(CLOCK_REALTIME) - activo());
  // The timestamp is the server's moment of these counts (its clock is ours
  // on one machine): the way back to us does not move when a frame was heard.
  const double retraso = (double(ti->source_usec) - double(ti->sink_usec)) / 1e6;
  const double ultimo = double(std::uint64_t(ti->write_index) / sizeof(float));
  return al_informar - retraso - (ultimo - double(indice)) / rate;
}

// Asks the server when the first audio of the current capture was heard
// (mainloop locked, E.m held); its answer places it.
void pedir_el_momento(pa_stream* s, std::uint64_t generacion) {
  auto* op = pa_stream_update_timing_info(
      s,
      [](pa_stream* s, int bien, void* u) {
        const auto generacion = std::uint64_t(reinterpret_cast<std::uintptr_t>(u));
        const pa_timing_info* ti = bien ? pa_stream_get_timing_info(s) : nullptr;
        std::lock_guard l(E.m);
        if (!E.colocacion || E.colocacion->generacion != generacion) return;
        auto t = cuando_se_oyo(ti, E.colocacion->indice);
        // An answer far from what the arrival says is not believed: the
        // latencies of a desktop's outputs stay within a couple of seconds.
        if (!t || std::fabs(*t - E.colocacion->estimado) > 2.5) t = E.colocacion->estimado;
        colocar(*t);
      },
      reinterpret_cast<void*>(std::uintptr_t(generacion)));
  if (op)
    pa_operation_unref(op);
  else
    colocar(E.colocacion->estimado);
}

}  // namespace

void al_primer_audio(pa_stream* s, std::uint64_t indice, std::size_t legible_bytes) {
  // The first audio of a capture is placed when it was heard, not when the
  // capture was asked for: a sound server takes a varying while to deliver
  // it (most of a second on a busy machine, more after a restart). Nor is it
  // when it arrived less what is readable now: an output's monitor hands out
  // what the output has rendered and not yet played, a resumed output a
  // whole burst of it at once, so what is readable may lie ahead of the
  // clock; counted as past, it put the call up to a tenth of a second early
  // against the microphone, and a tool started again mid-take as early
  // again. The server says, in one round trip; until then the audio waits
  // here, and the arrival's estimate stands in when it does not.
  E.alinear_al_llegar = false;
  const double llegado = double(legible_bytes / sizeof(float)) / E.wav.rate();
  E.colocacion = Estado::Colocacion{indice, activo() - llegado, activo(), E.generacion};
  pedir_el_momento(s, E.generacion);
}

void recibir_audio(std::vector<std::int16_t> x) {
  if (E.colocacion)
    E.retenido.insert(E.retenido.end(), x.begin(), x.end());
  else
    encolar_audio(std::move(x));
}

void colocar(double primero) {
  const double rate = E.wav.rate();
  const double falta = (primero - E.inicio) - double(E.frames_escritos) / rate;
  if (!E.fallo_escritura) {
    if (falta > 0) encolar_ceros(std::size_t(falta * rate), nullptr);
    encolar_audio(std::move(E.retenido));
  }
  E.retenido.clear();
  E.colocacion.reset();
}

namespace {

// Time without audio is the output's own (idle, it delivers nothing) unless
// this tool was just held up.
const char* causa_del_relleno(double ahora) { return ahora < E.retenida_hasta ? RETENIDA : nullptr; }

}  // namespace

bool Relleno::revisar(double ahora) {
  std::unique_lock l(E.m);
  // A first audio whose place the server has not said in half a second is
  // placed as its arrival says.
  if (E.colocacion && ahora - E.colocacion->pedida_en > 0.5) colocar(E.colocacion->estimado);
  const double atraso = (ahora - inicio_) - 0.5 - double(E.frames_escritos) / rate_;
  // The answer takes a turn of the loop: a threshold of 0.8 s keeps the
  // track within 1.5 s of the clock, as padding at once after 1 s would.
  if (E.fallo_escritura || atraso <= 0.8 || E.colocacion) {
    preguntado_ = false;
  } else if (!preguntado_) {
    preguntado_ = true;
    preguntado_en_ = ahora;
    vueltas_sin_respuesta_ = 0;
    return true;
  } else if (!E.pregunta_en_curso && E.pregunta_fallida && E.stream && ++fallidas_ < 10) {
    // An answer that said nothing (the server busy with a stream that just
    // came back, or replaced) is no proof that the server holds nothing:
    // what it holds would come after the silence put in its place, that
    // much late. Asked again next turn.
    E.pregunta_fallida = false;
    preguntado_ = false;
  } else if (!E.pregunta_en_curso) {
    // The answer (or none, without a stream): what was missing then.
    fallidas_ = 0;
    E.pregunta_fallida = false;
    std::uint64_t guardado = E.frames_escritos;
    if (E.capturados && *E.capturados > E.leidos_del_flujo) guardado += *E.capturados - E.leidos_del_flujo;
    const double falta = (preguntado_en_ - inicio_) - 0.5 - double(guardado) / rate_;
    if (falta > 0.8) encolar_ceros(std::size_t(falta * rate_), causa_del_relleno(ahora));
    E.capturados.reset();
    preguntado_ = false;
  } else if (++vueltas_sin_respuesta_ >= 10) {
    // A server that does not answer in 2 s of our running time holds
    // nothing for us.
    const double falta = (preguntado_en_ - inicio_) - 0.5 - double(E.frames_escritos) / rate_;
    if (falta > 0.8) encolar_ceros(std::size_t(falta * rate_), causa_del_relleno(ahora));
    preguntado_ = false;
  }
  return false;
}

}  // namespace kqtap

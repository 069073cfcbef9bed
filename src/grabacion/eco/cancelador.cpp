/*
 * Takes the call's sound out of a microphone track with WebRTC's echo canceller, but only after
 * measurements have shown that it is there. buscar compares windows of both tracks and keeps the
 * delays that stand out; Busqueda::motivo turns a weak result into the logged reason for leaving
 * the track alone. quitar then derives one fixed shift from those delays and feeds the canceller
 * 10 ms frames, rewriting the microphone samples in place while it adds up energies for the
 * report.
 */
#include "grabacion/eco/cancelador.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "base/texto.hpp"
#include "grabacion/eco/medida.hpp"
#include "base/registro.hpp"

namespace sin_eco {

namespace {

// Owns the WebRTC processor. Each frame must hold 160 samples: ref_ has room for just MARCO, and
// both streams are configured as 16 kHz mono.
class CanceladorWebrtc : public Cancelador {
 public:
  explicit CanceladorWebrtc(webrtc::AudioProcessing* apm) : apm_(apm) {}
  void procesar(std::span<const float> render, std::span<float> captura) override {
    const webrtc::StreamConfig cfg(HZ, 1, false);
    // ProcessReverseStream writes its output into the buffer it reads, so the read-only render
    // frame goes through a copy.
    std::copy(render.begin(), render.end(), ref_);
    float* r[] = {ref_};
    apm_->ProcessReverseStream(r, cfg, cfg, r);
    // The reference was already shifted to the measured delay.
    apm_->set_stream_delay_ms(0);
    float* c[] = {captura.data()};
    apm_->ProcessStream(c, cfg, cfg, c);
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  float ref_[MARCO];
};

std::string rango() {
  return "entre -" + std::to_string(static_cast<int>(-DESDE_MS)) + " y +" + std::to_string(static_cast<int>(HASTA_MS)) +
         " ms";
}

// Decimals with a point whatever the desktop's locale.
std::string fijo(double v, int decimales) { return ::texto::decimal(v, decimales); }

// Takes energies, hence 10 and not 20 times the logarithm: 100 in and 1 out give 20 dB. A zero on
// either side gives 0, avoiding a division by zero or its logarithm.
double decibelios(double entrada, double salida) {
  if (entrada == 0 || salida == 0) return 0;
  return 10 * std::log10(entrada / salida);
}

double suma_de_cuadrados(std::span<const float> x) {
  double s = 0;
  for (float v : x) s += double(v) * double(v);
  return s;
}

}  // namespace

std::unique_ptr<Cancelador> cancelador() {
  webrtc::Config config;
  // A delay estimate that does not trust the reported one, and the longer
  // filter, which copes with a room's tail.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (!apm) return nullptr;
  // The wrapper takes ownership before the setup steps, so the early returns below also free the
  // processor.
  auto out = std::make_unique<CanceladorWebrtc>(apm);
  const webrtc::ProcessingConfig pc = {{webrtc::StreamConfig(HZ, 1, false), webrtc::StreamConfig(HZ, 1, false),
                                        webrtc::StreamConfig(HZ, 1, false), webrtc::StreamConfig(HZ, 1, false)}};
  if (apm->Initialize(pc) != webrtc::AudioProcessing::kNoError) return nullptr;
  apm->high_pass_filter()->Enable(false);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  if (apm->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError) return nullptr;
  return out;
}

// Goes from the least evidence up. Half the windows are enough: 4 hits of 8 confirm the echo,
// while 3 of 8 give the last text.
std::optional<std::string> Busqueda::motivo() const {
  if (confirmado()) return std::nullopt;
  if (medidas == 0) return std::string("la llamada no sonó lo bastante para buscar su eco en tu micrófono");
  if (retrasos_ms.empty()) return "no se encontró el audio de la llamada en tu micrófono " + rango();
  return "el audio de la llamada solo apareció en tu micrófono en " + std::to_string(retrasos_ms.size()) + " de " +
         std::to_string(medidas) + " tramos (" + rango() + "): no basta para quitar el eco";
}

Busqueda buscar(std::span<const float> mic, std::span<const float> referencia) {
  const auto mic4 = quitar_eco::preparar(mic);
  const auto ref4 = quitar_eco::preparar(referencia);
  const auto inicios = quitar_eco::ventanas(ref4);
  const auto medidas = quitar_eco::medir(mic4, ref4, inicios);
  Busqueda b;
  b.medidas = medidas.size();
  for (const auto& m : medidas) {
    // A hit needs a peak at least 15 times the window's mean likeness. Misses still count in
    // medidas, so they weigh against confirmation.
    if (m.destaque >= DESTAQUE_MINIMO) {
      b.retrasos_ms.push_back(m.retraso_ms);
      b.parecidos.push_back(m.parecido);
    }
  }
  return b;
}

Informe quitar(std::vector<float>& mic, std::span<const float> referencia, std::unique_ptr<Cancelador> canc) {
  const auto inicio = std::chrono::steady_clock::now();
  auto segundos = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count(); };

  Informe inf;
  const Busqueda b = buscar(mic, referencia);
  if (auto motivo = b.motivo()) {
    registro::escribir("[eco] " + *motivo + ": se transcribe tal cual (" + fijo(segundos(), 1) + " s)");
    return inf;
  }
  if (!canc) canc = cancelador();
  if (!canc) {
    registro::escribir("[eco] no se pudo preparar el cancelador de eco: se transcribe tal cual");
    return inf;
  }

  inf.min_ms = *std::min_element(b.retrasos_ms.begin(), b.retrasos_ms.end());
  inf.max_ms = *std::max_element(b.retrasos_ms.begin(), b.retrasos_ms.end());
  inf.parecido = std::max(0.0f, *std::max_element(b.parecidos.begin(), b.parecidos.end()));
  // The shift stops 20 ms short of the smallest delay, so that the reference reaches the canceller
  // ahead of its echo. A min_ms of 120 gives 100 ms, or 1600 samples; one of -250 gives -4320, and
  // the reference is read ahead.
  inf.desplazamiento = std::lround((inf.min_ms - 20.0) * HZ / 1000.0);

  double eco_in = 0, eco_out = 0, sis_in = 0, sis_out = 0;
  float render[MARCO];
  const long n_ref = static_cast<long>(referencia.size());
  // Whole frames only: a tail shorter than 160 samples stays as it was.
  const std::size_t marcos = mic.size() / MARCO;
  for (std::size_t i = 0; i < marcos; ++i) {
    for (std::size_t j = 0; j < MARCO; ++j) {
      // Signed, because a positive shift makes k negative at the start; positions outside the
      // reference are fed as silence.
      const long k = static_cast<long>(i * MARCO + j) - inf.desplazamiento;
      render[j] = (k >= 0 && k < n_ref) ? referencia[static_cast<std::size_t>(k)] : 0.0f;
    }
    std::span<float> captura(mic.data() + i * MARCO, MARCO);
    const double e_in = suma_de_cuadrados(captura);
    canc->procesar(std::span<const float>(render, MARCO), captura);
    const double e_out = suma_de_cuadrados(captura);
    const double p_ref = suma_de_cuadrados(std::span<const float>(render, MARCO)) / MARCO;
    if (p_ref > 1e-6) {
      sis_in += e_in;
      sis_out += e_out;
      inf.s_sistema += 0.01;
      // A frame that lost more than 10 dB counts as dominated by the echo: 5 in and 0.4 out
      // qualifies, since 4 < 5.
      if (10 * e_out < e_in) {
        eco_in += e_in;
        eco_out += e_out;
        inf.s_eco += 0.01;
      }
    }
  }
  inf.quitado = true;
  inf.db_eco = decibelios(eco_in, eco_out);
  inf.db_sistema = decibelios(sis_in, sis_out);
  const double t = segundos();
  registro::escribir("[eco] tu micrófono trae el audio del sistema (retraso " + fijo(inf.min_ms, 0) + "–" +
                     fijo(inf.max_ms, 0) + " ms, parecido " + fijo(inf.parecido, 2) + "): se quitaron " +
                     fijo(inf.db_eco, 1) + " dB en " + fijo(inf.s_eco, 0) + " s dominados por el eco y " +
                     fijo(inf.db_sistema, 1) + " dB en " + fijo(inf.s_sistema, 0) + " s con sistema · " + fijo(t, 1) +
                     " s (" + fijo((mic.size() / double(HZ)) / std::max(t, 0.001), 0) + "x tiempo real)");
  return inf;
}

}  // namespace sin_eco

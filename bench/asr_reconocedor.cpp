// Figures for the recogniser of one track and the decoder, on a generated
// 10-minute recording with the tiny test model:
//   - the recogniser (trimming, packages, passes, turns) against one bare
//     whisper.cpp run over the same samples and model, as a time ratio;
//   - the decoder's throughput in seconds of audio per second (WAV and MP3).
// Run by hand: ./bench_asr_reconocedor
#include <whisper.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "reconocimiento/asr.hpp"
#include "audio/audio.hpp"

namespace {

double segundos_desde(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Ten minutes of meeting: sentences in both languages with pauses between them.
std::vector<float> grabacion() {
  const char* frases[][2] = {
      {"buenos días a todos, empezamos la reunión semanal del proyecto", "es"},
      {"the deployment is scheduled for next friday after the review", "en"},
      {"necesitamos revisar el presupuesto antes del cierre del trimestre", "es"},
      {"can you share the numbers from last month with the team", "en"},
      {"de acuerdo, lo reviso esta tarde y te escribo", "es"},
  };
  std::vector<float> x;
  std::size_t i = 0;
  while (x.size() < 600u * 16000u) {
    auto v = apoyo::muestras_habladas(frases[i % 5][0], frases[i % 5][1]);
    x.insert(x.end(), v.begin(), v.end());
    auto s = apoyo::silencio(0.5 + static_cast<double>(i % 4));
    x.insert(x.end(), s.begin(), s.end());
    ++i;
  }
  x.resize(600u * 16000u);
  return x;
}

}  // namespace

int main() {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto modelo = apoyo::modelo_whisper_diminuto();
  auto x = grabacion();
  const double audio = static_cast<double>(x.size()) / 16000.0;

  asr::ModelPool pool;
  auto ctx = pool.get(modelo);
  if (!ctx.ok()) {
    std::fprintf(stderr, "%s\n", ctx.error().c_str());
    return 1;
  }

  // Bare whisper.cpp: one run over all samples, greedy defaults, same threads,
  // on a thread of its own as the recogniser's runs are (an idle OpenMP team
  // left on this thread would slow the recogniser's runs that follow).
  auto t0 = std::chrono::steady_clock::now();
  int r = 0, segmentos = 0;
  std::thread([&] {
    whisper_state* st = whisper_init_state(ctx.valor().get());
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = asr::hilos();
    p.language = "es";
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    r = whisper_full_with_state(ctx.valor().get(), st, p, x.data(), static_cast<int>(x.size()));
    segmentos = whisper_full_n_segments_from_state(st);
    whisper_free_state(st);
  }).join();
  const double bare = segundos_desde(t0);

  t0 = std::chrono::steady_clock::now();
  auto t = asr::transcribe_samples_seguido(ctx.valor(), x, "es+en", std::nullopt, {});
  const double nuestro = segundos_desde(t0);

  std::printf("audio: %.0f s · hilos de whisper: %d\n", audio, asr::hilos());
  std::printf("whisper.cpp directo: %.2f s (%.0f× tiempo real, código %d, %d segmentos)\n", bare, audio / bare, r,
              segmentos);
  if (t.ok())
    std::printf("reconocedor:         %.2f s (%.0f× tiempo real, %zu turnos)\n", nuestro, audio / nuestro,
                t.valor().segments.size());
  else
    std::printf("reconocedor falló: %s\n", t.error().c_str());
  std::printf("razón reconocedor / directo: %.2f\n", nuestro / bare);

  auto dir = apoyo::carpeta_nueva("bench-decodificar");
  apoyo::escribir_wav(dir / "g.wav", x);
  apoyo::ejecutar({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", (dir / "g.wav").string(), "-ar", "44100",
                   "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", (dir / "g.mp3").string()});
  for (const char* nombre : {"g.wav", "g.mp3"}) {
    t0 = std::chrono::steady_clock::now();
    auto d = audio::decode_to_mono_16k(dir / nombre);
    const double s = segundos_desde(t0);
    if (!d.ok()) {
      std::printf("decodificar %s falló: %s\n", nombre, d.error().c_str());
      continue;
    }
    std::printf("decodificar %s: %.3f s → %.0f s de audio por segundo\n", nombre, s,
                static_cast<double>(d.valor().size()) / 16000.0 / s);
  }
  return 0;
}

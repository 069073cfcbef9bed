// Figures for the whole transcription road of one recording: a take with a
// microphone track (Spanish) and a system track (English), 600 s each by
// default, transcribed
//   - through the queue: job taken, both tracks decoded, echo searched,
//     trimmed, recognised, merged and cleaned, turns stored, events sent;
//   - by the recogniser called directly over the same decoded tracks;
//   - by one bare whisper.cpp call per track (greedy defaults, same threads);
// each with the processors it kept busy, the ratios between them, and the
// share of everything but recognition beside its goal (under 5 %). With
// "base" the model is one of the smallest catalogue model's own widths
// (random weights), so recognition costs what it costs with the real model;
// by default it is the tiny test model. Whisper runs on the app's own
// thread count (the test support that makes the models asks tests for two;
// the benchmark does not keep that), which it prints; a count set by hand
// in NUVARO_HILOS_DE_WHISPER is kept and said.
// Run by hand: ./bench_pipeline [base] [seconds per track]
#include <whisper.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "apoyo/audio.hpp"
#include "base/datos.hpp"
#include "reconocimiento/asr.hpp"
#include "audio/audio.hpp"
#include "transcripcion/trabajador.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/eventos.hpp"
#include "transcripcion/apoyo_transcripcion.hpp"
#include "transcripcion/comandos.hpp"
#include "transcripcion/etapas.hpp"

namespace fs = std::filesystem;

namespace {

double segundos_desde(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double proceso_de_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// How long a piece of work took and how many processors it kept busy.
struct Medida {
  double segundos = 0, nucleos = 0;
};
template <class F>
Medida medir(F&& f) {
  const double cpu = proceso_de_cpu();
  const auto t = std::chrono::steady_clock::now();
  f();
  Medida m;
  m.segundos = segundos_desde(t);
  m.nucleos = m.segundos > 0 ? (proceso_de_cpu() - cpu) / m.segundos : 0;
  return m;
}

std::string carga() {
  std::ifstream f("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  f >> a >> b >> c;
  char t[64];
  std::snprintf(t, sizeof t, "%.2f %.2f %.2f", a, b, c);
  return t;
}

// One side of a call: its sentences, with pauses in which the other side
// speaks.
std::vector<float> lado(const std::vector<std::pair<const char*, const char*>>& frases, double desfase,
                        std::size_t muestras) {
  std::vector<float> x = apoyo::silencio(desfase);
  std::size_t i = 0;
  while (x.size() < muestras) {
    auto v = apoyo::muestras_habladas(frases[i % frases.size()].first, frases[i % frases.size()].second);
    x.insert(x.end(), v.begin(), v.end());
    auto s = apoyo::silencio(3.0 + double(i % 3));
    x.insert(x.end(), s.begin(), s.end());
    ++i;
  }
  x.resize(muestras);
  return x;
}

// One bare whisper.cpp run over a whole track, on a thread of its own (as the
// recogniser's runs are, so that no idle OpenMP team is left on this one):
// its segments, or the error code.
int whisper_directo(whisper_context* ctx, const std::vector<float>& x, const char* idioma) {
  int segmentos = 0;
  std::thread([&] {
    whisper_state* st = whisper_init_state(ctx);
    if (!st) {
      segmentos = -1;
      return;
    }
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = asr::hilos();
    p.language = idioma;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    const int r = whisper_full_with_state(ctx, st, p, x.data(), static_cast<int>(x.size()));
    segmentos = r == 0 ? whisper_full_n_segments_from_state(st) : -r;
    whisper_free_state(st);
  }).join();
  return segmentos;
}

}  // namespace

int main(int argc, char** argv) {
  const bool base = argc > 1 && std::string(argv[1]) == "base";
  const int segundos = argc > 1 + base ? std::atoi(argv[1 + base]) : 600;
  if (segundos <= 0) {
    std::fprintf(stderr, "uso: bench_pipeline [base] [segundos por pista]\n");
    return 2;
  }
  const std::size_t muestras = static_cast<std::size_t>(segundos) * 16000u;
  // Whether the thread count was set by hand, before the test support that
  // makes the models sets its own for tests.
  const bool hilos_a_mano = std::getenv("NUVARO_HILOS_DE_WHISPER") != nullptr;
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const fs::path dir = apoyo::carpeta_nueva("bench-pipeline");
  ::setenv("XDG_DATA_HOME", (dir / "datos").c_str(), 1);
  const fs::path datos = arranque::carpeta_de_datos().valor();
  fs::create_directories(datos / "modelos");
  fs::create_symlink(base ? apoyo::modelo_base_con_tamano_de_catalogo() : prueba::modelo_con_tamano_de_catalogo(),
                     datos / "modelos" / models::modelos().back().archivo);
  if (!hilos_a_mano) ::unsetenv("NUVARO_HILOS_DE_WHISPER");

  const auto mic_generado = lado({{"buenos días a todos, empezamos la reunión semanal del proyecto", "es"},
                         {"necesitamos revisar el presupuesto antes del cierre del trimestre", "es"},
                         {"de acuerdo, lo reviso esta tarde y te escribo", "es"}},
                        0.0, muestras);
  const auto sis_generado = lado({{"the deployment is scheduled for next friday after the review", "en"},
                         {"can you share the numbers from last month with the team", "en"}},
                        2.5, muestras);
  apoyo::escribir_wav(dir / "mic.wav", mic_generado);
  apoyo::escribir_wav(dir / "sis.wav", sis_generado);
  // The direct calls get the tracks as the queue decodes them from the files.
  auto mic_leido = audio::decode_to_mono_16k(dir / "mic.wav");
  auto sis_leido = audio::decode_to_mono_16k(dir / "sis.wav");
  if (!mic_leido || !sis_leido) {
    std::fprintf(stderr, "no se pudieron leer las pistas: %s\n",
                 (!mic_leido ? mic_leido.error() : sis_leido.error()).c_str());
    return 1;
  }
  const std::vector<float>& mic = mic_leido.valor();
  const std::vector<float>& sis = sis_leido.valor();

  Estados estados;
  auto c = db::open_con_clave(dir, std::nullopt);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
  estados.crear<EnProceso>();
  estados.crear<Cancelacion>();
  estados.crear<cola::Cola>();
  auto pool = estados.crear<asr::ModelPool>();
  eventos::instalar([](const std::string&, const nlohmann::json&, const eventos::Destino&) {});

  // Load the model once so that neither side pays for it.
  auto ctx = pool->get(datos / "modelos" / models::modelos().back().archivo);
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().c_str());
    return 1;
  }

  std::printf("audio: 2 pistas × %d s (%s) · hilos de whisper: %d (%s) · carga media (1, 5, 15 min): %s\n", segundos,
              base ? "modelo generado de las medidas del básico, pesos al azar" : "modelo de prueba diminuto",
              asr::hilos(), hilos_a_mano ? "fijados a mano en NUVARO_HILOS_DE_WHISPER" : "los de la app",
              carga().c_str());
  std::fflush(stdout);

  // The whole road, from a queued take to stored turns.
  std::int64_t id = 0;
  {
    auto g = estados.obtener<db::Db>().conn();
    if (!db::ejecutar(g, "INSERT INTO meetings (title, kind, started_at) VALUES ('bench', 'meeting', 1700000000)"))
      return 1;
    id = sqlite3_last_insert_rowid(g);
    db::NuevaToma t;
    t.mic_path = dir / "mic.wav";
    t.sys_path = dir / "sis.wav";
    t.seconds = segundos;
    t.started_at = 1700000000;
    if (!db::fijar_tomas(g, id, {t}) || !db::en_transaccion(g, [&] { return cola::encolar_en(g, id, {1}); }))
      return 1;
  }
  etapas::poner_a_cero();
  auto& q = estados.obtener<cola::Cola>();
  const Medida camino = medir([&] {
    cola::despertar(estados);
    while (q.despierta.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const double todo = camino.segundos;
  std::int64_t turnos = 0;
  std::string estado;
  {
    auto g = estados.obtener<db::Db>().conn();
    turnos = prueba::entero(g, "SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id));
    auto s = db::Sentencia::preparar(g, "SELECT estado || ' ' || coalesce(error, '') FROM transcription_jobs");
    if (s && s.valor().paso().valor_o(false)) estado = s.valor().texto(0);
  }

  std::printf("camino entero (cola → turnos guardados): %8.2f s · %4.1f núcleos ocupados · %lld turnos · trabajo: %s\n",
              todo, camino.nucleos, static_cast<long long>(turnos), estado.c_str());
  const auto sumas = etapas::sumas();
  double medido = 0;
  for (std::size_t i = 0; i < etapas::CUANTAS; ++i) {
    const double s = sumas[i] / 1e9;
    medido += s;
    std::printf("  %-24s %8.2f s  %5.1f %%\n", std::string(etapas::nombre(static_cast<etapas::Etapa>(i))).c_str(), s,
                s / todo * 100.0);
  }
  std::printf("  %-24s %8.2f s  %5.1f %%\n", "el resto (cola, eventos)", std::max(0.0, todo - medido),
              std::max(0.0, todo - medido) / todo * 100.0);
  const double reconocer = sumas[static_cast<std::size_t>(etapas::Etapa::Reconocer)] / 1e9;
  const double resto = std::max(0.0, todo - reconocer) / todo * 100.0;
  std::printf("todo menos el reconocimiento: %.1f %% del total (meta < 5 %%%s): %s\n", resto,
              base ? "" : ", con el modelo básico", resto < 5.0 ? "cumplida" : "NO cumplida");
  std::fflush(stdout);

  // The recogniser called directly over the same decoded tracks.
  Resultado<asr::Transcript> a = error(""), b = error("");
  const Medida solo = medir([&] {
    a = asr::transcribe_samples_seguido(ctx.valor(), mic, "es+en", std::nullopt, {});
    b = asr::transcribe_samples_seguido(ctx.valor(), sis, "es+en", std::nullopt, {});
  });
  if (!a || !b) {
    std::fprintf(stderr, "el reconocedor falló: %s\n", (!a ? a.error() : b.error()).c_str());
    return 1;
  }

  std::printf("reconocedor llamado directamente:         %8.2f s · %4.1f núcleos ocupados · %zu + %zu turnos\n",
              solo.segundos, solo.nucleos, a.valor().segments.size(), b.valor().segments.size());
  std::fflush(stdout);

  // Bare whisper.cpp over the same tracks.
  int sm = 0, ss = 0;
  const Medida directo = medir([&] {
    sm = whisper_directo(ctx.valor().get(), mic, "es");
    ss = whisper_directo(ctx.valor().get(), sis, "en");
  });

  std::printf("whisper.cpp directo (una llamada por pista): %5.2f s · %4.1f núcleos ocupados · %d + %d segmentos\n",
              directo.segundos, directo.nucleos, sm, ss);
  std::printf("proporción camino / reconocedor: %.2f · camino / whisper.cpp directo: %.2f · carga media al "
              "terminar: %s\n",
              todo / solo.segundos, todo / directo.segundos, carga().c_str());
  eventos::instalar(nullptr);
  return 0;
}

// Figures for the whole transcription road of one recording against the bare
// recogniser: a 10-minute take with a microphone track (Spanish) and a
// system track (English), transcribed with the tiny test model
//   - through the queue: job taken, both tracks decoded, echo searched,
//     trimmed, recognised, merged and cleaned, turns stored, events sent;
//   - by two bare recogniser calls over the same decoded tracks;
// and their ratio, and the share of everything but recognition beside its
// goal (under 5 %). With "base" the model is one of the smallest catalogue
// model's own widths (random weights), so recognition costs what it costs
// with the real model; by default it is the tiny test model.
// Run by hand: ./bench_pipeline [base]
#include <whisper.h>

#include <chrono>
#include <cstdio>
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

// Ten minutes of one side of a call: its sentences, with pauses in which the
// other side speaks.
std::vector<float> lado(const std::vector<std::pair<const char*, const char*>>& frases, double desfase) {
  std::vector<float> x = apoyo::silencio(desfase);
  std::size_t i = 0;
  while (x.size() < 600u * 16000u) {
    auto v = apoyo::muestras_habladas(frases[i % frases.size()].first, frases[i % frases.size()].second);
    x.insert(x.end(), v.begin(), v.end());
    auto s = apoyo::silencio(3.0 + double(i % 3));
    x.insert(x.end(), s.begin(), s.end());
    ++i;
  }
  x.resize(600u * 16000u);
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  const bool base = argc > 1 && std::string(argv[1]) == "base";
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const fs::path dir = apoyo::carpeta_nueva("bench-pipeline");
  ::setenv("XDG_DATA_HOME", (dir / "datos").c_str(), 1);
  const fs::path datos = arranque::carpeta_de_datos().valor();
  fs::create_directories(datos / "modelos");
  fs::create_symlink(base ? apoyo::modelo_base_con_tamano_de_catalogo() : prueba::modelo_con_tamano_de_catalogo(),
                     datos / "modelos" / models::modelos().back().archivo);

  const auto mic = lado({{"buenos días a todos, empezamos la reunión semanal del proyecto", "es"},
                         {"necesitamos revisar el presupuesto antes del cierre del trimestre", "es"},
                         {"de acuerdo, lo reviso esta tarde y te escribo", "es"}},
                        0.0);
  const auto sis = lado({{"the deployment is scheduled for next friday after the review", "en"},
                         {"can you share the numbers from last month with the team", "en"}},
                        2.5);
  apoyo::escribir_wav(dir / "mic.wav", mic);
  apoyo::escribir_wav(dir / "sis.wav", sis);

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

  // Bare recogniser calls over the decoded tracks; the faster of two rounds
  // (the first one also warms the caches).
  Resultado<asr::Transcript> a = error(""), b = error("");
  double bare = 1e300;
  for (int ronda = 0; ronda < 2; ++ronda) {
    auto t = std::chrono::steady_clock::now();
    a = asr::transcribe_samples_seguido(ctx.valor(), mic, "es+en", std::nullopt, {});
    b = asr::transcribe_samples_seguido(ctx.valor(), sis, "es+en", std::nullopt, {});
    bare = std::min(bare, segundos_desde(t));
    if (!a || !b) {
      std::fprintf(stderr, "el reconocedor falló: %s\n", (!a ? a.error() : b.error()).c_str());
      return 1;
    }
  }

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
    t.seconds = 600;
    t.started_at = 1700000000;
    if (!db::fijar_tomas(g, id, {t}) || !db::en_transaccion(g, [&] { return cola::encolar_en(g, id, {1}); }))
      return 1;
  }
  etapas::poner_a_cero();
  auto t0 = std::chrono::steady_clock::now();
  cola::despertar(estados);
  auto& q = estados.obtener<cola::Cola>();
  while (q.despierta.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double todo = segundos_desde(t0);
  std::int64_t turnos = 0;
  std::string estado;
  {
    auto g = estados.obtener<db::Db>().conn();
    turnos = prueba::entero(g, "SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id));
    auto s = db::Sentencia::preparar(g, "SELECT estado || ' ' || coalesce(error, '') FROM transcription_jobs");
    if (s && s.valor().paso().valor_o(false)) estado = s.valor().texto(0);
  }

  std::printf("audio: 2 pistas × 600 s (%s)\n",
              base ? "modelo generado de las medidas del básico, pesos al azar" : "modelo de prueba diminuto");
  std::printf("reconocedor solo (2 llamadas): %.2f s · %zu + %zu turnos\n", bare, a.valor().segments.size(),
              b.valor().segments.size());
  std::printf("camino entero (cola → turnos guardados): %.2f s · %lld turnos · trabajo: %s\n", todo,
              static_cast<long long>(turnos), estado.c_str());
  std::printf("proporción camino / reconocedor: %.2f\n", todo / bare);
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
  eventos::instalar(nullptr);
  return 0;
}

// The time from letting go of the dictation key to the text typed, for 5
// seconds of speech with the tiny test model, split into its steps:
//   - decode: stopping the microphone capture and taking its samples;
//   - recognition: the model from the pool and the recogniser;
//   - cleanup: the polishing of the text;
//   - insertion: the clipboard and the keystroke (here a stand-in that only
//     takes the text: the desktop's own cost is measured under X by hand).
// The microphone is the scripted audio layer, fed the 5 seconds at once.
// Run by hand: ./bench_dictado_latencia
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "base/datos.hpp"
#include "biblioteca/db.hpp"
#include "dictado/enganches.hpp"
#include "dictado/sesion.hpp"
#include "fakes/audio_falso.hpp"
#include "grabacion/sesion.hpp"
#include "reconocimiento/pool.hpp"

namespace {

constexpr double META_SEGUNDOS = 1.0;  // what a person waits for before it feels slow

std::vector<float> cinco_segundos() {
  auto x = apoyo::muestras_habladas(
      "hola, esto es una prueba del dictado con una frase de unos cinco segundos de largo", "es");
  x.resize(5 * 16000, 0.0f);
  return x;
}

}  // namespace

int main() {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const auto raiz = apoyo::carpeta_temporal() / "bench-dictado";
  std::filesystem::remove_all(raiz);
  std::filesystem::create_directories(raiz);
  ::setenv("XDG_DATA_HOME", (raiz / "datos").c_str(), 1);
  apoyo::instalar_modelo_del_catalogo(arranque::carpeta_de_datos().valor());

  Estados estados;
  auto c = db::open_con_clave(raiz, std::nullopt);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
  estados.crear<Sessions>();
  estados.crear<asr::ModelPool>();
  dictado::enlazar(estados);
  auto& eng = *estados.buscar<dictado::Enganches>();
  eng.accesibilidad = [] { return true; };
  eng.insertar = [](const std::string&) -> Resultado<dictado::Pegado> { return dictado::Pegado::EnCampo; };
  ::enganches_de(estados).exigir_microfono = [] { return std::optional<std::string>(); };

  auto audio = falso::instalar();
  falso::Disp mic;
  mic.nombre = "Micrófono";
  mic.uid = "mic-1";
  mic.entrada = true;
  audio->poner(1, mic);
  audio->entrada_por_defecto_es(1);

  const auto habla = cinco_segundos();
  std::vector<dictation::Tiempos> vueltas;
  std::vector<double> totales;
  for (int i = 0; i < 6; ++i) {
    if (auto r = dictation::start_dictation(estados); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    for (std::size_t p = 0; p < habla.size(); p += 320)
      audio->entregar(std::span<const float>(habla).subspan(p, std::min<std::size_t>(320, habla.size() - p)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dictation::Tiempos t;
    const auto soltada = std::chrono::steady_clock::now();
    auto r = dictation::stop_dictation(estados, &t);
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - soltada).count();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    if (i == 0) continue;  // the first one loads the model
    vueltas.push_back(t);
    totales.push_back(total);
  }
  auto mediana = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto de = [&](double dictation::Tiempos::*campo) {
    std::vector<double> v;
    for (const auto& t : vueltas) v.push_back(t.*campo);
    return mediana(v);
  };
  std::printf("dictado de 5 s con el modelo diminuto, mediana de %zu vueltas (el modelo ya cargado)\n",
              vueltas.size());
  std::printf("  decodificación   %8.1f ms\n", 1000 * de(&dictation::Tiempos::decodificacion));
  std::printf("  reconocimiento   %8.1f ms\n", 1000 * de(&dictation::Tiempos::reconocimiento));
  std::printf("  limpieza         %8.1f ms\n", 1000 * de(&dictation::Tiempos::pulido));
  std::printf("  inserción        %8.1f ms  (sustituto sin escritorio)\n", 1000 * de(&dictation::Tiempos::insercion));
  std::printf("  total            %8.1f ms   meta: < %.0f ms\n", 1000 * mediana(totales), 1000 * META_SEGUNDOS);
  recorder::instalar_audio(nullptr);
  std::filesystem::remove_all(raiz);
  return 0;
}

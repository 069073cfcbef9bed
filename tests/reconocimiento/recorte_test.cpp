// Voice-activity trimming: the fallback's region rules as tables, real
// speech through the fallback, and whisper.cpp's Silero detector with the
// generated never-speech model.
#include <gtest/gtest.h>

#include <whisper.h>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/vad.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<bool> cuadros(std::initializer_list<std::pair<bool, int>> tramos) {
  std::vector<bool> v;
  for (auto [voz, n] : tramos) v.insert(v.end(), static_cast<std::size_t>(n), voz);
  return v;
}

TEST(RegionesDeCuadros, ReglasDeAperturaYCierre) {
  struct Caso {
    const char* nombre;
    std::vector<bool> con_voz;
    std::vector<vad::Region> regiones;
  };
  Caso casos[] = {
      {"5 con voz y 20 sin voz: nada", cuadros({{false, 30}, {true, 5}, {false, 20}}), {}},
      {"6 con voz desde 30", cuadros({{false, 30}, {true, 6}, {false, 20}}), {{18, 48}}},
      {"6 con voz desde 4: empieza en 0", cuadros({{false, 4}, {true, 6}, {false, 20}}), {{0, 22}}},
      {"19 sin voz no cierran", cuadros({{false, 30}, {true, 6}, {false, 19}, {true, 6}, {false, 20}}), {{18, 73}}},
      {"20 sin voz cierran", cuadros({{false, 30}, {true, 6}, {false, 20}, {true, 6}, {false, 20}}), {{18, 48}, {44, 74}}},
      {"abierta al final: llega a F", cuadros({{false, 30}, {true, 2}, {false, 4}}), {{18, 36}}},
      {"abierta al final con 5: nada", cuadros({{false, 30}, {true, 2}, {false, 3}}), {}},
      {"sin cuadros", {}, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(vad::regiones_de_cuadros(c.con_voz), c.regiones) << c.nombre;
}

TEST(MergeOverlapping, TocarseTambienUne) {
  using R = std::vector<vad::Region>;
  EXPECT_EQ(vad::merge_overlapping({{0, 10}, {10, 20}}), (R{{0, 20}}));
  EXPECT_EQ(vad::merge_overlapping({{0, 10}, {5, 8}, {11, 12}}), (R{{0, 10}, {11, 12}}));
  EXPECT_EQ(vad::merge_overlapping({}), R{});
}

TEST(DetectRegions, VozRealEntreSilencios) {
  auto voz = apoyo::muestras_habladas("buenos días, empezamos la reunión", "es");
  std::vector<float> x = apoyo::silencio(2.0);
  x.insert(x.end(), voz.begin(), voz.end());
  auto s = apoyo::silencio(2.0);
  x.insert(x.end(), s.begin(), s.end());
  auto r = vad::detect_regions(x);
  ASSERT_FALSE(r.empty());
  for (const auto& [a, b] : r) {
    EXPECT_EQ(a % 256, 0u);
    EXPECT_EQ(b % 256, 0u);
  }
  // The voice starts at 2 s and lasts the sentence; the margins are 12 frames.
  EXPECT_GE(r.front().first, 32000u - 12 * 256 - 256);
  EXPECT_LE(r.back().second, 32000u + voz.size() + 20 * 256 + 12 * 256);
  EXPECT_TRUE(vad::detect_regions(apoyo::silencio(3.0)).empty());
  EXPECT_TRUE(vad::detect_regions(std::vector<float>(255, 0.5f)).empty());
}

TEST(Recortar, SinCarpetaDeDatosUsaElRespaldo) {
  auto voz = apoyo::muestras_habladas("hola", "es");
  std::vector<float> x = apoyo::silencio(1.0);
  x.insert(x.end(), voz.begin(), voz.end());
  auto r = vad::recortar(x);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->sin_voz);
  std::size_t total = 0;
  for (const auto& [a, b] : r->regiones) total += b - a;
  EXPECT_EQ(r->muestras.size(), total);
  EXPECT_EQ(r->muestras.front(), x[r->regiones.front().first]);
  EXPECT_FALSE(vad::recortar({}));
}

// One test for everything Silero: its state lives as long as the process.
TEST(Recortar, SileroSeBuscaHastaQueCargaYLuegoSeQueda) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto datos = apoyo::carpeta_nueva("datos");
  fs::create_directories(datos / "modelos");
  vad::recordar_carpeta_de_datos(datos);
  auto voz = apoyo::muestras_habladas("esto es una prueba del detector de voz", "es");
  std::vector<float> x = apoyo::silencio(1.0);
  x.insert(x.end(), voz.begin(), voz.end());

  // No model yet: the fallback finds the voice.
  EXPECT_TRUE(vad::recortar(x));

  // The never-speech model placed later is picked up on the next call.
  const fs::path modelo = datos / "modelos" / "ggml-silero-v6.2.0.bin";
  fs::copy_file(apoyo::modelo_vad(apoyo::Voz::nunca), modelo);
  EXPECT_FALSE(vad::recortar(x));

  // Once loaded, removing the file changes nothing.
  fs::remove(modelo);
  EXPECT_FALSE(vad::recortar(x));

  // A track without voice that must not be recognised fails with the text the pipeline looks for.
  asr::ModelPool pool;
  auto ctx = pool.get(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  asr::Seguimiento seg;
  seg.omitir_sin_voz = true;
  auto r = asr::transcribe_samples_seguido(ctx.valor(), x, "es", std::nullopt, std::move(seg));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se detectó voz en esta pista");

  // Without the flag the whole track goes to whisper.cpp.
  auto entera = asr::transcribe_samples_seguido(ctx.valor(), x, "es", std::nullopt, {});
  ASSERT_TRUE(entera.ok()) << entera.error();
  EXPECT_DOUBLE_EQ(entera.valor().segundos_de_audio, static_cast<double>(x.size()) / 16000.0);
}

}  // namespace

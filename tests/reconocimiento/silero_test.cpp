// Silero's state lives as long as the process, so each case runs in a child
// process of its own.
#include <gtest/gtest.h>

#include <whisper.h>

#include <fstream>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "reconocimiento/vad.hpp"

namespace fs = std::filesystem;

namespace {

// One second of silence sits at each end, 16000 samples at 16 kHz, so a detector that hears voice
// everywhere must start its first region before sample 16000. siempre_voz relies on that.
std::vector<float> pista() {
  auto voz = apoyo::muestras_habladas("el detector siempre oye voz", "es");
  std::vector<float> x = apoyo::silencio(1.0);
  x.insert(x.end(), voz.begin(), voz.end());
  auto s = apoyo::silencio(1.0);
  x.insert(x.end(), s.begin(), s.end());
  return x;
}

// Whatever file is passed gets the name the detector looks for, so a broken file reaches the
// loader just as a good one does.
fs::path datos_con(const fs::path& modelo) {
  auto datos = apoyo::carpeta_nueva("datos-silero");
  fs::create_directories(datos / "modelos");
  fs::copy_file(modelo, datos / "modelos" / "ggml-silero-v6.2.0.bin");
  return datos;
}

// The child's checks: exit code 0 when they hold.
int siempre_voz(const fs::path& datos, const std::vector<float>& x) {
  // whisper's own log is silenced, so it does not mix with the stderr text that EXPECT_EXIT
  // matches.
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  // Must come before recortar, which looks for the model in this folder.
  vad::recordar_carpeta_de_datos(datos);
  auto r = vad::recortar(x);
  if (!r || r->regiones.empty()) return 1;
  if (r->regiones.back().second > x.size() || r->regiones.front().first >= 16000) return 2;
  std::size_t total = 0;
  for (std::size_t i = 0; i < r->regiones.size(); ++i) {
    auto [a, b] = r->regiones[i];
    // Regions are half-open, not empty and in order, with a gap between neighbours: one that
    // starts exactly where the previous one ends also fails.
    if (a >= b || (i > 0 && a <= r->regiones[i - 1].second)) return 3;
    total += b - a;
  }
  // The trimmed samples hold the regions and nothing else, so the lengths must add up exactly.
  return total == r->muestras.size() ? 0 : 4;
}

int no_carga(const fs::path& datos, const std::vector<float>& x) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  vad::recordar_carpeta_de_datos(datos);
  auto a = vad::recortar(x);  // logs the failure, then falls back
  // A good model put in its place later is not tried again.
  fs::remove(datos / "modelos" / "ggml-silero-v6.2.0.bin");
  fs::copy_file(apoyo::modelo_vad(apoyo::Voz::nunca), datos / "modelos" / "ggml-silero-v6.2.0.bin");
  auto b = vad::recortar(x);
  if (!a || !b) return 1;
  // Both calls must match detect_regions, the fallback. Had the second call loaded the new model,
  // which never hears voice, the regions would differ.
  return a->regiones == vad::detect_regions(x) && b->regiones == a->regiones ? 0 : 2;
}

TEST(SileroDeathTest, ElModeloQueSiempreOyeVozCubreLaPistaSinPasarse) {
  // This style runs the test binary again for the child, so the lines before EXPECT_EXIT run there
  // too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto x = pista();
  auto datos = datos_con(apoyo::modelo_vad(apoyo::Voz::siempre));
  EXPECT_EXIT(std::exit(siempre_voz(datos, x)), ::testing::ExitedWithCode(0), "detector de voz Silero cargado de");
}

TEST(SileroDeathTest, UnModeloQueNoCargaDejaElRespaldoParaSiempre) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto x = pista();
  auto dir = apoyo::carpeta_nueva("silero-roto");
  {
    std::ofstream f(dir / "roto.bin", std::ios::binary);
    // A file of nothing but 'x' has no model header, so it cannot load.
    f << std::string(885098, 'x');
  }
  auto datos = datos_con(dir / "roto.bin");
  EXPECT_EXIT(std::exit(no_carga(datos, x)), ::testing::ExitedWithCode(0),
              "Silero no se pudo cargar de .*detector de respaldo");
}

}  // namespace

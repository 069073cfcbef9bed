// Long-region cuts, language choice and packaging as tables.
#include <gtest/gtest.h>

#include <sched.h>
#include <whisper.h>

#include <cstdlib>
#include <string>

#include "reconocimiento/paquetes.hpp"

namespace {

// Builds a trimmed track from regions given in original sample positions. The buffer holds only
// the regions' own samples, so its length is the sum of theirs. All samples are zero, which makes
// every window equally quiet for the cutter.
vad::Recorte recorte_de(std::vector<vad::Region> regiones) {
  vad::Recorte r;
  std::size_t total = 0;
  for (auto& [a, b] : regiones) total += b - a;
  r.muestras.assign(total, 0.0f);
  r.regiones = std::move(regiones);
  return r;
}

// Each expected piece gives its start and end in the trimmed buffer, then the same span in the
// original track. 448,000 samples (28 s at 16 kHz) stay whole and one more forces a cut. With
// equal energy everywhere the cut falls 269,600 past the piece's start, and cutting repeats until
// the rest fits: 1,000,000 - 808,800 = 191,200.
TEST(CortarEnPiezas, RegionesLargasSeCortanEnSuMomentoMasCallado) {
  struct Caso {
    std::vector<vad::Region> regiones;
    std::vector<asr::Pieza> piezas;
  };
  Caso casos[] = {
      {{{1000, 1000 + 448000}}, {{0, 448000, 1000, 449000}}},
      {{{0, 448001}}, {{0, 269600, 0, 269600}, {269600, 448001, 269600, 448001}}},
      {{{0, 1000000}},
       {{0, 269600, 0, 269600}, {269600, 539200, 269600, 539200}, {539200, 808800, 539200, 808800},
        {808800, 1000000, 808800, 1000000}}},
      {{{16000, 32000}, {48000, 56000}}, {{0, 16000, 16000, 32000}, {16000, 24000, 48000, 56000}}},
  };
  for (const auto& c : casos) EXPECT_EQ(asr::cortar_en_piezas(recorte_de(c.regiones)), c.piezas);
}

TEST(CortarEnPiezas, ElCorteCaeEnLaVentanaDeMenosEnergia) {
  auto r = recorte_de({{0, 600000}});
  for (auto& x : r.muestras) x = 0.5f;
  // A quiet window starting at 320,000.
  for (std::size_t i = 320000; i < 321600; ++i) r.muestras[i] = 0.0f;
  auto p = asr::cortar_en_piezas(r);
  ASSERT_EQ(p.size(), 2u);
  // The cut is the middle of the quiet window: 320,000 + 1,600 / 2. The 279,200 samples left fit
  // one piece.
  EXPECT_EQ(p[0].fin_recortado, 320800u);
}

// The allowed list has its own order, whatever the setting's: "en+es" gives es, en. A code that
// yields no list, known or not, comes back as the fallback unchanged.
TEST(ElegirIdiomas, PermitidosYRespaldo) {
  struct Caso {
    std::string ajuste;
    std::vector<std::string> permitidos;
    std::string respaldo;
  };
  Caso casos[] = {
      {"en+es", {"es", "en"}, "es"},
      {"auto", {"es", "en", "pt", "fr", "de", "it"}, "auto"},
      {"nl", {}, "nl"},
      {"xx", {}, "xx"},
      {"fr", {"fr"}, "fr"},
      {" de + it ", {"de", "it"}, "de"},
  };
  for (const auto& c : casos) {
    auto r = asr::elegir_idiomas(c.ajuste);
    EXPECT_EQ(r.permitidos, c.permitidos) << c.ajuste;
    EXPECT_EQ(r.respaldo, c.respaldo) << c.ajuste;
  }
}

TEST(ElMasProbable, RepartoEntreLosPermitidos) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  // Indexed by whisper's language id, so it needs one entry more than the highest id.
  std::vector<float> p(static_cast<std::size_t>(whisper_lang_max_id()) + 1, 0.0f);
  auto en = static_cast<std::size_t>(whisper_lang_id("en"));
  auto es = static_cast<std::size_t>(whisper_lang_id("es"));
  p[en] = 0.3f;
  p[es] = 0.3f;
  // A tie keeps list order: with "en+es" the list is es, en.
  auto r = asr::el_mas_probable_entre(asr::elegir_idiomas("en+es").permitidos, p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->primero, "es");
  EXPECT_FLOAT_EQ(r->p_primero, 0.5f);
  EXPECT_EQ(r->segundo, "en");
  p[en] = 0.6f;
  // Shares are taken over the allowed languages only: 0.6 / (0.6 + 0.3) = 2/3. The unknown "xx" is
  // passed over.
  r = asr::el_mas_probable_entre({"es", "en", "xx"}, p);
  EXPECT_EQ(r->primero, "en");
  EXPECT_NEAR(r->p_primero, 2.0f / 3.0f, 1e-6);
  r = asr::el_mas_probable_entre({"fr"}, p);
  EXPECT_EQ(r->primero, "fr");
  EXPECT_EQ(r->p_primero, 0.0f);  // no mass: shares are 0
  EXPECT_FALSE(r->segundo);
  EXPECT_FALSE(asr::el_mas_probable_entre({"xx"}, p));
  // The id of "es" lies past the end of a one-entry table, so there is no candidate.
  EXPECT_FALSE(asr::el_mas_probable_entre({"es"}, std::vector<float>(1, 1.0f)));
}

TEST(Empaquetar, PiezasSeguidasDeUnIdiomaHasta28Segundos) {
  const std::size_t s = 16000;
  std::vector<asr::Pieza> piezas = {
      {0, 20 * s, 0, 20 * s}, {20 * s, 28 * s, 30 * s, 38 * s}, {28 * s, 38 * s, 40 * s, 50 * s},
      {38 * s, 40 * s, 60 * s, 62 * s}, {40 * s, 41 * s, 70 * s, 71 * s}};
  auto p = asr::empaquetar(piezas, {"es", "es", "es", "en", "en"});
  // Lengths count trimmed samples, not the gaps in the original: 20 s + 8 s fill 28 s exactly, the
  // next 10 s open a new package, and the change to "en" opens another.
  std::vector<asr::Paquete> esperado = {{"es", 0, 28 * s}, {"es", 28 * s, 38 * s}, {"en", 38 * s, 41 * s}};
  EXPECT_EQ(p, esperado);
  EXPECT_EQ(asr::resumen_de_paquetes(p), "28.0s es · 10.0s es · 3.0s en");
  // Languages are paired up to the shorter list.
  EXPECT_EQ(asr::empaquetar(piezas, {"es"}).size(), 1u);
}

// Whisper gets a thread for each processor the app may use: a narrower
// affinity mask (taskset, a cgroup's cpuset) than the machine's processors
// must shrink it, or the extra threads only wait at whisper's barriers.
TEST(HilosDeWhisper, SiguenLaMascaraDeAfinidad) {
  const char* antes = std::getenv("NUVARO_HILOS_DE_WHISPER");
  // Copied because the pointer from getenv may not outlive the unsetenv below.
  const std::string guardado = antes ? antes : "";
  ::unsetenv("NUVARO_HILOS_DE_WHISPER");
  cpu_set_t todas;
  CPU_ZERO(&todas);
  ASSERT_EQ(sched_getaffinity(0, sizeof todas, &todas), 0);
  EXPECT_EQ(asr::hilos(), CPU_COUNT(&todas));
  cpu_set_t una;
  CPU_ZERO(&una);
  // Picks a processor from the current mask, since processor 0 may be outside it.
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &todas)) {
      CPU_SET(c, &una);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof una, &una), 0);
  // Measured under the narrow mask, but checked only after the mask and the variable are restored.
  const int con_una = asr::hilos();
  ASSERT_EQ(sched_setaffinity(0, sizeof todas, &todas), 0);
  if (antes) ::setenv("NUVARO_HILOS_DE_WHISPER", guardado.c_str(), 1);
  EXPECT_EQ(con_una, 1);
}

}  // namespace

/*
 * Checks the detection and repair of audio that arrives as short sped-up bursts separated by
 * zeros. Synthetic tracks are cut into pieces, the distances between burst starts are judged for a
 * steady ratio, and the repair then stretches each burst in place over its full cycle. Expected
 * positions are in samples, and the ratio is cycle length over burst length. The last test covers
 * the interpolation by itself.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "transcripcion/llamada_acelerada.hpp"
#include "transcripcion/reparar.hpp"

namespace {

namespace la = llamada_acelerada;

// Bursts of `largo` non-zero samples, each followed by `hueco` zeros.
std::vector<float> rafagas(std::vector<std::pair<std::size_t, std::size_t>> pares, std::size_t ceros_al_principio = 0) {
  std::vector<float> x(ceros_al_principio, 0.0f);
  for (auto [largo, hueco] : pares) {
    x.insert(x.end(), largo, 0.25f);
    x.insert(x.end(), hueco, 0.0f);
  }
  return x;
}
// Gives n equal pairs for rafagas, with the gap derived from the cycle. The cycle must not be
// shorter than the burst, or the unsigned subtraction wraps to a huge gap.
std::vector<std::pair<std::size_t, std::size_t>> iguales(std::size_t n, std::size_t largo, std::size_t ciclo) {
  return std::vector<std::pair<std::size_t, std::size_t>>(n, {largo, ciclo - largo});
}

TEST(LlamadaAcelerada, BurstsAreCutAtRunsOfMoreThan4000Zeros) {
  {
    auto t = la::trozos(rafagas({{100, 4000}, {50, 4001}, {10, 0}}));
    // Exactly 4000 zeros do not cut, so the first piece is 100 + 4000 + 50 = 4150 long. The 4001
    // zeros after it do, and the next piece starts at 4150 + 4001 = 8151.
    EXPECT_EQ(t.trozos, (std::vector<la::Trozo>{{0, 4150}, {8151, 10}}));
    EXPECT_EQ(t.en_huecos, 4001u);
  }
  {
    std::vector<float> x = rafagas({{20, 5000}}, 10000);
    x[10005] = -0.0f;  // negative zero is silent too
    x[10006] = 0.0f;
    auto t = la::trozos(x);
    EXPECT_EQ(t.trozos, (std::vector<la::Trozo>{{10000, 20}}));
    // 10000 leading plus 5000 trailing zeros; the two zeros written inside the burst belong to the
    // piece and are not counted.
    EXPECT_EQ(t.en_huecos, 15000u);
  }
  auto silencio = la::trozos(std::vector<float>(4500, 0.0f));
  EXPECT_TRUE(silencio.trozos.empty());
  EXPECT_EQ(silencio.en_huecos, 4500u);
  EXPECT_TRUE(la::trozos({}).trozos.empty());
}

TEST(LlamadaAcelerada, DetectionRules) {
  struct Caso {
    const char* que;
    std::vector<float> x;
    std::optional<double> factor;
    std::size_t ciclos = 0;
  };
  // `de2` pairs with ratio 2 (far from the median), then `de3` with ratio 3.
  auto mezcla = [](std::size_t de3, std::size_t de2) {
    auto p = iguales(de2, 4500, 9000);
    // A pair needs a following burst, so one extra is added to get `de3` pairs. The last ratio-2
    // burst pairs with the first ratio-3 one, and its start distance is still 9000, so `de2` needs
    // no extra.
    for (auto x : iguales(de3 + 1, 2400, 7200)) p.push_back(x);
    return rafagas(p);
  };
  std::vector<Caso> casos;
  casos.push_back({"empty", {}, std::nullopt});
  casos.push_back({"no gap", std::vector<float>(50000, 0.1f), std::nullopt});
  casos.push_back({"19 pairs", rafagas(iguales(20, 2400, 7200)), std::nullopt});
  casos.push_back({"20 pairs", rafagas(iguales(21, 2400, 7200)), 3.0, 20});
  casos.push_back({"2.9 becomes 3", rafagas(iguales(21, 2500, 7250)), 3.0, 20});
  casos.push_back({"2.7 becomes 2.75625", rafagas(iguales(21, 2500, 6750)), 2.75625, 20});
  casos.push_back({"3.5 stays", rafagas(iguales(21, 2000, 7000)), 3.5, 20});
  casos.push_back({"ratio 2, burst 8000, cycle 16000", rafagas(iguales(21, 8000, 16000)), 2.0, 20});
  casos.push_back({"ratio 4", rafagas(iguales(21, 2000, 8000)), 4.0, 20});
  // The ratio is still exactly 2 here, so only the burst length can cause the rejection; in the
  // next row only the cycle length is over its limit.
  casos.push_back({"burst 8001", rafagas(iguales(21, 8001, 16002)), std::nullopt});
  casos.push_back({"cycle 16001", rafagas(iguales(21, 6000, 16001)), std::nullopt});
  // The limit is a 0.6 share: 20 of 34 is about 0.59, 21 of 35 is exactly 0.6. Ratio 3 is the
  // median in both.
  casos.push_back({"20 of 34 agree", mezcla(20, 14), std::nullopt});
  casos.push_back({"21 of 35 agree", mezcla(21, 14), 3.0, 21});
  for (const auto& c : casos) {
    auto p = la::detectar(c.x);
    ASSERT_EQ(p.has_value(), c.factor.has_value()) << c.que;
    if (!p) continue;
    EXPECT_EQ(p->factor, *c.factor) << c.que;
    EXPECT_EQ(p->ciclos, c.ciclos) << c.que;
  }
  // Leading silence counts as filler but makes no empty first burst.
  auto x = rafagas(iguales(21, 2400, 7200), 10000);
  auto p = la::detectar(x);
  ASSERT_TRUE(p);
  // The silence after the last burst counts as well, hence 21 gaps and not 20: 110800 of 161200
  // samples.
  EXPECT_NEAR(p->relleno, double(10000 + 21 * 4800) / double(x.size()), 1e-12);
}

TEST(Reparar, ATrackWithoutThePatternIsLeftAlone) {
  std::vector<float> x(48000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(i * 0.1));
  // estirar works in place, so a copy is needed to compare against.
  const auto antes = x;
  EXPECT_FALSE(reparar::estirar(x).has_value());
  EXPECT_EQ(x, antes);
}

TEST(Reparar, StretchesTheBurstsBackAndLeavesLongPiecesWhereTheyAre) {
  // What was said: a 200 Hz tone. The capture played each 7200 samples of it
  // three times too fast (2400 samples) and padded the rest with zeros.
  constexpr std::size_t RAFAGAS = 30, LARGO = 2400, CICLO = 7200;
  auto dicho = [](std::size_t i) { return 0.5 * std::sin(2 * M_PI * 200.0 * double(i) / 16000.0); };
  std::vector<float> x;
  for (std::size_t k = 0; k < RAFAGAS; ++k) {
    // Taking every third sample is the speed-up: burst k holds the tone from k * 7200 up to the
    // next cycle, so the stretched bursts must join without a jump.
    for (std::size_t j = 0; j < LARGO; ++j) x.push_back(float(dicho(k * CICLO + 3 * j)));
    x.insert(x.end(), CICLO - LARGO, 0.0f);
  }
  // A long piece well after the pattern stays untouched.
  const std::size_t lejos = x.size() + 30000;
  x.resize(lejos, 0.0f);
  std::vector<float> largo(9000);
  // The offset keeps the first sample from being zero, which would make the piece begin one sample
  // later.
  for (std::size_t i = 0; i < largo.size(); ++i) largo[i] = float(0.3 * std::sin(i * 0.05)) + 0.01f;
  x.insert(x.end(), largo.begin(), largo.end());
  x.resize(x.size() + 5000, 0.0f);

  auto p = reparar::estirar(x);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->factor, 3.0);
  // Every burst lands 8000 samples after its own start, stretched to the
  // full cycle: one continuous stretch of what was said.
  const std::size_t total = RAFAGAS * CICLO;
  double peor = 0;
  // The 50 samples at each end are skipped because interpolation there mixes in the silence around
  // the tone.
  for (std::size_t i = 50; i + 50 < total; ++i) peor = std::max(peor, std::abs(double(x[8000 + i]) - dicho(i)));
  EXPECT_LT(peor, 0.01);
  // The first burst originally began at sample 0, so this also proves that the old copy was
  // cleared.
  for (std::size_t i = 0; i < 8000; ++i) ASSERT_EQ(x[i], 0.0f) << i;
  for (std::size_t i = 0; i < largo.size(); ++i) ASSERT_EQ(x[lejos + i], largo[i]) << i;
}

TEST(Reparar, TheTrackGrowsWhenTheLastBurstStretchesPastItsEnd) {
  std::vector<float> x;
  for (std::size_t k = 0; k < 22; ++k) {
    x.insert(x.end(), 2400, 0.2f);
    // No gap follows the last burst, so the track ends at 21 * 7200 + 2400 = 153600, short of the
    // 166400 the stretch needs.
    if (k + 1 < 22) x.insert(x.end(), 4800, 0.0f);
  }
  const std::size_t antes = x.size();
  ASSERT_TRUE(reparar::estirar(x));
  // The last burst starts at 21·7200 and is written from 8000 later, 7200 long.
  EXPECT_EQ(x.size(), 21 * 7200 + 8000 + 7200u);
  EXPECT_GT(x.size(), antes);
  EXPECT_NEAR(x[21 * 7200 + 8000 + 3600], 0.2f, 1e-3);
}

TEST(Reparar, InterpolationFiltersSumToOne) {
  std::vector<float> uno(100, 1.0f);
  // On a constant signal the result is the sum of the filter weights, so whole and fractional
  // positions must both give 1.
  for (double p : {40.0, 40.25, 40.5, 40.999, 41.0}) EXPECT_NEAR(reparar::interpolar(uno, p), 1.0, 1e-9) << p;
  std::vector<float> rampa(100);
  for (std::size_t i = 0; i < rampa.size(); ++i) rampa[i] = float(i);
  // On a ramp the value equals the position, so a shifted or lopsided filter shows up directly as
  // an error.
  EXPECT_NEAR(reparar::interpolar(rampa, 50.0), 50.0, 1e-6);
  EXPECT_NEAR(reparar::interpolar(rampa, 50.5), 50.5, 1e-3);
}

}  // namespace

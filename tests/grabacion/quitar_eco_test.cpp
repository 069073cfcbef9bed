/*
 * Checks the echo measurement on seeded noise, so each run sees the same samples. Window starts
 * are picked from the system track, and the microphone is then compared with it at each start to
 * find its delay and likeness. Positions count 4000 samples per second.
 */
#include <gtest/gtest.h>

#include <random>

#include "grabacion/eco/medida.hpp"

namespace {

std::vector<float> ruido(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(g);
  return x;
}

TEST(QuitarEco, Ventanas) {
  EXPECT_TRUE(quitar_eco::ventanas(ruido(83000, 1)).empty());
  // One sample more than the empty case above is just enough for a single window.
  auto una = quitar_eco::ventanas(ruido(83001, 1));
  ASSERT_EQ(una.size(), 1u);
  EXPECT_EQ(una[0], 1000u);
  EXPECT_TRUE(quitar_eco::ventanas(std::vector<float>(400000, 0.0005f)).empty());  // power 2.5e-7
  auto muchas = quitar_eco::ventanas(ruido(4000 * 400, 2));
  EXPECT_EQ(muchas.size(), 8u);
}

TEST(QuitarEco, UnMicrofonoRetrasado400MuestrasDa100ms) {
  auto sis = ruido(180000, 3);
  std::vector<float> mic(sis.size(), 0.0f);
  // The microphone repeats the system track 400 samples later: 400 / 4000 = 0.1 s.
  for (std::size_t i = 400; i < mic.size(); ++i) mic[i] = sis[i - 400];
  auto v = quitar_eco::ventanas(sis);
  ASSERT_FALSE(v.empty());
  auto m = quitar_eco::medir(mic, sis, v);
  ASSERT_EQ(m.size(), v.size());
  for (const auto& x : m) {
    EXPECT_DOUBLE_EQ(x.retraso_ms, 100.0);
    EXPECT_GT(x.parecido, 0.99f);
    EXPECT_GT(x.destaque, 20.0f);
  }
}

TEST(QuitarEco, NoSeLeeAntesDelPrincipioNiDespuesDelFinal) {
  auto sis = ruido(90000, 4);
  auto mic = sis;
  const std::size_t inicios[] = {0, 999, 1000, 9000};
  auto m = quitar_eco::medir(mic, sis, inicios);
  ASSERT_EQ(m.size(), 1u);  // 0 and 999 start too early, 9000 runs past the end
  EXPECT_DOUBLE_EQ(m[0].segundo, 0.25);
  EXPECT_DOUBLE_EQ(m[0].retraso_ms, 0.0);
}

TEST(QuitarEco, Preparacion) {
  // Each four samples become one, giving 1, 2, 3; the short last group still counts. Each value
  // then loses 0.95 of the one before.
  const float x[] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3};
  auto y = quitar_eco::preparar(x);
  ASSERT_EQ(y.size(), 3u);
  EXPECT_FLOAT_EQ(y[0], 1.0f);
  EXPECT_FLOAT_EQ(y[1], 2.0f - 0.95f);
  EXPECT_FLOAT_EQ(y[2], 3.0f - 0.95f * 2.0f);
}

}  // namespace

/*
 * Checks echo removal on synthetic calls whose echo delay and level are known beforehand. A
 * fixed-seed generator builds the call track, the near voice and a microphone holding that voice
 * plus a delayed copy of the call. sin_eco::quitar then rewrites the microphone in place, so each
 * test copies it first and compares afterwards. A recording canceller stands in for the default
 * one where the frames themselves are checked.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "grabacion/eco/cancelador.hpp"

namespace {

constexpr int HZ = 16000;

// A far end that talks in bursts of broadband sound with a pause of one
// second every six, and a near end that only talks in those pauses.
struct Llamada {
  std::vector<float> sistema, mic, cercano;
};

// Integer division gives the whole second, so samples 80000 to 95999 (second 5) are the first
// pause.
bool habla_lejos(std::size_t i) { return (i / HZ) % 6 != 5; }

Llamada llamada(double segundos, double retraso_ms, double nivel_del_eco, unsigned semilla = 7) {
  const std::size_t n = static_cast<std::size_t>(segundos * HZ);
  std::mt19937 g(semilla);
  std::normal_distribution<float> ruido(0.0f, 1.0f);
  Llamada l;
  l.sistema.resize(n);
  l.cercano.assign(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // A 3 Hz swell between 0.2 and 1.0, so the loudness varies as speech does.
    const float silaba = 0.6f + 0.4f * float(std::sin(2 * M_PI * 3.0 * double(i) / HZ));
    l.sistema[i] = habla_lejos(i) ? 0.1f * silaba * ruido(g) : 0.0f;
    if (!habla_lejos(i)) l.cercano[i] = 0.05f * ruido(g);
  }
  // At 120 ms d is 1920, and mic[1920] gets sistema[0]. A negative delay makes the microphone run
  // ahead of the call track: at -100 ms mic[0] gets sistema[1600].
  const long d = std::lround(retraso_ms * HZ / 1000.0);
  l.mic = l.cercano;
  for (std::size_t i = 0; i < n; ++i) {
    const long k = long(i) - d;
    if (k >= 0 && k < long(n)) l.mic[i] += float(nivel_del_eco) * l.sistema[k];
    if (k - 37 >= 0 && k - 37 < long(n)) l.mic[i] += float(nivel_del_eco) * 0.3f * l.sistema[k - 37];  // a wall
  }
  return l;
}

// Sorts samples by the call track's clock, not the delayed echo's. With a 120 ms delay, the first
// 120 ms of a pause still hold echo and count with the near voice.
double energia(const std::vector<float>& x, std::size_t desde, std::size_t hasta, bool lejos) {
  double s = 0;
  for (std::size_t i = desde; i < hasta && i < x.size(); ++i)
    if (habla_lejos(i) == lejos) s += double(x[i]) * x[i];
  return s;
}

TEST(SinEco, FindsTheCallInTheMicrophoneAndTakesItsEnergyOut) {
  struct Caso {
    double retraso_ms, nivel;
  };
  for (const Caso c : {Caso{120, 0.5}, Caso{30, 0.8}, Caso{350, 0.3}, Caso{-100, 0.5}}) {
    SCOPED_TRACE(c.retraso_ms);
    auto l = llamada(48, c.retraso_ms, c.nivel);
    const auto antes = l.mic;
    auto inf = sin_eco::quitar(l.mic, l.sistema);
    ASSERT_TRUE(inf.quitado);
    EXPECT_NEAR(inf.min_ms, c.retraso_ms, 1);
    EXPECT_NEAR(inf.max_ms, c.retraso_ms, 1);
    EXPECT_GT(inf.parecido, 0.5f);
    // The reference is moved 20 ms less than the echo's delay, so it reaches the canceller ahead
    // of the echo: 120 ms gives 1600 samples, -100 ms gives -1920.
    EXPECT_EQ(inf.desplazamiento, std::lround((c.retraso_ms - 20) * 16));
    // Eight of the 48 seconds are pauses, which leaves 40 with the far end talking.
    EXPECT_GT(inf.s_sistema, 30);
    EXPECT_GT(inf.db_sistema, 3.0);

    // Over the second half (the canceller has converged) the echo-only
    // stretches lose most of their energy; the near end's own words, spoken
    // while the far end is silent, stay.
    const std::size_t mitad = l.mic.size() / 2;
    const double eco_antes = energia(antes, mitad, antes.size(), true);
    const double eco_despues = energia(l.mic, mitad, l.mic.size(), true);
    // A quarter of the energy is a drop of about 6 dB.
    EXPECT_LT(eco_despues, eco_antes / 4) << 10 * std::log10(eco_antes / eco_despues) << " dB";
    const double voz_antes = energia(antes, mitad, antes.size(), false);
    const double voz_despues = energia(l.mic, mitad, l.mic.size(), false);
    EXPECT_GT(voz_despues, voz_antes / 4);
  }
}

TEST(SinEco, WithoutAConfirmedEchoTheMicrophoneStaysAsItIs) {
  struct Caso {
    const char* que;
    Llamada l;
    std::string motivo;
  };
  auto corta = llamada(20, 120, 0.5);  // under 83001 samples at 4 kHz
  auto ajena = llamada(48, 120, 0.5);
  ajena.mic = llamada(48, 120, 0.0, 99).cercano;  // another sound altogether
  // The near voice is zero while the far end talks; this steady tone keeps the microphone from
  // being silent there.
  for (std::size_t i = 0; i < ajena.mic.size(); ++i) ajena.mic[i] += 0.02f * float(std::sin(i * 0.37));
  const std::vector<Caso> casos = {
      {"short call", corta, "la llamada no sonó lo bastante para buscar su eco en tu micrófono"},
      {"no echo", ajena, "no se encontró el audio de la llamada en tu micrófono entre -250 y +500 ms"},
  };
  // Taken by value because quitar needs a microphone it can write to.
  for (auto c : casos) {
    const auto antes = c.l.mic;
    EXPECT_EQ(sin_eco::buscar(c.l.mic, c.l.sistema).motivo(), c.motivo) << c.que;
    auto inf = sin_eco::quitar(c.l.mic, c.l.sistema);
    EXPECT_FALSE(inf.quitado) << c.que;
    EXPECT_EQ(c.l.mic, antes) << c.que;
  }
}

// Two hits of four pass and three of eight do not, so these cases put the bar above 3/8 and no
// higher than half.
TEST(SinEco, HowManyHitsConfirmTheEcho) {
  struct Caso {
    std::size_t medidas, aciertos;
    std::optional<std::string> motivo;
  };
  const std::vector<Caso> casos = {
      {4, 2, std::nullopt},
      {3, 1, "el audio de la llamada solo apareció en tu micrófono en 1 de 3 tramos (entre -250 y +500 ms): no basta para quitar el eco"},
      {1, 1, std::nullopt},
      {8, 3, "el audio de la llamada solo apareció en tu micrófono en 3 de 8 tramos (entre -250 y +500 ms): no basta para quitar el eco"},
  };
  for (const auto& c : casos) {
    sin_eco::Busqueda b;
    b.medidas = c.medidas;
    b.retrasos_ms.assign(c.aciertos, 100.0);
    b.parecidos.assign(c.aciertos, 0.5f);
    EXPECT_EQ(b.confirmado(), !c.motivo.has_value());
    EXPECT_EQ(b.motivo(), c.motivo);
  }
}

// Records what the canceller is handed and silences the frame.
struct Espia : sin_eco::Cancelador {
  // Owned by the test: the spy itself is handed over to quitar, so its records have to live
  // outside it.
  std::vector<std::vector<float>>* render;
  explicit Espia(std::vector<std::vector<float>>* r) : render(r) {}
  void procesar(std::span<const float> r, std::span<float> c) override {
    render->emplace_back(r.begin(), r.end());
    std::fill(c.begin(), c.end(), 0.0f);
  }
};

TEST(SinEco, WholeFramesGoThroughTheCancellerWithTheShiftedReference) {
  auto l = llamada(44, 60, 0.5);
  // Leaves 703900 samples: 4399 frames of 160 and 60 samples over. The call track keeps its full
  // length.
  l.mic.resize(l.mic.size() - 100);  // the last frame is short
  const auto antes = l.mic;
  std::vector<std::vector<float>> render;
  auto inf = sin_eco::quitar(l.mic, l.sistema, std::make_unique<Espia>(&render));
  ASSERT_TRUE(inf.quitado);
  const long shift = inf.desplazamiento;
  EXPECT_EQ(shift, 40 * 16);
  const std::size_t marcos = antes.size() / 160;
  ASSERT_EQ(render.size(), marcos);
  // A shift of 640 samples is exactly four frames: frames 0 to 3 get only zeros, and frame 4
  // starts at sistema[0].
  for (std::size_t i : {std::size_t(0), std::size_t(3), std::size_t(4), marcos / 2, marcos - 1}) {
    for (std::size_t j = 0; j < 160; ++j) {
      const long k = long(i * 160 + j) - shift;
      const float esperado = k >= 0 && k < long(l.sistema.size()) ? l.sistema[k] : 0.0f;
      ASSERT_EQ(render[i][j], esperado) << i << "," << j;
    }
  }
  for (std::size_t i = 0; i < marcos * 160; ++i) ASSERT_EQ(l.mic[i], 0.0f);
  // The 60 samples that fill no frame never reach the canceller and keep their values.
  for (std::size_t i = marcos * 160; i < antes.size(); ++i) ASSERT_EQ(l.mic[i], antes[i]);
  EXPECT_GT(inf.s_eco, 0);  // silenced frames count as dominated by the echo
}

}  // namespace

/*
 * Checks how asr::sospechas turns the text, length and log probability of one turn into a list of
 * numeric codes, and how the figures behind them are counted and printed. The table runs as one
 * test, with rows in pairs on either side of a limit, so moving a limit breaks the row next to it.
 */
#include <gtest/gtest.h>

#include "reconocimiento/sospechas.hpp"

namespace {

using Codigos = std::vector<std::uint8_t>;

TEST(Sospechas, CasosDeUnTurno) {
  struct Caso {
    std::string texto;
    double segundos;
    float logprob;
    bool escritura;
    Codigos codigos;
  };
  // The limits themselves pass: -0.4 gives no code and -0.41 gives 4. Three equal sentences give 1
  // and two do not, and a lone full stop between them does not break the run. Cyrillic gives 0
  // only with escritura set.
  Caso casos[] = {
      {"", 4.0, 0.0f, true, {3}},
      {"", 3.9, 0.0f, true, {}},
      {"Hola. Hola. Hola.", 1.0, 0.0f, false, {1}},
      {"Hola. Hola.", 1.0, 0.0f, false, {}},
      {"Hola. . Hola. Hola.", 1.0, 0.0f, false, {1}},
      {"gracias por ver el video y adiós", 2.0, 0.0f, false, {5}},
      {"gracias por ver el video", 2.0, 0.0f, false, {}},
      {"nos dio risas a todos", 2.0, 0.0f, false, {}},
      {"gracias por ver el videojuego", 2.0, 0.0f, false, {}},
      {"bueno", 1.0, -0.4f, false, {}},
      {"bueno", 1.0, -0.41f, false, {4}},
      // 25 letters in one second is not too fast; 26 is.
      {"abcdefghijklmnopqrstuvwxy", 1.0, 0.0f, false, {}},
      {"abcdefghijklmnopqrstuvwxyz", 1.0, 0.0f, false, {2}},
      // 16 letters in 4 s is exactly 4 per second: not too slow.
      {"abcdefghijklmnop", 4.0, 0.0f, false, {}},
      {"abcdefghijklmno", 4.0, 0.0f, false, {3}},
      {"Привет как дела", 1.0, 0.0f, true, {0}},
      {"Привет как дела", 1.0, 0.0f, false, {}},
      {"la la la la la la la la la la la la la la la la la la la la", 6.0, 0.0f, false, {1}},
      {"hola", 0.0, 0.0f, false, {}},  // 400 letters/s, but under a second
      {"hola", -1.0, -0.5f, false, {4}},
  };
  for (const auto& c : casos) {
    asr::Medida m{c.texto, c.segundos, c.logprob};
    EXPECT_EQ(asr::sospechas(m, c.escritura), c.codigos) << c.texto << " " << c.segundos;
  }
}

TEST(Sospechas, LetrasPorSegundoYCifras) {
  // A, ñ, o, 2 and º count; the space and the marks do not.
  EXPECT_DOUBLE_EQ(asr::letras_por_segundo("¡Año 2º!", 1.0), 5.0);
  // A zero length counts as 0.01 s, so 2 letters give 200 and nothing is divided by zero.
  EXPECT_DOUBLE_EQ(asr::letras_por_segundo("ab", 0.0), 200.0);
  asr::Medida vacia{"", 2.0, -0.5f};
  EXPECT_EQ(vacia.cifras(), "logprob -0.50 · 0.0 letras/s · compresión 0.00");
  asr::Medida m{"hola hola", 1.0, -0.123f};
  // rfind at position 0 only tests the beginning, which leaves the compression figure open.
  EXPECT_EQ(m.cifras().rfind("logprob -0.12 · 8.0 letras/s · compresión ", 0), 0u);
}

}  // namespace

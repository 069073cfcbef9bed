// Raw segments, words and confidences from tokens; turns on the untrimmed
// timeline.
#include <gtest/gtest.h>

#include "reconocimiento/segmentos.hpp"

namespace {

using confianza::Ficha;

// A token that starts with a space opens a new word and the others extend it. A word takes the
// lowest probability of its parts, so "gr" at 0.5 and "an" at 0.4 give 0.4, but attached
// punctuation is left out: the comma's 0.2 does not lower "hola,". A dash standing alone is a word
// with its own value. If the joined tokens do not match the text word for word, no words are given
// at all.
TEST(Segmentos, PalabrasDesdeLasFichas) {
  struct Caso {
    std::string texto;
    std::vector<Ficha> fichas;
    std::vector<std::pair<std::string, float>> palabras;  // empty: the words do not match
  };
  Caso casos[] = {
      {"hola, mundo", {{" hola", 10, 0.9f, -0.1f}, {",", 20, 0.2f, -1.6f}, {" mundo", 30, 0.7f, -0.3f}},
       {{"hola,", 0.9f}, {"mundo", 0.7f}}},
      {"hola", {{" hola", 10, 0.9f, -0.1f}}, {{"hola", 0.9f}}},
      {"a - b", {{" a", 0, 0.8f, 0}, {" -", 5, 0.3f, 0}, {" b", 9, 0.6f, 0}},
       {{"a", 0.8f}, {"-", 0.3f}, {"b", 0.6f}}},
      {"dos palabras", {{" dos", 0, 0.8f, 0}}, {}},
      {"otra cosa", {{" otra", 0, 0.8f, 0}, {" casa", 1, 0.8f, 0}}, {}},
      {"gran", {{" gr", 0, 0.5f, 0}, {"an", 3, 0.4f, 0}}, {{"gran", 0.4f}}},
  };
  for (const auto& c : casos) {
    auto crudo = asr::crudo_de(c.texto, 0, 100, c.fichas, 0, "es");
    ASSERT_EQ(crudo.palabras.size(), c.palabras.size()) << c.texto;
    for (std::size_t i = 0; i < c.palabras.size(); ++i) {
      EXPECT_EQ(crudo.palabras[i].texto, c.palabras[i].first);
      EXPECT_FLOAT_EQ(crudo.palabras[i].p, c.palabras[i].second);
    }
  }
}

// Times come in hundredths of a second and the offset is added first: (50 + 200) / 100 = 2.5 s.
// The mean logprob is (-1.0 - 0.5) / 2 = -0.75, and two words in one second give a rate of 2. Word
// times stay in hundredths, 60 + 200 = 260.
TEST(Segmentos, TiemposArranqueYConfianzaMedia) {
  auto c = asr::crudo_de("hola mundo", 50, 150, {{" hola", 60, 0.5f, -1.0f}, {" mundo", 100, 0.7f, -0.5f}}, 200, "en");
  EXPECT_DOUBLE_EQ(c.inicio, 2.5);
  EXPECT_DOUBLE_EQ(c.fin, 3.5);
  EXPECT_FLOAT_EQ(c.arranque, 0.5f);
  EXPECT_FLOAT_EQ(c.logprob_medio, -0.75f);
  EXPECT_DOUBLE_EQ(c.palabras_por_segundo, 2.0);
  EXPECT_EQ(c.palabras[0].t, 260);
  EXPECT_EQ(c.idioma, "en");
  // Without tokens the confidence values take their best settings, 1 and 0, so missing data does
  // not look like low confidence. The zero length is treated as 0.01 s, which avoids dividing by
  // zero: one word / 0.01 = 100.
  auto sin_fichas = asr::crudo_de("hola", 10, 10, {}, 0, "es");
  EXPECT_FLOAT_EQ(sin_fichas.arranque, 1.0f);
  EXPECT_FLOAT_EQ(sin_fichas.logprob_medio, 0.0f);
  EXPECT_TRUE(sin_fichas.palabras.empty());
  EXPECT_DOUBLE_EQ(sin_fichas.palabras_por_segundo, 100.0);
}

TEST(Segmentos, TurnosEnLaLineaDeTiempoSinRecortar) {
  // Two regions: [1 s, 2 s) and [5 s, 6 s) of the recording.
  std::vector<vad::Region> regiones = {{16000, 32000}, {80000, 96000}};
  struct Caso {
    double recortado, sin_recortar;
  };
  // Trimmed time runs through the two regions back to back. The joint at 1.0 belongs to the second
  // region and maps to 5.0, not 2.0; the end and anything past it stop at 6.0.
  for (Caso c : {Caso{0.0, 1.0}, Caso{0.5, 1.5}, Caso{1.0, 5.0}, Caso{1.5, 5.5}, Caso{2.0, 6.0}, Caso{9.0, 6.0}})
    EXPECT_DOUBLE_EQ(asr::al_tiempo_sin_recortar(c.recortado, regiones), c.sin_recortar) << c.recortado;
  // With no regions the time is returned unchanged.
  EXPECT_DOUBLE_EQ(asr::al_tiempo_sin_recortar(3.25, {}), 3.25);

  asr::Crudo c;
  c.texto = "antes y después";
  c.inicio = 0.5;
  c.fin = 1.5;
  // Word times become seconds from the turn's start. 90 is 0.9 s trimmed, 1.9 s in the recording
  // and 0.4 s after the start at 1.5. Probabilities are limited to 0 through 1 and rounded to two
  // decimals, so 0.456 becomes 0.46.
  c.palabras = {{"antes", 40, 1.2f}, {"y", 90, 0.456f}, {"después", 400, -0.1f}};
  auto t = asr::turno_de(c, regiones);
  EXPECT_DOUBLE_EQ(t.start, 1.5);
  EXPECT_DOUBLE_EQ(t.end, 5.5);  // spans the removed silence
  ASSERT_EQ(t.words.size(), 3u);
  EXPECT_EQ(t.words[0], (confianza::Palabra{1.0, 0.0}));   // before the start: 0
  EXPECT_EQ(t.words[1], (confianza::Palabra{0.46, 0.4}));
  EXPECT_EQ(t.words[2], (confianza::Palabra{0.0, 4.0}));   // after the end: the duration
}

// Writing puts "p" before "t", while reading finds the keys by name in either order.
TEST(Segmentos, PalabraEnJson) {
  nlohmann::ordered_json j = confianza::Palabra{0.5, 1.25};
  EXPECT_EQ(j.dump(), R"({"p":0.5,"t":1.25})");
  auto w = nlohmann::json::parse(R"({"t":2.0,"p":0.25})").get<confianza::Palabra>();
  EXPECT_EQ(w, (confianza::Palabra{0.25, 2.0}));
  try {
    (void)nlohmann::json::parse("[1]").get<confianza::Palabra>();
    // Reached only if the array was accepted. Input that is not an object must throw, and the
    // message must name the struct so that the error can be traced.
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    EXPECT_NE(std::string(e.what()).find("struct Palabra"), std::string::npos);
  }
}

}  // namespace

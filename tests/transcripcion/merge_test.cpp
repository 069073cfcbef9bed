/*
 * Checks how a microphone transcript and a system-audio transcript become one. One table feeds
 * single pairs of turns to the echo test; the other tests run the whole merge and look at labels,
 * order, dropped turns and the combined counters. The system track is the reference: when both
 * sides carry the same speech at the same time, the microphone's copy goes.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "transcripcion/merge.hpp"

namespace {

asr::Segment turno(const std::string& texto, double a, double b, std::optional<std::string> quien = std::nullopt) {
  asr::Segment s;
  s.text = texto;
  s.start = a;
  s.end = b;
  s.speaker = std::move(quien);
  return s;
}

TEST(Merge, EchoTest) {
  struct Caso {
    const char* que;
    asr::Segment sistema, mic;
    bool eco;
  };
  // Comparisons with NaN are false, so this value pins down that a turn with an unusable time is
  // kept as no echo.
  const double nan = std::nan("");
  // Each row sits at or just past one limit. Durations of 2.0 and 5.0 give exactly 0.4 and still
  // pass, while 2.0 against 5.1 gives about 0.39. For words, "hola amigos" shares one of its two,
  // "hola buenos amigos" one of three. In the overlap row the turns share 0.9 s, under half of
  // either.
  const std::vector<Caso> casos = {
      {"same words, overlapping", turno("Hola, ¿qué tal?", 0.5, 2.5), turno("hola qué tal", 0.0, 2.0), true},
      {"duration ratio exactly 0.4", turno("Hola, ¿qué tal?", 0.5, 2.5), turno("hola qué tal", 0.0, 5.0), true},
      {"duration ratio under 0.4", turno("Hola, ¿qué tal?", 0.5, 2.5), turno("hola qué tal", 0.0, 5.1), false},
      {"every distinct word shared", turno("claro que sí, mañana lo vemos", 0.0, 3.0), turno("sí sí claro", 0.5, 2.5), true},
      {"half the words shared", turno("hola a todos", 0, 2), turno("hola amigos", 0, 2), true},
      {"under half shared", turno("hola a todos", 0, 2), turno("hola buenos amigos", 0, 2), false},
      {"only punctuation", turno("¿?", 0, 2), turno("¿...?", 0, 2), false},
      {"touching turns", turno("hola qué tal", 2.0, 4.0), turno("hola qué tal", 0.0, 2.0), false},
      {"overlap share under 0.6", turno("hola qué tal", 1.0, 3.0), turno("hola qué tal", 0.0, 1.9), false},
      {"zero-length mic turn", turno("hola", 0, 2), turno("hola", 1, 1), false},
      {"not a number", turno("hola", 0, 2), turno("hola", nan, 2), false},
      {"different words", turno("buenos días", 0, 2), turno("hasta luego", 0, 2), false},
  };
  for (const auto& c : casos) EXPECT_EQ(merge::es_eco(c.sistema, c.mic), c.eco) << c.que;
}

TEST(Merge, LabelsDropsEchoesSortsAndAddsCounters) {
  asr::Transcript mic, sis;
  // The first turn overlaps the system's greeting for 1.5 s with the same words, so it is dropped.
  // The last starts at 6.0 together with a system turn and must come out ahead of it.
  mic.segments = {turno("hola qué tal", 0.0, 2.0, "SPEAKER_00"), turno("muy bien y tú", 3.0, 4.5),
                  turno("perfecto entonces", 6.0, 7.0)};
  mic.ecos = 1;
  mic.vacios = 2;
  mic.segundos_de_audio = 60;
  mic.segundos_de_proceso = 2;
  sis.segments = {turno("Hola, ¿qué tal?", 0.5, 2.5), turno("yo bien gracias", 4.5, 5.5),
                  turno("nos vemos mañana", 6.0, 8.0)};
  sis.muletillas = 3;
  sis.segundos_de_audio = 58;
  sis.segundos_de_proceso = 1;

  auto r = merge::merge(std::move(mic), std::move(sis));
  std::vector<std::string> vistos;
  for (const auto& s : r.segments) vistos.push_back(*s.speaker + ": " + s.text);
  EXPECT_EQ(vistos, (std::vector<std::string>{"Ellos: Hola, ¿qué tal?", "Tú: muy bien y tú", "Ellos: yo bien gracias",
                                              "Tú: perfecto entonces", "Ellos: nos vemos mañana"}));
  EXPECT_EQ(r.ecos, 2u);  // one from the microphone's own count, one dropped here
  EXPECT_EQ(r.vacios, 2u);
  EXPECT_EQ(r.muletillas, 3u);
  // Audio length is the longer side, since both tracks cover the same time, but processing times
  // add up: 2 + 1 = 3, and the speed is 60 / 3 = 20.
  EXPECT_EQ(r.segundos_de_audio, 60);
  EXPECT_EQ(r.segundos_de_proceso, 3);
  EXPECT_DOUBLE_EQ(r.velocidad, 20);
}

TEST(Merge, SameStartPutsTheMicrophoneFirstAndAnEmptySideAddsNothing) {
  asr::Transcript mic, sis;
  mic.segments = {turno("yo primero", 1.0, 2.0)};
  sis.segments = {turno("ellos después", 1.0, 1.5), turno("antes que nadie", 0.0, 0.5)};
  auto r = merge::merge(mic, sis);
  ASSERT_EQ(r.segments.size(), 3u);
  EXPECT_EQ(r.segments[0].text, "antes que nadie");
  EXPECT_EQ(r.segments[1].speaker, "Tú");
  EXPECT_EQ(r.segments[2].speaker, "Ellos");

  asr::Transcript solo;
  solo.segments = {turno("b", 5, 6, "x"), turno("a", 1, 2)};
  solo.segundos_de_audio = 12;
  auto s = merge::merge(solo, asr::Transcript{});
  ASSERT_EQ(s.segments.size(), 2u);
  // The earlier label "x" is overwritten too, not only missing ones filled in.
  for (const auto& t : s.segments) EXPECT_EQ(t.speaker, "Tú");
  EXPECT_EQ(s.segments[0].text, "a");
  EXPECT_EQ(s.segundos_de_audio, 12);
  EXPECT_EQ(s.velocidad, 0);

  asr::Transcript sin_numero;
  // The NaN is on the first argument, where a plain std::max(mic, sis) would return it; the other
  // side's 12 has to win.
  sin_numero.segundos_de_audio = std::nan("");
  EXPECT_EQ(merge::merge(sin_numero, solo).segundos_de_audio, 12);
}

}  // namespace

/*
 * Checks how the log of an app's microphone use becomes the stretches a call did not hear, and how
 * those become a note. A log holds (second, in use) changes plus the app's name; the stretch
 * finder turns it into from/to pairs, and the note shifts those by the take's start in the
 * meeting. The last test runs the whole path, with a live watcher filling a shared log under its
 * mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/audio_falso.hpp"
#include "grabacion/llamada.hpp"

using llamada::Bitacora;
using llamada::Tramo;

namespace {

// A return to the microphone is dated 0.6 s before its log entry, so leaving at 30 and returning
// at 45 gives 30 to 44.4. Leaving at 30 and returning at 31.4 leaves only 0.8 s, which is dropped.
// A stretch still open runs untrimmed to the duration, and nothing counts before the first true
// entry.
TEST(Llamada, TramosSinLlamada) {
  struct Caso {
    const char* nombre;
    Bitacora log;
    double duracion;
    std::vector<Tramo> esperado;
  };
  const Caso casos[] = {
      {"deja el micrófono y vuelve", {{{0, false}, {2, true}, {30, false}, {45, true}}, "Zoom"}, 60, {{30, 44.4}}},
      {"lo deja hasta el final", {{{0, true}, {50, false}}, "Zoom"}, 60, {{50, 60}}},
      {"un rato de 0.8 s se descarta", {{{0, true}, {30, false}, {31.4, true}}, "Zoom"}, 60, {}},
      {"nunca hubo app de llamada", {{{0, false}}, std::nullopt}, 60, {}},
      {"antes de la llamada no cuenta", {{{0, false}, {20, true}, {40, false}}, "Teams"}, 50, {{40, 50}}},
  };
  for (const auto& c : casos) {
    auto t = llamada::tramos_sin_llamada(c.log, c.duracion);
    ASSERT_EQ(t.size(), c.esperado.size()) << c.nombre;
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_NEAR(t[i].desde, c.esperado[i].desde, 1e-9) << c.nombre;
      EXPECT_NEAR(t[i].hasta, c.esperado[i].hasta, 1e-9) << c.nombre;
    }
  }
}

// The second argument is added to both ends, which are then floored: 44.4 + 120 = 164.4 s reads
// 02:44.
TEST(Llamada, Nota) {
  EXPECT_FALSE(llamada::nota({}, 0));
  EXPECT_EQ(llamada::nota({{30, 44.4}, {3600, 3700}}, 120),
            "No se transcribió tu voz mientras la app de la llamada no usaba tu micrófono (02:30–02:44 y "
            "1:02:00–1:03:40): nadie en la llamada te oyó. El audio sigue guardado.");
  EXPECT_EQ(llamada::nota({{1, 5}, {10, 20}, {30, 40}}, 0),
            "No se transcribió tu voz mientras la app de la llamada no usaba tu micrófono (00:01–00:05, 00:10–00:20 y "
            "00:30–00:40): nadie en la llamada te oyó. El audio sigue guardado.");
}

TEST(Llamada, AplicacionesConocidas) {
  struct Caso {
    const char* id;
    std::optional<std::string> app;
  } casos[] = {
      {"us.zoom.xos", "Zoom"},       {"com.microsoft.teams2", "Teams"}, {"zoom", "Zoom"},
      {"firefox", "Firefox"},        {"com.slack.Slack", "Slack"},      {"parec", std::nullopt},
      {"Com.microsoft.teams", std::nullopt},
      {"chromium", "Chromium"},      {"org.chromium.Chromium", "Chromium"},
  };
  // Matching is case-sensitive: a capital C is enough to make the Teams id unknown.
  for (auto& c : casos) EXPECT_EQ(llamada::app_de(c.id), c.app) << c.id;

  auto a = falso::instalar();
  a->apps = {"pw-record", "firefox", "zoom"};
  EXPECT_EQ(llamada::app_que_te_escucha(), std::optional<std::string>("Firefox"));
  a->apps = {"pw-record", "chromium"};
  EXPECT_EQ(llamada::app_que_te_escucha(), std::optional<std::string>("Chromium"));
  a->apps = {"pw-record"};
  EXPECT_FALSE(llamada::app_que_te_escucha());
}

TEST(Llamada, ElVigiaAnotaSoloLosCambios) {
  std::atomic<int> fase{0};
  std::atomic<double> reloj{100.0};
  auto consulta = [&]() -> std::optional<std::string> {
    if (fase == 1) return std::string("Zoom");
    return std::nullopt;
  };
  auto v = llamada::Vigia::arrancar_con(consulta, 100.0, 0.01, [&] { return reloj.load(); });
  auto log = v.bitacora();
  // Until the watcher has logged `n` changes (the limit only stops a hang).
  auto esperar = [&](std::size_t n) {
    for (int i = 0; i < 6000; ++i) {
      {
        // The lock ends before the sleep, so the watcher can write between two looks.
        std::lock_guard l(log->m);
        if (log->b.cambios.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(esperar(1));
  // The clock moves before the phase; the other way round, the watcher could log the change at the
  // old time. Times are kept relative to the start, so 102 becomes 2.
  reloj = 102;
  fase = 1;
  ASSERT_TRUE(esperar(2));
  reloj = 130;
  fase = 2;
  ASSERT_TRUE(esperar(3));
  // Leaves the watcher time to ask again with nothing changed; the count of 3 below shows repeats
  // add no entry.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    // Destroys the watcher at the end of the block, while the log stays readable through its own
    // pointer.
    llamada::Vigia fin = std::move(v);
  }
  std::lock_guard l(log->m);
  ASSERT_EQ(log->b.cambios.size(), 3u);
  EXPECT_EQ(log->b.cambios[0], std::make_pair(0.0, false));
  EXPECT_EQ(log->b.cambios[1], std::make_pair(2.0, true));
  EXPECT_EQ(log->b.cambios[2], std::make_pair(30.0, false));
  EXPECT_EQ(log->b.app, std::optional<std::string>("Zoom"));
  auto t = llamada::tramos_sin_llamada(log->b, 60);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (Tramo{30, 60}));
}

}  // namespace

/*
 * Checks the notices that tell the windows how a meeting's transcription is going. Jobs are put
 * straight into the library in a chosen state, and no worker is woken. The tests then either build
 * one notice with aviso_de and look at its fields, or feed raw progress to a reporter and look at
 * what it sent. The fixture catches the sent events, and a separate test covers the reporter that
 * writes to a text channel.
 */
#include <mutex>

#include "biblioteca/apoyo_cola.hpp"
#include "transcripcion/aviso.hpp"
#include "biblioteca/ajustes.hpp"
#include "base/eventos.hpp"

namespace prueba {
namespace {

using cola::Avance;
using cola::Estado;
using nlohmann::json;

// Adds to the queue fixture a recorder of emitted events. The handler holds a pointer to the
// fixture, so TearDown removes it before the fixture is destroyed.
class Aviso : public Cola {
 protected:
  std::mutex m;
  std::vector<std::pair<std::string, json>> enviados;

  void SetUp() override {
    // The base goes first: it prepares the library and the state that the tests use.
    Cola::SetUp();
    eventos::instalar([this](const std::string& e, const json& p, const eventos::Destino& d) {
      EXPECT_FALSE(d.has_value());  // to every window
      std::lock_guard l(m);
      enviados.emplace_back(e, p);
    });
  }
  void TearDown() override { eventos::instalar(nullptr); }

  void ajuste(const std::string& clave, const std::string& valor) {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, clave, valor).ok());
  }
};

TEST(Progreso, WholeTakePercentage) {
  struct Caso {
    Avance a;
    int esperado;
  };
  // Each track is worth an equal share and the result is cut down: track 1 of 2 at 37 gives 37 / 2
  // = 18, and track 2 of 2 at 10 gives (100 + 10) / 2 = 55. Values out of range are pulled in: 250
  // counts as 100, track 0 as the first, track 5 of 2 as the second, and 0 tracks as one.
  const std::vector<Caso> casos = {
      {{false, 1, 1, 37}, 37},  {{false, 1, 2, 37}, 18},  {{false, 2, 2, 10}, 55}, {{false, 2, 2, 100}, 100},
      {{false, 1, 1, 250}, 100}, {{false, 0, 2, 40}, 20}, {{false, 1, 0, 40}, 40}, {{false, 5, 2, 10}, 55},
      {{false, 3, 1, 50}, 50},
  };
  for (const auto& c : casos)
    EXPECT_EQ(cola::porcentaje_de_la_toma(c.a), c.esperado)
        << int(c.a.pista) << "/" << int(c.a.pistas) << " " << int(c.a.porcentaje);
}

TEST_F(Aviso, ThePayloadCarriesTheMeetingItsPlaceAndAnEstimate) {
  const auto primera = reunion("Primera"), segunda = reunion("Segunda");
  toma(primera, 1, "grabacion", 40);
  toma(primera, 2, "pausa", 60);
  toma(segunda, 1, "grabacion", 5);
  encolar(primera, {1, 2});
  encolar(segunda, {1});
  poner(primera, 1, "transcribiendo");

  auto a = cola::aviso_de(estados, primera, Estado::transcribiendo, 50);
  // ordered_json keeps the fields in the order they were written, so the comparison below fixes
  // their order as well as their values.
  nlohmann::ordered_json j = a;
  // ⌈(0.5 × 40 + 60) ÷ 20⌉ = 4 with the speed unset.
  EXPECT_EQ(j.dump(),
            R"({"meetingId":)" + std::to_string(primera) +
                R"(,"estado":"transcribiendo","progreso":50,"queued":2,"titulo":"Primera","posicion":1,"pausada":false,"fase":null,"restante":4})");

  auto b = cola::aviso_de(estados, segunda, Estado::pendiente, std::nullopt);
  // The place counts meetings, not jobs: two takes of the first meeting are ahead, yet this one is
  // second.
  EXPECT_EQ(b.posicion, 2);
  EXPECT_EQ(b.restante, std::nullopt);  // only while transcribing
  EXPECT_EQ(b.titulo, "Segunda");

  // Without a running take of its own the estimate is unknown.
  auto c = cola::aviso_de(estados, segunda, Estado::transcribiendo, 10);
  EXPECT_EQ(c.restante, std::nullopt);
}

TEST_F(Aviso, SpeedSettingThatIsNotAPositiveFiniteNumberCountsAsTwenty) {
  const auto m = reunion();
  toma(m, 1, "grabacion", 80);
  encolar(m, {1});
  poner(m, 1, "transcribiendo");
  // The take lasts 80 s, so speed 20 gives 4, 40 gives 2, 19.5 gives 4.1 rounded up to 5, and 1e9
  // still gives 1. The leading space makes " 40" count as no number.
  const std::vector<std::pair<std::string, std::uint32_t>> casos = {
      {"0", 4}, {"-3", 4}, {"abc", 4}, {"inf", 4}, {"NaN", 4}, {" 40", 4}, {"40", 2}, {"19.5", 5}, {"1e9", 1}};
  for (const auto& [valor, segundos] : casos) {
    ajuste("velocidadDeTranscripcion", valor);
    EXPECT_EQ(cola::aviso_de(estados, m, Estado::transcribiendo, 0).restante, segundos) << valor;
  }
}

TEST_F(Aviso, PausedOnlyWhileSomethingWaitsAndTheLibraryIsLocked) {
  bool bloqueada = true;
  // The predicate reads the variable on each call, so changing it below takes effect without
  // registering the lock again.
  estados.registrar(std::make_shared<cola::Bloqueo>(cola::Bloqueo{[&] { return bloqueada; }}));
  const auto m = reunion();
  toma(m, 1);
  EXPECT_FALSE(cola::aviso_de(estados, m, Estado::lista, std::nullopt).pausada);  // nothing waits
  encolar(m, {1});
  EXPECT_TRUE(cola::aviso_de(estados, m, Estado::pendiente, std::nullopt).pausada);
  bloqueada = false;
  EXPECT_FALSE(cola::aviso_de(estados, m, Estado::pendiente, std::nullopt).pausada);
}

TEST_F(Aviso, ADeletedMeetingHasNoTitleNorPlace) {
  const auto m = reunion();
  toma(m, 1);
  encolar(m, {1});
  {
    // The scope ends the hold on the connection before aviso_de runs.
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM meetings WHERE id = ?1", m).ok());
  }
  auto a = cola::aviso_de(estados, m, Estado::lista, std::nullopt);
  EXPECT_EQ(a.titulo, std::nullopt);
  EXPECT_EQ(a.posicion, std::nullopt);
  EXPECT_EQ(a.queued, 0u);  // its jobs went with it
}

TEST_F(Aviso, TheQueueReporterSendsEachNewPercentageOnceAndTheCleanupPhase) {
  const auto m = reunion("Con dos pistas");
  toma(m, 1, "grabacion", 20);
  encolar(m, {1});
  poner(m, 1, "transcribiendo");
  // The reporter remembers the last percentage it sent, so the calls below depend on their order.
  auto reportar = cola::reportero_de_la_cola(estados, m);
  reportar({false, 1, 2, 0});    // first report: always sent
  reportar({false, 1, 2, 1});    // 0 again: nothing
  reportar({false, 1, 2, 40});   // 20
  reportar({false, 2, 2, 0});    // 50
  reportar({false, 2, 2, 100});  // 100
  reportar({false, 2, 2, 100});  // nothing
  reportar({true, 2, 2, 99});    // cleanup

  // Seven reports went in, and the two that repeated a whole-take percentage were dropped.
  ASSERT_EQ(enviados.size(), 5u);
  std::vector<json> progresos;
  for (const auto& [evento, p] : enviados) {
    EXPECT_EQ(evento, "transcripcion:estado");
    progresos.push_back(p["progreso"]);
  }
  // Cleanup has no percentage of its own: its 99 is sent as null and the phase says what is going
  // on.
  EXPECT_EQ(progresos, (std::vector<json>{0, 20, 50, 100, nullptr}));
  const json& limpieza = enviados.back().second;
  EXPECT_EQ(limpieza["fase"], "limpiando");
  EXPECT_EQ(limpieza["estado"], "transcribiendo");
  EXPECT_EQ(limpieza["pausada"], false);
  EXPECT_EQ(limpieza["restante"], nullptr);
  EXPECT_EQ(limpieza["titulo"], "Con dos pistas");
  EXPECT_EQ(enviados[0].second["restante"], 1);  // 20 s at speed 20
}

TEST_F(Aviso, AChannelReporterSendsEachReportAsJsonText) {
  std::vector<std::string> canal;
  auto cancelar = std::make_shared<std::atomic<bool>>(false);
  auto a = cola::Avanzador::por_canal([&](const std::string& s) { canal.push_back(s); }, cancelar, 2);
  EXPECT_EQ(a.pistas, 2);
  // Comparing the pointers shows that the flag is shared, so a cancellation set outside is seen by
  // whoever holds the Avanzador.
  EXPECT_EQ(a.cancelar, cancelar);
  a.enviar({false, 1, 2, 30});
  a.enviar({true, 2, 2, 99});
  EXPECT_EQ(canal, (std::vector<std::string>{R"({"pista":1,"pistas":2,"porcentaje":30,"limpiando":false})",
                                             R"({"pista":2,"pistas":2,"porcentaje":99,"limpiando":true})"}));
  // A channel that fails to send is ignored.
  auto roto = cola::Avanzador::por_canal([](const std::string&) { throw std::runtime_error("cerrado"); }, cancelar, 1);
  // Progress is only informative, so an exception from the channel must not reach the
  // transcription that reports it.
  EXPECT_NO_THROW(roto.enviar({false, 1, 1, 10}));
}

}  // namespace
}  // namespace prueba

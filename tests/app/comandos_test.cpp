// The retention commands through the real dispatcher.
#include <gtest/gtest.h>

#include "apoyo_conservacion.hpp"

namespace prueba {
namespace {

// The start time of a take that is `dias` days old by the fixture's clock: limite(31) is
// 1,700,000,000 − 31 × 86,400 = 1,697,321,600.
std::int64_t limite(std::int64_t dias) { return AHORA - dias * DIA; }

// The ages lie one day either side of the terms. For 30 days the takes of 31 and 91 days count:
// two recordings and 10 + 20 + 1000 = 1030 bytes, with both files of the first adding up as one
// recording. For 90 only the last 1000 remain, and for 365 nothing.
TEST_F(Conservacion, LaPreviaCuentaLoQueSeBorraria) {
  reunion({{en_notas("nota-1.wav", 10), en_notas("sistema-1.wav", 20), limite(31), 10}});
  reunion({{en_notas("nota-2.wav", 1000), std::nullopt, limite(91), 10}});
  reunion({{en_notas("nota-3.wav", 5), std::nullopt, limite(29), 10}});
  struct {
    json dias;
    bool ok;
    json valor;
  } casos[] = {
      {30, true, {{"grabaciones", 2}, {"bytes", 1030}}},
      {90, true, {{"grabaciones", 1}, {"bytes", 1000}}},
      {365, true, {{"grabaciones", 0}, {"bytes", 0}}},
      {60, false, nullptr},
      {0, false, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dias.dump());
    auto r = llamar("conservacion_previa", {{"dias", c.dias}});
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (c.ok) EXPECT_EQ(r.valor, c.valor);
    if (!c.ok) EXPECT_NE(r.error.find("30, 90 o 365"), std::string::npos) << r.error;
  }
  // The preview only counts; the setting and the files stay.
  EXPECT_EQ(ajuste(), std::nullopt);
  EXPECT_EQ(entero("SELECT count(*) FROM audios_borrados"), 0);
  EXPECT_TRUE(fs::exists(notas / "nota-2.wav"));
}

// The cases share one library and depend on their order. 365 deletes only the file of 366 days; 60
// is refused and leaves "365" in place; null and a missing argument both remove the setting and
// delete nothing; 30 then takes the file of 31 days.
TEST_F(Conservacion, GuardarElPlazoBorraEnseguida) {
  const std::string a = en_notas("nota-1.wav", 10), b = en_notas("nota-2.wav", 1000);
  reunion({{a, std::nullopt, limite(31), 10}});
  reunion({{b, std::nullopt, limite(366), 10}});
  struct {
    json args;
    bool ok;
    json valor;
    std::optional<std::string> ajuste;
  } casos[] = {
      {{{"dias", 365}}, true, {{"grabaciones", 1}, {"archivos", 1}, {"bytes", 1000}}, "365"},
      {{{"dias", 60}}, false, nullptr, "365"},
      {{{"dias", nullptr}}, true, {{"grabaciones", 0}, {"archivos", 0}, {"bytes", 0}}, std::nullopt},
      {json::object(), true, {{"grabaciones", 0}, {"archivos", 0}, {"bytes", 0}}, std::nullopt},
      {{{"dias", 30}}, true, {{"grabaciones", 1}, {"archivos", 1}, {"bytes", 10}}, "30"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args.dump());
    auto r = llamar("guardar_conservacion", c.args);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (c.ok) EXPECT_EQ(r.valor, c.valor);
    if (!c.ok) EXPECT_NE(r.error.find("no a los 60"), std::string::npos) << r.error;
    EXPECT_EQ(ajuste(), c.ajuste);
  }
  EXPECT_TRUE(fs::is_empty(notas));
}

TEST_F(Conservacion, GuardarAunqueLaPasadaFalleDejaElAjuste) {
  reunion({{en_notas("nota-1.wav", 10), std::nullopt, limite(31), 10}});
  // Makes the insert into `audios_borrados` fail, so the pass breaks after the term was accepted.
  // The term must stay saved, and the audio must stay on disk when its deletion could not be
  // recorded.
  sql("CREATE TEMP TRIGGER rechazo BEFORE INSERT ON main.audios_borrados BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  auto r = llamar("guardar_conservacion", {{"dias", 30}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(ajuste(), "30");
  EXPECT_TRUE(fs::exists(notas / "nota-1.wav"));
}

}  // namespace
}  // namespace prueba

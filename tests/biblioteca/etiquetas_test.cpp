// Tag normal forms (one table shared with the page module) and set_tags.
#include <fstream>

#include "biblioteca/apoyo_biblioteca.hpp"
#include "biblioteca/etiquetas.hpp"

namespace prueba {
namespace {

TEST(NormalFormOfTags, FollowsTheSharedTable) {
  // The path is built from the source directory, so the test finds the fixture whatever directory
  // it runs from.
  std::ifstream f(std::string(NUVARO_SOURCE_DIR) + "/tests/fixtures/etiquetas.json");
  ASSERT_TRUE(f) << "fixture missing";
  const json tabla = json::parse(f);
  // Without this floor an emptied table would let the loop pass with nothing checked.
  ASSERT_GT(tabla["casos"].size(), 10u);
  for (const auto& caso : tabla["casos"]) {
    const std::string entrada = caso[0].get<std::string>();
    // A null in the second column means the input has no normal form, which the function must
    // report as nullopt.
    const auto esperada = caso[1].is_null() ? std::nullopt : std::optional<std::string>(caso[1].get<std::string>());
    EXPECT_EQ(db::normalizar_etiqueta(entrada), esperada) << caso[0].dump();
  }
}

class Etiquetas : public Biblioteca {};

TEST_F(Etiquetas, SetTagsStoresOneNormalFormOnce) {
  const auto id = reunion("a");
  struct Caso {
    std::vector<std::string> nombres;
    std::vector<std::string> guardadas;
  };
  // Three spellings collapse into one tag; names with nothing but signs or spaces vanish; the
  // result comes back sorted, so alfa precedes zeta; 40 characters are cut to 32.
  const std::vector<Caso> casos = {
      {{"##Cliente Nuevo", "cliente-nuevo", "CLIENTE   NUEVO"}, {"cliente-nuevo"}},
      {{"zeta", "  ##  ", "---", "Alfa", "ALFA"}, {"alfa", "zeta"}},
      {{std::string(40, 'x')}, {std::string(32, 'x')}},
      {{}, {}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ok("set_tags", {{"id", id}, {"names", c.nombres}}), json(c.guardadas));
    // All cases reuse one recording, so the total matches only if each call also removes the
    // previous case's tags; the empty last case must leave zero rows.
    EXPECT_EQ(entero("SELECT count(*) FROM tags"), static_cast<std::int64_t>(c.guardadas.size()));
  }
}

TEST_F(Etiquetas, ATagLivesWhileSomeRecordingCarriesIt) {
  const auto a = reunion("a");
  const auto b = reunion("b");
  ok("set_tags", {{"id", a}, {"names", {"viaje", "cliente"}}});
  ok("set_tags", {{"id", b}, {"names", {"Viaje"}}});
  EXPECT_EQ(entero("SELECT count(*) FROM tags WHERE name = 'viaje'"), 1);

  EXPECT_EQ(ok("set_tags", {{"id", a}, {"names", json::array()}}), json::array());
  EXPECT_EQ(entero("SELECT count(*) FROM tags"), 1);  // viaje stays with b, cliente is gone
  ok("set_tags", {{"id", b}, {"names", {"otra"}}});
  EXPECT_EQ(entero("SELECT count(*) FROM tags WHERE name = 'viaje'"), 0);
}

TEST_F(Etiquetas, AnExistingTagInOtherAsciiCaseIsReused) {
  // Inserted directly, because set_tags would store it in lower case. The known id 40 lets the
  // last check prove that the link points to this row and not to a new one.
  sql("INSERT INTO tags (id, name) VALUES (40, 'Viaje')");
  const auto a = reunion("a");
  EXPECT_EQ(ok("set_tags", {{"id", a}, {"names", {"viaje"}}}), json::array({"Viaje"}));
  EXPECT_EQ(entero("SELECT tag_id FROM meeting_tags"), 40);
}

TEST_F(Etiquetas, AGoneRecording) {
  EXPECT_EQ(falla("set_tags", {{"id", 404}, {"names", {"x"}}}),
            "Esa grabación ya no existe: puede que se haya borrado desde otra ventana.");
  // The refused call must not leave the tag x behind without a recording.
  EXPECT_EQ(entero("SELECT count(*) FROM tags"), 0);
}

}  // namespace
}  // namespace prueba

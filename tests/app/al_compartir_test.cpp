// The reminder before a meeting leaves the app: due once per meeting and run,
// off only while the setting holds exactly "false", and back on from the
// settings switch without reminding again the meetings already confirmed.
#include <optional>
#include <string>
#include <vector>

#include "apoyo_ajustes.hpp"

namespace {

using prueba::json;

class AlCompartir : public prueba::Biblioteca {
 protected:
  bool toca(std::int64_t id) {
    auto r = llamar("recordar_al_compartir", {{"meetingId", id}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.valor == true;
  }
  void visto(std::int64_t id, bool nunca) {
    auto r = llamar("visto_al_compartir", {{"meetingId", id}, {"noVolverAMostrar", nunca}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.valor, nullptr);
  }
};

TEST_F(AlCompartir, UnaVezPorReunionYPorArranque) {
  EXPECT_TRUE(toca(1));
  // Asking does not count as seen: a cancelled reminder comes back.
  EXPECT_TRUE(toca(1));
  visto(1, false);
  EXPECT_FALSE(toca(1));
  EXPECT_TRUE(toca(2));
  // Seen twice is seen once; the setting is not touched without the box.
  visto(1, false);
  EXPECT_FALSE(toca(1));
  EXPECT_EQ(guardado("recordarAlCompartir"), std::nullopt);
}

TEST_F(AlCompartir, SoloElFalseExactoLoApaga) {
  const std::vector<std::pair<std::string, bool>> casos = {
      {"false", false}, {"FALSE", true}, {"False", true}, {"false ", true}, {"0", true}, {"", true}, {"true", true},
  };
  for (const auto& [valor, toca_] : casos) {
    sembrar("recordarAlCompartir", valor);
    EXPECT_EQ(toca(7), toca_) << "«" << valor << "»";
  }
}

TEST_F(AlCompartir, NoVolverAMostrarloLoApagaYAjustesLoEnciendeOtraVez) {
  visto(1, false);
  visto(2, true);
  EXPECT_EQ(guardado("recordarAlCompartir"), std::optional<std::string>("false"));
  for (std::int64_t id : {1, 2, 3}) EXPECT_FALSE(toca(id)) << id;
  EXPECT_EQ(instantanea()["recordarAlCompartir"], false);

  // The settings switch turns it on again: the meetings confirmed in this
  // run stay confirmed, the others are reminded.
  ASSERT_TRUE(poner("recordarAlCompartir", "true").ok);
  EXPECT_EQ(instantanea()["recordarAlCompartir"], true);
  EXPECT_FALSE(toca(1));
  EXPECT_FALSE(toca(2));
  EXPECT_TRUE(toca(3));
}

}  // namespace

// Marks: listing and deleting them, for plain and locked meetings, and the
// mark of a recording while none is running.
#include "biblioteca/marcas.hpp"

#include "apoyo_reuniones.hpp"

namespace prueba {
namespace {

// Stores marks through the db functions and reads or deletes them through the commands. Unlocked
// meetings keep marks as table rows with their own ids. Locking moves them into the meeting's
// package, where an id is just a negative position in time order, so a deletion must also send the
// meeting and the mark's time. A closed meeting lists none and refuses the deletion.
TEST_F(Biblioteca, MarcasDeUnaReunionEnClaro) {
  const auto id = reunion();
  {
    auto g = base().conn();
    ASSERT_TRUE(db::save_marks(g, id, {30.5, 10, 20}).ok());
  }
  json lista = ok("list_marks", {{"id", id}});
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0]["atSeconds"], 10.0);
  EXPECT_EQ(lista[1]["atSeconds"], 20.0);
  EXPECT_EQ(lista[2]["atSeconds"], 30.5);
  EXPECT_EQ(lista[0]["note"], "");
  const auto segunda = lista[1]["id"].get<std::int64_t>();
  EXPECT_EQ(ok("delete_mark", {{"markId", segunda}}), nullptr);
  // Deleting a mark that does not exist succeeds quietly, just like a real deletion.
  EXPECT_EQ(ok("delete_mark", {{"markId", 424242}}), nullptr);
  lista = ok("list_marks", {{"id", id}});
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[1]["atSeconds"], 30.5);

  // Storing at stop replaces what was stored while recording.
  {
    auto g = base().conn();
    // Two marks were left, so appending would give five; the three listed below show replacement.
    ASSERT_TRUE(db::fijar_marcas(g, id, {1, 2, 3}).ok());
  }
  EXPECT_EQ(ok("list_marks", {{"id", id}}).size(), 3u);
  EXPECT_EQ(falla("list_marks", {{"id", 31337}}),
            fallos::humanizar("no existe esa reunión: la consulta no devolvió ninguna fila"));
}

TEST_F(Biblioteca, MarcasConIdsNegativosEnReunionesConCandado) {
  const auto abierta = reunion("abierta");
  const auto cerrada = reunion("cerrada");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::save_marks(g, abierta, {45, 5, 25.25}).ok());
    ASSERT_TRUE(db::save_marks(g, cerrada, {7}).ok());
  }
  bloquear(abierta, true);
  bloquear(cerrada, false);
  EXPECT_EQ(entero("SELECT count(*) FROM marks"), 0);

  EXPECT_EQ(ok("list_marks", {{"id", abierta}}),
            json::parse(R"([{"id":-1,"atSeconds":5.0,"note":""},{"id":-2,"atSeconds":25.25,"note":""},
                            {"id":-3,"atSeconds":45.0,"note":""}])"));
  EXPECT_EQ(ok("list_marks", {{"id", cerrada}}), json::array());

  // The time sent must match the mark at that position: 25.26 against 25.25 is refused, as is
  // position 7 of 3 or a missing time. Without the meeting id a negative id cannot be resolved at
  // all.
  struct Caso {
    json args;
    std::string error;
  } casos[] = {
      {{{"markId", -2}, {"meetingId", abierta}, {"atSeconds", 25.26}}, "La lista cambió: vuelve a intentarlo"},
      {{{"markId", -7}, {"meetingId", abierta}, {"atSeconds", 5.0}}, "La lista cambió: vuelve a intentarlo"},
      {{{"markId", -2}, {"meetingId", abierta}}, "La lista cambió: vuelve a intentarlo"},
      {{{"markId", -2}, {"atSeconds", 25.25}}, "Quita el candado para editar"},
      {{{"markId", -1}, {"meetingId", cerrada}, {"atSeconds", 7.0}},
       "Ábrela para editar: tiene candado y está cerrada"},
  };
  for (const auto& c : casos) EXPECT_EQ(falla("delete_mark", c.args), c.error) << c.args.dump();
  EXPECT_EQ(candados->paquetes[abierta].marcas.size(), 3u);

  // The time is compared with a small tolerance, so a difference of 1e-9 passes. Afterwards the
  // mark at 45 moves from -3 to -2, which is why old ids cannot be trusted without the time.
  EXPECT_EQ(ok("delete_mark", {{"markId", -2}, {"meetingId", abierta}, {"atSeconds", 25.25 + 1e-9}}), nullptr);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(abierta)), 1);
  EXPECT_EQ(ok("list_marks", {{"id", abierta}}),
            json::parse(R"([{"id":-1,"atSeconds":5.0,"note":""},{"id":-2,"atSeconds":45.0,"note":""}])"));

  // Read-only mode does not stop removing a mark.
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "soloLectura", "true").ok());
  }
  EXPECT_EQ(ok("delete_mark", {{"markId", -1}, {"meetingId", abierta}, {"atSeconds", 5.0}}), nullptr);
}

TEST_F(Biblioteca, MarcarSinGrabacionEnCurso) {
  EXPECT_EQ(falla("add_mark", json::object()), fallos::humanizar("no hay grabación en curso"));
}

}  // namespace
}  // namespace prueba

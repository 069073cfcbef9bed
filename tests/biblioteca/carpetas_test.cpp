// Folder rows through create_folder, rename_folder, delete_folder and
// reorder_folders, and the folder context rows.
#include "biblioteca/apoyo_biblioteca.hpp"
#include "biblioteca/carpetas.hpp"

namespace prueba {
namespace {

class Carpetas : public Biblioteca {};

// n counts copies, not bytes: forty copies of "ñ" are 80 bytes in UTF-8. Zero or a negative n
// gives an empty string.
std::string repetir(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The rows run in order against one database, so each stored name stays for the rows after it.
// "trabajo" is refused only because the row before it stored "Trabajo"; moving or removing that
// row changes the expected result.
TEST_F(Carpetas, ReglasDelNombre) {
  const std::string muy_largo = "El nombre de la carpeta no puede pasar de 40 caracteres";
  struct Caso {
    std::string dado;
    std::optional<std::string> guardado;  // none: refused with `error`
    std::string error;
  };
  // The limit counts characters, not bytes: 40 "ñ" pass and 41 fail, just as with "a". Blanks are
  // removed before the length is checked, so two spaces, 40 letters and two spaces (44 characters)
  // are accepted. Unicode spaces such as U+00A0 and U+3000 are treated like ASCII ones, and a name
  // made only of blanks counts as empty.
  const std::vector<Caso> casos = {
      {"  Plan   de\tventas \n", "Plan de ventas", ""},
      {"\u00a0Año\u3000nuevo\u2028", "Año nuevo", ""},
      {"", std::nullopt, "La carpeta necesita un nombre"},
      {" \t\u00a0\n", std::nullopt, "La carpeta necesita un nombre"},
      {repetir("a", 40), repetir("a", 40), ""},
      {repetir("ñ", 40), repetir("ñ", 40), ""},
      {repetir("a", 41), std::nullopt, muy_largo},
      {repetir("ñ", 41), std::nullopt, muy_largo},
      {"  " + repetir("b", 40) + "  ", repetir("b", 40), ""},
      {"Trabajo", "Trabajo", ""},
      {"trabajo", std::nullopt, "Ya existe una carpeta con ese nombre"},
      {"TRABAJO ", std::nullopt, "Ya existe una carpeta con ese nombre"},
      {"Ñandú", "Ñandú", ""},
      {"ñandú", "ñandú", ""},  // only ASCII letters ignore case
  };
  for (const auto& c : casos) {
    auto r = llamar("create_folder", {{"name", c.dado}});
    if (c.guardado) {
      // ASSERT ends the test here, because later rows depend on the names stored so far and
      // r.valor is read next.
      ASSERT_TRUE(r.ok) << c.dado << ": " << r.error;
      EXPECT_EQ(r.valor["name"], *c.guardado);
    } else {
      EXPECT_FALSE(r.ok) << c.dado;
      EXPECT_EQ(r.error, c.error) << c.dado;
    }
  }
}

TEST_F(Carpetas, CrearAnswersTheFolderAndPositions) {
  auto a = ok("create_folder", {{"name", "A"}});
  // The whole object is compared, so adding, dropping or renaming a field in the answer fails
  // here.
  EXPECT_EQ(a, json::parse(R"({"id":1,"name":"A","position":1,"count":0,"locked":false,"locked_count":0,
                               "open":false,"context":null,"terms":null,"languages":null})"));
  // The answer carries no created_at, so the row itself is read; the lower bound rules out a
  // column left at zero.
  EXPECT_GT(entero("SELECT created_at FROM folders WHERE id = 1"), 1700000000);
  ok("create_folder", {{"name", "B"}});
  auto c = ok("create_folder", {{"name", "C"}});
  EXPECT_EQ(c["position"], 3);
  EXPECT_EQ(ok("delete_folder", {{"id", 2}}), 0);
  // A new folder goes after the highest position, not at count + 1. With B deleted, positions 1
  // and 3 remain, so D gets 4; counting the rows would give 3 and collide with C.
  EXPECT_EQ(ok("create_folder", {{"name", "D"}})["position"], 4);
}

TEST_F(Carpetas, Renombrar) {
  const auto id = ok("create_folder", {{"name", "Trabajo"}})["id"].get<std::int64_t>();
  ok("create_folder", {{"name", "Casa"}});
  // The duplicate check must leave out the folder being renamed: "trabajo" equals its own old name
  // when case is ignored, yet the change is accepted. The answer is the cleaned name.
  EXPECT_EQ(ok("rename_folder", {{"id", id}, {"name", "  trabajo "}}), "trabajo");
  EXPECT_EQ(ok("list_library")["folders"][0]["name"], "trabajo");
  EXPECT_EQ(falla("rename_folder", {{"id", id}, {"name", "CASA"}}), "Ya existe una carpeta con ese nombre");
  EXPECT_EQ(falla("rename_folder", {{"id", id}, {"name", "  "}}), "La carpeta necesita un nombre");
  EXPECT_EQ(falla("rename_folder", {{"id", 999}, {"name", "Otra"}}),
            "Esa carpeta ya no existe: puede que se haya borrado desde otra ventana.");
  // A locked folder is renamed like any other.
  const auto cerrada = carpeta_nueva("Secreta", true);
  EXPECT_EQ(ok("rename_folder", {{"id", cerrada}, {"name", "Más secreta"}}), "Más secreta");
}

// Deleting a folder releases its meetings and never deletes them. Their locks and tags must come
// through unchanged.
TEST_F(Carpetas, Borrar) {
  const auto f = ok("create_folder", {{"name", "Viejos"}})["id"].get<std::int64_t>();
  const auto a = reunion("a", f);
  const auto b = reunion("b", f);
  const auto c = reunion("c", f);
  const auto fuera = reunion("fuera");
  bloquear(b);
  ok("set_tags", {{"id", a}, {"names", {"viaje"}}});

  // The answer is the number of meetings released, the locked one included: a, b and c make 3,
  // while fuera was never inside.
  EXPECT_EQ(ok("delete_folder", {{"id", f}}), 3);
  EXPECT_EQ(entero("SELECT count(*) FROM folders"), 0);
  // Four rows have no folder: the three just released plus fuera, which shows that no meeting was
  // deleted.
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE folder_id IS NULL"), 4);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(b)), 1);
  EXPECT_EQ(ok("list_meetings", {{"tag", "viaje"}})[0]["id"], a);
  EXPECT_EQ(ok("list_library")["sin_carpeta"], 4);
  (void)c;
  (void)fuera;

  EXPECT_EQ(falla("delete_folder", {{"id", f}}),
            "Esa carpeta ya no existe: puede que se haya borrado desde otra ventana.");
}

TEST_F(Carpetas, BorrarUnaCarpetaConLlaveSeRechaza) {
  const auto f = carpeta_nueva("Con llave", true);
  const auto a = reunion("a", f);
  // A refusal must change nothing, so both the folder row and the meeting's folder_id are read
  // back afterwards.
  EXPECT_EQ(falla("delete_folder", {{"id", f}}),
            "Quita el candado a la carpeta antes de borrarla: su llave se va con ella");
  EXPECT_EQ(entero("SELECT count(*) FROM folders"), 1);
  EXPECT_EQ(entero("SELECT folder_id FROM meetings WHERE id = " + std::to_string(a)), f);
}

TEST_F(Carpetas, Reordenar) {
  // No row has an id equal to its position, so code that mixed the two up would not pass.
  sql("INSERT INTO folders (id, name, position, created_at) VALUES (2, 'dos', 1, 0), (5, 'cinco', 2, 0),"
      " (9, 'nueve', 3, 0)");
  auto posiciones = [&] {
    return std::vector<std::int64_t>{entero("SELECT position FROM folders WHERE id = 2"),
                                     entero("SELECT position FROM folders WHERE id = 5"),
                                     entero("SELECT position FROM folders WHERE id = 9")};
  };
  struct Caso {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> antes;  // positions of 2, 5, 9 before
    std::vector<std::int64_t> despues;
  };
  // Listed ids take their place in the list, counted from 1, and the other folders move up by the
  // list's length. With {5, 2}, 5 gets 1, 2 gets 2, and 9 goes from 3 to 3 + 2 = 5. An unknown id
  // still uses up a place: in {9, 77, 2}, 2 lands on 3.
  const std::vector<Caso> casos = {
      {{5, 2}, {1, 2, 3}, {2, 1, 5}},
      {{}, {1, 2, 3}, {1, 2, 3}},
      {{9, 77, 2}, {1, 2, 3}, {3, 5, 1}},  // an unknown id changes nothing
      {{2, 9, 2}, {1, 2, 3}, {3, 5, 2}},   // a repeated id keeps its later place
  };
  for (const auto& c : casos) {
    // Positions are reset for each row, since the previous one moved them. ELSE can stand for 9
    // because only these three folders exist.
    sql("UPDATE folders SET position = CASE id WHEN 2 THEN " + std::to_string(c.antes[0]) + " WHEN 5 THEN " +
        std::to_string(c.antes[1]) + " ELSE " + std::to_string(c.antes[2]) + " END");
    EXPECT_TRUE(ok("reorder_folders", {{"ids", c.ids}}).is_null());
    EXPECT_EQ(posiciones(), c.despues) << json(c.ids).dump();
  }
  sql("UPDATE folders SET position = CASE id WHEN 2 THEN 1 WHEN 5 THEN 2 ELSE 3 END");
  ok("reorder_folders", {{"ids", {5, 2}}});
  EXPECT_EQ(ids_de(ok("list_library")["folders"]), (std::vector<std::int64_t>{5, 2, 9}));
}

TEST_F(Carpetas, ContextoDeCarpeta) {
  const auto f = carpeta_nueva("Ctx");
  auto g = base().conn();
  struct Caso {
    std::optional<std::string> context, terms;
    std::optional<std::string> guardado_context, guardado_terms;
  };
  // All rows write to the same folder, so the blank row also proves that saving blanks clears the
  // values left by the row before. Both texts are trimmed, and a blank one is stored as none.
  const std::vector<Caso> casos = {
      {"  ventas  ", " ARR, MRR\n", "ventas", "ARR, MRR"},
      {" \t ", "", std::nullopt, std::nullopt},
      {std::nullopt, "x", std::nullopt, "x"},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(db::guardar_contexto_de_carpeta(g, f, c.context, c.terms).ok());
    auto [ctx, terms] = db::contexto_de_carpeta(g, f);
    EXPECT_EQ(ctx, c.guardado_context);
    EXPECT_EQ(terms, c.guardado_terms);
  }
  // Saving for an unknown folder succeeds but stores nothing; reading it back gives the same empty
  // pair as asking with no folder.
  EXPECT_TRUE(db::guardar_contexto_de_carpeta(g, 999, "x", "y").ok());
  EXPECT_EQ(db::contexto_de_carpeta(g, 999), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
  EXPECT_EQ(db::contexto_de_carpeta(g, std::nullopt),
            (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
}

}  // namespace
}  // namespace prueba

// Settings rows and stored summaries.
#include "biblioteca/ajustes.hpp"
#include "biblioteca/esquema.hpp"
#include "base/reloj.hpp"
#include "apoyo/biblioteca.hpp"

namespace {

using namespace prueba;

class Filas : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::open_con_clave(carpeta_.ruta(), std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error();
    con_ = std::move(c.valor());
    ASSERT_TRUE(db::ejecutar(con_, "INSERT INTO meetings (id, title, started_at) VALUES (1, 'a', 0), (2, 'b', 0)").ok());
  }
  // Declared before the connection, so it is destroyed after it and the folder outlives the open
  // database.
  Carpeta carpeta_;
  db::Conexion con_;
};

TEST_F(Filas, UnAjusteSeGuardaUnaVezYSeReemplaza) {
  EXPECT_EQ(db::get_setting(con_, "modelo"), std::nullopt);
  ASSERT_TRUE(db::set_setting(con_, "modelo", "base").ok());
  // Both kinds of quote must come back unchanged, and the count of 1 below shows that the second
  // write replaced the row instead of adding another.
  ASSERT_TRUE(db::set_setting(con_, "modelo", "grande ' \"v3\"").ok());
  EXPECT_EQ(db::get_setting(con_, "modelo"), "grande ' \"v3\"");
  EXPECT_EQ(entero(con_, "SELECT count(*) FROM settings WHERE key = 'modelo'"), 1);
  ASSERT_TRUE(db::delete_setting(con_, "modelo").ok());
  ASSERT_TRUE(db::delete_setting(con_, "modelo").ok());  // no row: still fine
  EXPECT_EQ(db::get_setting(con_, "modelo"), std::nullopt);
}

TEST_F(Filas, EscribirAjustesFallaConSuFrase) {
  // A library that refuses writes (for example a read-only connection).
  ASSERT_TRUE(db::ejecutar_lote(con_, "PRAGMA query_only = ON").ok());
  // Each message is the operation's own phrase followed by SQLite's reason, so both parts are
  // checked together.
  auto r = db::set_setting(con_, "k", "v");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se pudo guardar el ajuste: attempt to write a readonly database");
  auto b = db::delete_setting(con_, "k");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "no se pudo borrar el ajuste: attempt to write a readonly database");
  // Meeting 1 exists, so the read-only setting is the only reason for this save to fail.
  auto d = db::save_digest(con_, 1, llm::Digest{"s", {}, {}, 0, std::nullopt});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "no se pudo guardar el resumen: attempt to write a readonly database");
}

TEST_F(Filas, UnResumenSeGuardaYSeReemplazaEntero) {
  EXPECT_EQ(db::get_digest(con_, 1), std::nullopt);
  llm::Digest primero{"Primera versión.", {"aprobar"}, {{"enviar acta", "Ana", "lunes"}}, 12.5, 300.0};
  ASSERT_TRUE(db::save_digest(con_, 1, primero).ok());
  auto leido = db::get_digest(con_, 1);
  ASSERT_TRUE(leido);
  llm::Digest esperado = primero;
  esperado.elapsed_seconds = 0;  // not stored
  EXPECT_EQ(*leido, esperado);
  // Reads the columns directly to fix the stored JSON itself, including the key order task, owner,
  // due, which a round trip through get_digest would not show.
  auto s = db::Sentencia::preparar(con_, "SELECT decisions, action_items, created_at FROM digests WHERE meeting_id = 1");
  ASSERT_TRUE(s.ok() && s.valor().paso().valor_o(false));
  EXPECT_EQ(s.valor().texto(0), R"(["aprobar"])");
  EXPECT_EQ(s.valor().texto(1), R"([{"task":"enviar acta","owner":"Ana","due":"lunes"}])");
  // Five seconds of slack for a slow run between the save and this reading.
  EXPECT_NEAR(static_cast<double>(s.valor().entero(2)), static_cast<double>(ahora()), 5);
  // Replaces the statement, still standing on its row, with an error so that it is gone before the
  // next save writes to the same table.
  s = error("cerrada");

  // Differs from the first in every stored field: the decisions become empty and the covered time
  // goes from 300 to none, so a leftover from the old row would show. Its elapsed time is 0
  // already, so it compares equal without adjustment.
  llm::Digest segundo{"Segunda.", {}, {{"revisar", "", ""}}, 0, std::nullopt};
  ASSERT_TRUE(db::save_digest(con_, 1, segundo).ok());
  EXPECT_EQ(db::get_digest(con_, 1), segundo);
  EXPECT_EQ(entero(con_, "SELECT count(*) FROM digests"), 1);

  // Deleting the meeting takes its summary with it.
  ASSERT_TRUE(db::ejecutar(con_, "DELETE FROM meetings WHERE id = 1").ok());
  EXPECT_EQ(db::get_digest(con_, 1), std::nullopt);
}

TEST_F(Filas, ListasIlegiblesSeLeenVacias) {
  struct Caso {
    const char* decisiones;
    const char* tareas;
    std::vector<std::string> decisiones_leidas;
    std::vector<llm::ActionItem> tareas_leidas;
  };
  // Each list is read on its own and entirely or not at all. In the fifth row the number 1
  // discards the valid «a» too, and the repeated key task empties the other list. In the last row
  // the decisions are an object, so they read empty, while the tasks survive: the unknown key is
  // ignored and the missing owner becomes an empty text.
  const Caso casos[] = {
      {"[]", "[]", {}, {}},
      {" [\"a\", \"b\"] \n", R"([{"task":"t"}])", {"a", "b"}, {{"t", "", ""}}},
      {"no es json", R"([{"task":"t","owner":null}])", {}, {}},
      {R"(["a"] x)", R"([{"owner":"o"}])", {}, {}},
      {R"(["a", 1])", R"([{"task":"t","task":"u"}])", {}, {}},
      {R"({"a":1})", R"([{"task":"t","due":"d","otra":5}])", {}, {{"t", "", "d"}}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::string(caso.decisiones) + " / " + caso.tareas);
    // Written with plain SQL because the test needs broken lists in the columns. OR REPLACE lets
    // every row of the table reuse meeting 2.
    ASSERT_TRUE(db::ejecutar(con_,
                             "INSERT OR REPLACE INTO digests (meeting_id, summary, decisions, action_items, created_at, "
                             "covers_until) VALUES (2, 'resumen', ?1, ?2, 0, 42.0)",
                             caso.decisiones, caso.tareas).ok());
    auto d = db::get_digest(con_, 2);
    ASSERT_TRUE(d);
    // An unreadable list must not cost the reader the summary or the covered time.
    EXPECT_EQ(d->summary, "resumen");
    EXPECT_EQ(d->decisions, caso.decisiones_leidas);
    EXPECT_EQ(d->action_items, caso.tareas_leidas);
    EXPECT_EQ(d->covers_until, 42.0);
  }
}

TEST(Ajustes, UnaBaseSinTablasLeeNadaYNoRevienta) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &c), SQLITE_OK);
  // The wrapper takes over the raw handle, which stays usable below for as long as con lives.
  db::Conexion con(c);
  // With no tables, reads give nothing instead of an error, while the write further down reports
  // why it failed.
  EXPECT_EQ(db::get_setting(c, "x"), std::nullopt);
  EXPECT_EQ(db::get_digest(c, 1), std::nullopt);
  auto r = db::set_setting(c, "x", "y");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se pudo guardar el ajuste: no such table: settings");
}

}  // namespace

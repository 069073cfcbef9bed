// The turn index stays sound when turns change or go. Earlier libraries made
// it with FTS5's 'secure-delete', which in the bundled SQLite corrupts the
// index when certain single turns are deleted or changed: the layout below (a
// meeting of turns repeating one word, then 10,000 turns of common words) has
// such a turn. Opening an earlier library leaves that mode and rebuilds an
// index it already corrupted.
#include <random>
#include <string>
#include <vector>

#include "apoyo/biblioteca.hpp"
#include "biblioteca/sentencia.hpp"

namespace {

using namespace prueba;

bool indice_sano(sqlite3* c) {
  return sqlite3_exec(c, "INSERT INTO turns_fts(turns_fts) VALUES ('integrity-check')", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

std::int64_t entero(sqlite3* c, const std::string& sql) {
  auto v = db::consultar_entero(c, sql);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.valor_o(-1);
}

void ejecutar(sqlite3* c, const std::string& sql) {
  auto r = db::ejecutar_lote(c, sql.c_str());
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

// The turn whose deletion corrupted an index kept with 'secure-delete'.
constexpr int TURNO_FATAL = 703;

void llenar(sqlite3* c) {
  ejecutar(c, "INSERT INTO meetings (id, title, started_at) VALUES (1, 'Sesión', 0), (2, 'Charla', 0)");
  ejecutar(c, "BEGIN");
  for (int r = 0; r < 30; ++r)
    for (int t = 0; t < 20; ++t) {
      std::string texto = "cosecha";
      const int relleno = r >= 26 ? 30 + t : (r * 7 + t * 3) % 11;
      for (int k = 0; k < relleno; ++k) texto += " palabra";
      if ((r + t) % 5 == 0) texto += " cosecha";
      ASSERT_TRUE(db::ejecutar(c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (1, ?1, 0, 1, ?2)",
                               r * 20 + t, texto)
                      .ok());
    }
  ejecutar(c, "COMMIT");
  const std::vector<std::string> palabras = {
      "de", "de la", "que", "el", "en", "y", "a", "los", "se", "del", "las", "un", "por", "con", "no", "una",
      "su", "para", "es", "al", "lo", "como", "mas", "pero", "sus", "le", "ya", "o", "este", "si", "porque",
      "esta", "entre", "cuando", "muy", "sin", "sobre", "tambien", "me", "hasta", "hay", "donde", "quien",
      "desde", "todo", "nos", "durante", "todos", "uno", "les", "ni", "contra", "otros", "ese", "eso", "ante",
      "ellos", "e", "esto", "mi", "antes", "algunos", "que", "unos", "yo", "otro", "otras", "otra", "el",
      "tanto", "esa", "estos", "mucho", "quienes", "nada", "muchos", "cual", "poco", "ella", "estar", "estas",
      "algunas", "algo", "nosotros", "parada", "decision", "reunion", "cosecha"};
  std::vector<double> pesos;
  for (std::size_t i = 0; i < palabras.size(); ++i) pesos.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<int> cual(pesos.begin(), pesos.end());
  std::mt19937 azar(3);
  ejecutar(c, "BEGIN");
  for (int i = 0; i < 10000; ++i) {
    std::string texto;
    const int largo = 3 + static_cast<int>(azar() % 22);
    for (int k = 0; k < largo; ++k) texto += (k ? " " : "") + palabras[cual(azar)];
    if (azar() % 10 < 7) texto.insert(azar() % 2 ? 0 : texto.size() / 2, " de la ");
    ASSERT_TRUE(
        db::ejecutar(c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (2, ?1, 0, 1, ?2)", i, texto)
            .ok());
  }
  ejecutar(c, "COMMIT");
}

// Every kind of change the app makes to turns (a correction of one turn, a
// correction of most of them in one statement, deleting turns and a whole
// meeting) leaves the index sound and searchable.
TEST(IndiceDeTurnos, CambiarYBorrarTurnosLoDejaSano) {
  Carpeta carpeta;
  auto con = db::open_con_clave(carpeta.ruta(), clave_de(0x46));
  ASSERT_TRUE(con.ok()) << con.error();
  sqlite3* c = con.valor();
  llenar(c);
  const std::string fatal = std::to_string(TURNO_FATAL);
  for (const std::string cambio :
       {"UPDATE turns SET corrected = 'hola' WHERE id = " + fatal, "DELETE FROM turns WHERE id = " + fatal,
        std::string("UPDATE turns SET text = text || CASE WHEN id % 4 = 0 THEN ' cosecha' ELSE ' cosechas"
                    " cosechadora' END WHERE id % 10 < 8"),
        std::string("DELETE FROM meetings WHERE id = 2")}) {
    SCOPED_TRACE(cambio);
    ejecutar(c, "SAVEPOINT prueba");
    ejecutar(c, cambio);
    EXPECT_TRUE(indice_sano(c));
    EXPECT_EQ(entero(c, "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'palabra'"),
              entero(c, "SELECT count(*) FROM turns WHERE coalesce(corrected, text) LIKE '%palabra%'"));
    ejecutar(c, "ROLLBACK TO prueba; RELEASE prueba");
  }
}

// A library whose index was kept with 'secure-delete' and already corrupted
// by a deletion heals when it is opened: the index is rebuilt from the turns,
// searches answer again, and later deletions keep it sound.
TEST(IndiceDeTurnos, UnIndiceDanadoSeRehaceAlAbrir) {
  Carpeta carpeta;
  const std::string k = clave_de(0x47);
  {
    auto con = db::open_con_clave(carpeta.ruta(), k);
    ASSERT_TRUE(con.ok()) << con.error();
    sqlite3* c = con.valor();
    ejecutar(c, "INSERT INTO turns_fts(turns_fts, rank) VALUES ('secure-delete', 1)");
    llenar(c);
    ejecutar(c, "DELETE FROM turns WHERE id = " + std::to_string(TURNO_FATAL));
    ASSERT_FALSE(indice_sano(c)) << "this layout no longer corrupts an index kept with 'secure-delete'";
  }
  auto con = db::open_con_clave(carpeta.ruta(), k);
  ASSERT_TRUE(con.ok()) << con.error();
  sqlite3* c = con.valor();
  EXPECT_TRUE(indice_sano(c));
  EXPECT_EQ(entero(c, "SELECT v FROM turns_fts_config WHERE k = 'secure-delete'"), 0);
  EXPECT_EQ(entero(c, "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'cosecha'"),
            entero(c, "SELECT count(*) FROM turns WHERE text LIKE '%cosecha%'"));
  ejecutar(c, "DELETE FROM turns WHERE id BETWEEN 700 AND 720");
  EXPECT_TRUE(indice_sano(c));
}

}  // namespace

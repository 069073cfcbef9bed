// The turn index removes what is deleted (FTS5's 'secure-delete') and stays
// sound when turns change or go: the layout below (a meeting of turns
// repeating one word, then 10,000 turns of common words) has a turn whose
// deletion or change corrupted an index kept that way by an earlier SQLite.
// What leaves the index leaves the file; a library whose indexes were kept
// without that mode turns it on and is rebuilt once it has opened.
#include <random>
#include <string>
#include <vector>

#include "apoyo_reuniones.hpp"
#include "biblioteca/esquema.hpp"
#include "biblioteca/reindexado.hpp"
#include "biblioteca/sentencia.hpp"

namespace prueba {
namespace {

bool indice_sano(sqlite3* c) {
  return sqlite3_exec(c, "INSERT INTO turns_fts(turns_fts) VALUES ('integrity-check')", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

void ejecutar(sqlite3* c, const std::string& sql) {
  auto r = db::ejecutar_lote(c, sql.c_str());
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

std::int64_t borrado_seguro(sqlite3* c, const std::string& indice) {
  return entero(c, "SELECT coalesce((SELECT v FROM " + indice + "_config WHERE k = 'secure-delete'), 0)");
}

// Whether the library file or its journal holds these bytes.
bool en_el_archivo(const fs::path& base, std::string_view bytes) {
  for (const fs::path& f : {base, fs::path(base.string() + "-wal")})
    if (fs::exists(f) && leer(f).find(bytes) != std::string::npos) return true;
  return false;
}

// The turn whose deletion corrupted an index kept with 'secure-delete' by
// SQLite 3.42.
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
  ASSERT_EQ(borrado_seguro(c, "turns_fts"), 1);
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

// A library of the earlier builds: both indexes kept without 'secure-delete'.
void de_antes(sqlite3* c) {
  ejecutar(c,
           "INSERT INTO turns_fts(turns_fts, rank) VALUES ('secure-delete', 0);"
           " INSERT INTO meetings_fts(meetings_fts, rank) VALUES ('secure-delete', 0)");
}

std::unique_ptr<Estados> con_la_base(db::Conexion c) {
  auto e = std::make_unique<Estados>();
  e->registrar(std::make_shared<db::Db>(std::move(c)));
  return e;
}

db::OpcionesDelIndice en_pasos(std::int64_t por_paso) {
  db::OpcionesDelIndice op;
  op.por_paso = por_paso;
  op.pausa = std::chrono::milliseconds(0);
  return op;
}

std::string sql_de(sqlite3* c, const std::string& nombre) {
  auto s = db::Sentencia::preparar(c, "SELECT sql FROM sqlite_master WHERE name = ?1", nombre);
  if (!s) return {};
  auto f = s.valor().paso();
  return f && f.valor() ? s.valor().texto(0) : std::string();
}

// What only the rebuild leaves behind, and the usual triggers back.
void como_las_de_ahora(sqlite3* c) {
  EXPECT_EQ(borrado_seguro(c, "turns_fts"), 1);
  EXPECT_EQ(borrado_seguro(c, "meetings_fts"), 1);
  for (const char* n : {"turns_fts_nuevo", "turns_fts_progreso", "turns_nuevo_ai", "turns_nuevo_ad", "turns_nuevo_au"})
    EXPECT_FALSE(db::existe_tabla(c, n)) << n;
  for (const char* n : {"turns_ai", "turns_ad", "turns_au"}) EXPECT_TRUE(db::existe_tabla(c, n)) << n;
  EXPECT_NE(sql_de(c, "turns_fts").find("turns_vista"), std::string::npos);
  EXPECT_NE(sql_de(c, "turns_au").find("INSERT INTO turns_fts(rowid, text)"), std::string::npos);
  auto r = db::indices_por_rehacer(c);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.valor());
}

// A library of the earlier builds: the words of a deleted meeting still in
// older segments of the turn index, and that index damaged. Opening it leaves
// the indexes as they were (the window does not wait); once rebuilt after it,
// both remove what is deleted, the turn index is sound and answers as the
// turns, and the deleted words are gone from the file.
TEST(IndiceDeTurnos, UnIndiceSinBorradoSeguroSeRehaceDespuesDeAbrir) {
  Carpeta carpeta;
  {
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok()) << con.error();
    sqlite3* c = con.valor();
    de_antes(c);
    llenar(c);
    ejecutar(c,
             "INSERT INTO meetings (id, title, started_at) VALUES (3, 'Junta del KIWI', 0);"
             " INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (3, 0, 0, 1, 'El ÑANDÚ y el XILÓFONO')");
    ejecutar(c, "DELETE FROM meetings WHERE id = 3; PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(en_el_archivo(carpeta.base(), "nandu")) << "an index kept without 'secure-delete' drops the words";
    ejecutar(c, "DELETE FROM turns_fts_data WHERE id = (SELECT max(id) FROM turns_fts_data)");
    ASSERT_FALSE(indice_sano(c));
  }
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(con.ok()) << con.error();
  EXPECT_EQ(borrado_seguro(con.valor(), "turns_fts"), 0);
  EXPECT_EQ(borrado_seguro(con.valor(), "meetings_fts"), 0);
  auto estados = con_la_base(std::move(con.valor()));
  EXPECT_EQ(db::rehacer_indices(*estados, en_pasos(1000)), db::EstadoDelIndice::al_dia);
  auto g = estados->obtener<db::Db>().conn();
  sqlite3* c = g;
  como_las_de_ahora(c);
  EXPECT_TRUE(indice_sano(c));
  EXPECT_EQ(entero(c, "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'cosecha'"),
            entero(c, "SELECT count(*) FROM turns WHERE text LIKE '%cosecha%'"));
  ejecutar(c, "PRAGMA wal_checkpoint(TRUNCATE)");
  for (const char* palabra : {"kiwi", "nandu", "xilofono"}) EXPECT_FALSE(en_el_archivo(carpeta.base(), palabra)) << palabra;
  ejecutar(c, "DELETE FROM turns WHERE id BETWEEN 700 AND 720");
  EXPECT_TRUE(indice_sano(c));
}

// Between the rebuild's steps the app goes on: the old index answers, and
// turns added, corrected and deleted on either side of the copy's mark end
// up in the new index as they are.
TEST(IndiceDeTurnos, LoQueCambiaMientrasSeRehaceQuedaEnElIndiceNuevo) {
  Carpeta carpeta;
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(con.ok()) << con.error();
  sqlite3* c = con.valor();
  de_antes(c);
  llenar(c);
  const std::int64_t ultimo = entero(c, "SELECT max(id) FROM turns");
  auto paso = [&] {
    auto r = db::paso_del_indice_de_turnos(c, 2000);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && r.valor();
  };
  ASSERT_FALSE(paso());  // the new index holds the first 2000 turns
  const std::int64_t hasta = entero(c, "SELECT hasta FROM turns_fts_progreso");
  ASSERT_GT(hasta, 100);
  ASSERT_LT(hasta, ultimo - 100);
  ejecutar(c,
           "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (2, 99999, 0, 1, 'zafiro nuevo');"
           " UPDATE turns SET corrected = 'rubi corregido' WHERE id = 5;"
           " DELETE FROM turns WHERE id = 6;"
           " UPDATE turns SET corrected = 'esmeralda corregida' WHERE id = " + std::to_string(hasta + 10) + ";"
           " DELETE FROM turns WHERE id = " + std::to_string(hasta + 11) + ";");
  // The old index answers meanwhile.
  EXPECT_EQ(entero(c, "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'zafiro OR rubi OR esmeralda'"), 3);
  while (!paso()) {
  }
  ASSERT_TRUE(db::rehacer_indice_de_titulos(c).ok());
  como_las_de_ahora(c);
  EXPECT_TRUE(indice_sano(c));
  for (const char* palabra : {"zafiro", "rubi", "esmeralda", "cosecha", "palabra", "corregido"})
    EXPECT_EQ(entero(c, std::string("SELECT count(*) FROM turns_fts WHERE turns_fts MATCH '") + palabra + "'"),
              entero(c, std::string("SELECT count(*) FROM turns_vista WHERE text LIKE '%") + palabra + "%'"))
        << palabra;
  EXPECT_EQ(entero(c, "SELECT count(*) FROM turns_fts"), entero(c, "SELECT count(*) FROM turns"));
}

// With no room on the disk the library still opens, the rebuild is put off
// and the old index answers as before; a later start finishes it.
TEST(IndiceDeTurnos, SinEspacioLaBibliotecaAbreYElIndiceSeAplaza) {
  Carpeta carpeta;
  {
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok()) << con.error();
    de_antes(con.valor());
    llenar(con.valor());
    ejecutar(con.valor(), "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const std::int64_t cosechas = [&] {
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    return entero(con.valor(), "SELECT count(*) FROM turns WHERE text LIKE '%cosecha%'");
  }();
  {
    // What statvfs says of a nearly full disk: nothing is written.
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok()) << con.error();
    auto estados = con_la_base(std::move(con.valor()));
    auto op = en_pasos(50);
    op.espacio = [](const fs::path&) { return std::optional<std::uint64_t>(10u << 20); };
    EXPECT_EQ(db::rehacer_indices(*estados, op), db::EstadoDelIndice::aplazado);
    auto g = estados->obtener<db::Db>().conn();
    EXPECT_FALSE(db::existe_tabla(g, "turns_fts_nuevo"));
    EXPECT_EQ(borrado_seguro(g, "turns_fts"), 0);
  }
  {
    // A disk that fills up half-way through.
    Resultado<db::Conexion> con = error("sin abrir");
    db::EstadoDelIndice estado = db::EstadoDelIndice::al_dia;
    std::unique_ptr<Estados> estados;
    {
      DiscoLleno lleno(64 << 10);
      con = db::open_con_clave(carpeta.ruta(), std::nullopt);
      ASSERT_TRUE(con.ok()) << con.error();
      estados = con_la_base(std::move(con.valor()));
      estado = db::rehacer_indices(*estados, en_pasos(50));
    }
    EXPECT_EQ(estado, db::EstadoDelIndice::aplazado);
    auto g = estados->obtener<db::Db>().conn();
    EXPECT_EQ(borrado_seguro(g, "turns_fts"), 0);
    EXPECT_EQ(entero(g, "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'cosecha'"), cosechas);
    EXPECT_TRUE(indice_sano(g));
  }
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(con.ok()) << con.error();
  auto estados = con_la_base(std::move(con.valor()));
  EXPECT_EQ(db::rehacer_indices(*estados, en_pasos(500)), db::EstadoDelIndice::al_dia);
  auto g = estados->obtener<db::Db>().conn();
  como_las_de_ahora(g);
  EXPECT_TRUE(indice_sano(g));
  EXPECT_EQ(entero(g, "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'cosecha'"), cosechas);
}

class BibliotecaEnClaro : public Biblioteca {
 protected:
  BibliotecaEnClaro() { clave = std::nullopt; }
};

// In a library that is not encrypted, the words of a meeting deleted through
// the command table and the words a correction replaced are gone from the
// file once the change is committed and the journal written into the file
// (as every close and every thousand pages do). The index keeps the words
// folded (lower case, no accents): the recognised text, which a correction
// keeps, is written here in capitals with its accents, so the folded words
// are only ever in the index.
TEST_F(BibliotecaEnClaro, LoBorradoYLoCorregidoNoQuedanEnElArchivo) {
  const auto borrada = reunion("Junta del KIWI");
  turnos(borrada, {{"El ÑANDÚ y el XILÓFONO", std::nullopt}});
  const auto corregida = reunion("Charla");
  turnos(corregida, {{"ZÓCALO QUETZAL", std::nullopt}, {"BÚHO", std::nullopt}});
  auto en_disco = [&](std::string_view palabra) {
    auto g = base().conn();
    EXPECT_TRUE(db::ejecutar_lote(g, "PRAGMA wal_checkpoint(TRUNCATE)").ok());
    return en_el_archivo(carpeta.base(), palabra);
  };
  for (const char* palabra : {"kiwi", "nandu", "xilofono", "zocalo", "quetzal", "buho"})
    ASSERT_TRUE(en_disco(palabra)) << palabra;

  EXPECT_EQ(ok("delete_meeting", {{"id", borrada}}), nullptr);
  EXPECT_EQ(ok("edit_turn", {{"turnId", turno(corregida, 0)}, {"text", "Tortuga"}}), nullptr);

  for (const char* palabra : {"kiwi", "nandu", "xilofono", "zocalo", "quetzal"})
    EXPECT_FALSE(en_disco(palabra)) << palabra;
  for (const char* palabra : {"tortuga", "buho", "QUETZAL"}) EXPECT_TRUE(en_disco(palabra)) << palabra;
}

// Whether any file SQLite keeps for the library (the file, its log, its
// shared memory, a journal) holds these bytes, read as they are on disk now:
// what a kill -9 at this moment would leave behind.
bool en_algun_archivo(const fs::path& carpeta, std::string_view bytes) {
  for (const auto& e : fs::directory_iterator(carpeta)) {
    const std::string nombre = e.path().filename().string();
    if (nombre.rfind(db::ARCHIVO, 0) != 0 || !e.is_regular_file()) continue;
    if (leer(e.path()).find(bytes) != std::string::npos) return true;
  }
  return false;
}

// The same as above through the app's own commands and only the settling
// they do themselves: a meeting deleted, a turn corrected by hand and one by
// the polish's kept change leave none of their words in any file of the
// library, with the connection still open as a crash would leave it.
TEST_F(BibliotecaEnClaro, LoBorradoYLoCorregidoNoQuedanEnNingunArchivoTrasElComando) {
  {
    auto g = base().conn();
    EXPECT_EQ(borrado_seguro(g, "turns_fts"), 1);
    EXPECT_EQ(borrado_seguro(g, "meetings_fts"), 1);
  }
  const auto borrada = reunion("Junta del KIWI");
  turnos(borrada, {{"El ÑANDÚ y el XILÓFONO", std::nullopt}});
  const auto corregida = reunion("Charla");
  turnos(corregida, {{"ZÓCALO QUETZAL", std::nullopt}, {"BÚHO", std::nullopt}});
  const auto pulida = reunion("Repaso");
  turnos(pulida, {{"La MANDRÁGORA del PÁRAMO", std::nullopt}});
  // Settled once as the timer would: the words are in the file and its log.
  {
    auto g = base().conn();
    ASSERT_TRUE(db::asentar(g).ok());
  }
  for (const char* palabra : {"kiwi", "nandu", "xilofono", "zocalo", "quetzal", "mandragora"})
    ASSERT_TRUE(en_algun_archivo(carpeta.ruta(), palabra)) << palabra;

  EXPECT_EQ(ok("delete_meeting", {{"id", borrada}}), nullptr);
  EXPECT_EQ(ok("edit_turn", {{"turnId", turno(corregida, 0)}, {"text", "Tortuga"}}), nullptr);
  EXPECT_EQ(ok("apply_polish",
               {{"id", pulida}, {"cambios", json::array({{{"turnId", turno(pulida, 0)}, {"de", "MANDRÁGORA"},
                                                          {"a", "Albahaca"}}})}}),
            1);

  for (const char* palabra : {"kiwi", "nandu", "xilofono", "zocalo", "quetzal", "mandragora"})
    EXPECT_FALSE(en_algun_archivo(carpeta.ruta(), palabra)) << palabra;
  for (const char* palabra : {"tortuga", "albahaca", "buho", "QUETZAL", "MANDRÁGORA"})
    EXPECT_TRUE(en_algun_archivo(carpeta.ruta(), palabra)) << palabra;
}

}  // namespace
}  // namespace prueba

// Schema of a new library, upgrades of older ones, refusal of newer ones.
// NUVARO_REGENERAR_GOLDEN=1 rewrites tests/biblioteca/esquema_nuevo.golden from a new
// plain library (review the diff before keeping it).
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "biblioteca/esquema.hpp"
#include "apoyo/biblioteca.hpp"

namespace {

using namespace prueba;

// Points into the source tree, so regenerating rewrites the file kept with the tests and not a
// copy in the build folder.
const fs::path GOLDEN = fs::path(NUVARO_SOURCE_DIR) / "tests/biblioteca/esquema_nuevo.golden";

// The shape of a library written before the schema was versioned: no takes,
// no title index, a turn index over the turns themselves, fewer columns.
constexpr const char* DDL_ANTIGUA = R"sql(
CREATE TABLE meetings (
  id INTEGER PRIMARY KEY, title TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'note',
  started_at INTEGER NOT NULL, audio_seconds REAL NOT NULL DEFAULT 0, audio_path TEXT, model TEXT);
CREATE TABLE turns (
  id INTEGER PRIMARY KEY, meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL, start_s REAL NOT NULL, end_s REAL NOT NULL, text TEXT NOT NULL, speaker TEXT,
  edited INTEGER NOT NULL DEFAULT 0);
CREATE INDEX turns_by_meeting ON turns(meeting_id, ord);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE digests (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE, summary TEXT NOT NULL,
  decisions TEXT NOT NULL DEFAULT '[]', action_items TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL);
CREATE TABLE marks (
  id INTEGER PRIMARY KEY, meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  at_seconds REAL NOT NULL, note TEXT NOT NULL DEFAULT '');
CREATE VIRTUAL TABLE turns_fts USING fts5(text, content='turns', content_rowid='id');
CREATE TRIGGER turns_ai AFTER INSERT ON turns BEGIN
  INSERT INTO turns_fts(rowid, text) VALUES (new.id, new.text); END;
CREATE TRIGGER turns_ad AFTER DELETE ON turns BEGIN
  INSERT INTO turns_fts(turns_fts, rowid, text) VALUES ('delete', old.id, old.text); END;
CREATE TRIGGER turns_au AFTER UPDATE ON turns BEGIN
  INSERT INTO turns_fts(turns_fts, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO turns_fts(rowid, text) VALUES (new.id, new.text); END;
)sql";

// A later unversioned library: corrections already stored, a title index,
// but the turn index still over the recognised text.
constexpr const char* DDL_ANTIGUA_CON_CORRECCIONES = R"sql(
ALTER TABLE turns ADD COLUMN corrected TEXT;
ALTER TABLE turns ADD COLUMN speaker_corrected TEXT;
CREATE VIRTUAL TABLE meetings_fts USING fts5(title, content='meetings', content_rowid='id');
INSERT INTO meetings_fts(meetings_fts) VALUES ('rebuild');
)sql";

// The rows are chosen for the checks after the upgrade: meetings 1 and 2 have audio and must each
// get a take, meeting 3 has none and must not. "ochocientos" is the word that the correction
// replaces.
constexpr const char* DATOS_ANTIGUOS = R"sql(
INSERT INTO meetings (id, title, kind, started_at, audio_seconds, audio_path, model) VALUES
  (1, 'Reunión de presupuesto', 'meeting', 1700000000, 61.5, '/notas/1.wav', 'base'),
  (2, 'Nota de voz', 'note', 1700003600, 12.0, '/notas/2.wav', 'base'),
  (3, 'Idea escrita', 'note', 1700007200, 0, NULL, NULL);
INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) VALUES
  (1, 0, 0.0, 4.0, 'hablamos del presupuesto anual', 'Tú'),
  (1, 1, 4.0, 9.0, 'la cifra final es ochocientos', 'Otro'),
  (2, 0, 0.0, 3.0, 'comprar frambuesas', NULL);
INSERT INTO marks (meeting_id, at_seconds, note) VALUES (1, 5.0, 'clave');
INSERT INTO digests (meeting_id, summary, decisions, action_items, created_at)
  VALUES (1, 'Se habló del presupuesto.', '["aprobar"]', '[]', 1700000100);
INSERT INTO settings (key, value) VALUES ('idioma', 'es');
)sql";

// Builds an unversioned library through plain SQLite calls, because open_con_clave would upgrade
// it on the spot; user_version stays at 0. The function returns void because ASSERT_* needs that,
// and a failure here ends the helper, not the calling test.
void crear_antigua(const fs::path& ruta, bool con_correcciones, const char* extra = "") {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(ruta.c_str(), &c), SQLITE_OK);
  // Takes ownership of the handle, so it is closed on each way out, including a failed assertion,
  // and the file is complete when the test opens it.
  db::Conexion con(c);
  ASSERT_TRUE(db::ejecutar_lote(c, DDL_ANTIGUA).ok());
  ASSERT_TRUE(db::ejecutar_lote(c, DATOS_ANTIGUOS).ok());
  if (con_correcciones) {
    // Runs after the rows are in, because the 'rebuild' inside it fills the title index from the
    // meetings that exist at that moment.
    ASSERT_TRUE(db::ejecutar_lote(c, DDL_ANTIGUA_CON_CORRECCIONES).ok());
    // The old update trigger indexes the text column again and not the correction, so until the
    // upgrade a search still finds "ochocientos" and misses "novecientos".
    ASSERT_TRUE(db::ejecutar_lote(c, "UPDATE turns SET corrected = 'la cifra final es novecientos' WHERE ord = 1 "
                                     "AND meeting_id = 1").ok());
  }
  auto r = db::ejecutar_lote(c, extra);
  ASSERT_TRUE(r.ok()) << r.error();
}

// Type and name of each object in the schema, as a set, so two libraries can be compared whatever
// order their objects were created in. A failed query gives an empty set.
std::set<std::string> objetos(sqlite3* c) {
  std::set<std::string> out;
  auto s = db::Sentencia::preparar(c, "SELECT type || ' ' || name FROM sqlite_master");
  while (s && s.valor().paso().valor_o(false)) out.insert(s.valor().texto(0));
  return out;
}

// Counts the rows of a full-text index that match a query. The table and the query are pasted into
// the SQL, so they must be plain words without quotes.
std::int64_t coincidencias(sqlite3* c, const char* tabla, const char* consulta) {
  return entero(c, std::string("SELECT count(*) FROM ") + tabla + " WHERE " + tabla + " MATCH '" + consulta + "'");
}

// Names of files created and deleted in a folder while it is watched.
class Vigia {
 public:
  explicit Vigia(const fs::path& carpeta) {
    // Non-blocking, so that eventos() can read until the queue is empty; otherwise its last read
    // would wait for an event that may not come.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Events count from this call on, and only for entries directly in this folder, so the object
    // must be created before the action it watches.
    inotify_add_watch(fd_, carpeta.c_str(), IN_CREATE | IN_DELETE);
  }
  ~Vigia() { ::close(fd_); }
  // Empties the queue: a second call returns just what happened since the first. The upgrade test
  // relies on this to look at its second opening alone.
  std::vector<std::string> eventos() {
    std::vector<std::string> out;
    // The kernel writes whole inotify_event records into the buffer, and they are read in place
    // through a cast, so it needs their alignment.
    alignas(inotify_event) char buf[8192];
    while (true) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      // One read can return several records of different lengths, so the loop walks them one by
      // one up to the n bytes received.
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // Builds "+name" for a creation and "-name" for a deletion. The name is padded with NULs,
        // and appending it as a C string leaves them out.
        if (e->len) out.push_back(std::string((e->mask & IN_CREATE) ? "+" : "-") + e->name);
        // len counts the name with its padding, so this lands exactly on the next record.
        p += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
};

// Creates the same library in three ways and expects one schema from all of them, equal to the
// golden file, along with the settings each connection must have.
TEST(Esquema, UnaBibliotecaNuevaTieneElEsquemaCompleto) {
  struct Caso {
    const char* nombre;
    int modo;  // 0 plain file, 1 encrypted file, 2 memory
  };
  // Read once, before the plain case may rewrite the file. A run that regenerates it therefore
  // still compares with the old text and fails if the schema has changed.
  const std::string golden = leer(GOLDEN);
  for (const Caso& caso : {Caso{"en claro", 0}, Caso{"cifrada", 1}, Caso{"en memoria", 2}}) {
    SCOPED_TRACE(caso.nombre);
    Carpeta carpeta;
    const std::string k = clave_de(0x42);
    auto con = caso.modo == 2 ? db::vacia_en_memoria()
                              : db::open_con_clave(carpeta.ruta(), caso.modo == 1 ? std::optional<std::string_view>(k)
                                                                                  : std::nullopt);
    ASSERT_TRUE(con.ok()) << con.error();
    const std::string volcado = volcado_del_esquema(con.valor());
    if (std::getenv("NUVARO_REGENERAR_GOLDEN") && caso.modo == 0) escribir(GOLDEN, volcado);
    EXPECT_EQ(volcado, golden);
    EXPECT_EQ(entero(con.valor(), "PRAGMA user_version"), 1);
    // SQLite keeps this setting per connection and not in the file, so each opening has to turn it
    // on; deleting a meeting's turns by cascade depends on it.
    EXPECT_EQ(entero(con.valor(), "PRAGMA foreign_keys"), 1);
    // With secure_delete on, SQLite overwrites deleted content with zeros instead of leaving it in
    // free pages.
    EXPECT_EQ(entero(con.valor(), "PRAGMA secure_delete"), 1);
    // Both indexes remove deleted text from themselves (FTS5's 'secure-delete').
    for (const std::string indice : {"turns_fts", "meetings_fts"})
      EXPECT_EQ(entero(con.valor(), "SELECT v FROM " + indice + "_config WHERE k = 'secure-delete'"), 1) << indice;
    // A library in memory has neither a write-ahead log nor a file whose first bytes could be
    // checked.
    if (caso.modo != 2) {
      auto s = db::Sentencia::preparar(con.valor(), "PRAGMA journal_mode");
      ASSERT_TRUE(s.ok() && s.valor().paso().valor_o(false));
      EXPECT_EQ(s.valor().texto(0), "wal");
      EXPECT_EQ(db::esta_cifrada(carpeta.base()),
                caso.modo == 1 ? db::EstadoArchivo::cifrada : db::EstadoArchivo::en_claro);
    }
    // Assigning an error drops the connection held in con, so the folder is listed after the
    // library has been closed.
    con = error("cerrada");
    for (const auto& e : fs::directory_iterator(carpeta.ruta()))
      EXPECT_EQ(e.path().string().find(".bak"), std::string::npos) << e.path();
  }
}

// Follows one turn and one title through insert, correction and deletion, and after each step asks
// the indexes both for the new word and for the one that must be gone.
TEST(Esquema, ElIndiceDeTurnosSigueLasCorreccionesYQuitaLoBorrado) {
  auto con = db::vacia_en_memoria();
  ASSERT_TRUE(con.ok());
  sqlite3* c = con.valor();
  ASSERT_TRUE(db::ejecutar(c, "INSERT INTO meetings (id, title, started_at) VALUES (1, 'Café con Ana', 0)").ok());
  ASSERT_TRUE(db::ejecutar(c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (1, 0, 0, 1, ?1)",
                           "vamos a la reunion de mañana").ok());
  EXPECT_EQ(coincidencias(c, "meetings_fts", "cafe"), 1);  // diacritics removed
  EXPECT_EQ(coincidencias(c, "turns_fts", "manana"), 1);
  // The index follows what the user sees: once there is a correction, its words replace the
  // recognised ones, so "manana" stops matching although the text column still has it.
  ASSERT_TRUE(db::ejecutar(c, "UPDATE turns SET corrected = 'vamos a la junta del lunes'").ok());
  EXPECT_EQ(coincidencias(c, "turns_fts", "manana"), 0);
  EXPECT_EQ(coincidencias(c, "turns_fts", "junta"), 1);
  ASSERT_TRUE(db::ejecutar(c, "UPDATE meetings SET title = 'Almuerzo'").ok());
  EXPECT_EQ(coincidencias(c, "meetings_fts", "cafe"), 0);
  EXPECT_EQ(coincidencias(c, "meetings_fts", "almuerzo"), 1);
  // Only the meeting is deleted here. The foreign key removes its turns, and their removal must in
  // turn clear the turn index.
  ASSERT_TRUE(db::ejecutar(c, "DELETE FROM meetings").ok());
  EXPECT_EQ(entero(c, "SELECT count(*) FROM turns"), 0);
  EXPECT_EQ(coincidencias(c, "turns_fts", "junta"), 0);
  EXPECT_EQ(coincidencias(c, "meetings_fts", "almuerzo"), 0);
}

TEST(Esquema, LaVistaDeLaColaDaUnCarrilACadaTrabajo) {
  auto con = db::vacia_en_memoria();
  ASSERT_TRUE(con.ok());
  sqlite3* c = con.valor();
  // One job per lane: 10 waits on a recorded take (lane 1), 11 on one whose source is a file (2),
  // 12 belongs to a meeting with a retranscription request, which outweighs its recorded take (3),
  // and 13 is already being transcribed (0).
  ASSERT_TRUE(db::ejecutar_lote(c, R"sql(
    INSERT INTO meetings (id, title, started_at) VALUES (1, 'a', 0), (2, 'b', 0), (3, 'c', 0);
    INSERT INTO takes (meeting_id, ord, started_at, source) VALUES (1, 1, 0, 'grabacion'), (2, 1, 0, 'archivo'),
      (3, 1, 0, 'grabacion');
    INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (3, 0);
    INSERT INTO transcription_jobs (id, meeting_id, take_ord, estado, created_at) VALUES
      (10, 1, 1, 'en cola', 0), (11, 2, 1, 'en cola', 0), (12, 3, 1, 'en cola', 0), (13, 1, 2, 'transcribiendo', 0);
  )sql").ok());
  auto s = db::Sentencia::preparar(c, "SELECT id, carril, take_ord FROM transcription_queue ORDER BY id");
  ASSERT_TRUE(s.ok());
  std::vector<std::pair<std::int64_t, std::int64_t>> carriles;
  while (s.valor().paso().valor_o(false)) carriles.emplace_back(s.valor().entero(0), s.valor().entero(1));
  EXPECT_EQ(carriles, (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 1}, {11, 2}, {12, 3}, {13, 0}}));
}

TEST(Esquema, ReabrirUnaBibliotecaActualNoCambiaNingunByte) {
  Carpeta carpeta;
  { ASSERT_TRUE(db::open_con_clave(carpeta.ruta(), std::nullopt).ok()); }
  // Taken after the first connection has closed, when the log's contents are in the main file. The
  // comparison covers the header too, where SQLite counts changes, so even a write that altered no
  // row would show.
  const std::string antes = leer(carpeta.base());
  Vigia vigia(carpeta.ruta());
  { ASSERT_TRUE(db::open_con_clave(carpeta.ruta(), std::nullopt).ok()); }
  EXPECT_EQ(leer(carpeta.base()), antes);
  // The log and its shared-memory file may come and go at each opening, so only names with ".bak"
  // are refused.
  for (const auto& e : vigia.eventos()) EXPECT_EQ(e.find(".bak"), std::string::npos) << e;
}

// A library of the current version made before the listing indexes existed
// gets them at its next opening, with its rows kept.
TEST(Esquema, UnaBibliotecaSinLosIndicesDelListadoLosRecibeAlAbrirse) {
  const std::string indices =
      "SELECT count(*) FROM sqlite_master"
      " WHERE name IN ('meetings_by_start', 'meetings_counts', 'meeting_tags_by_tag')";
  Carpeta carpeta;
  {
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok()) << con.error();
    sqlite3* c = con.valor();
    // Dropping the indexes leaves user_version at 1, so the next opening cannot rely on the
    // version number alone to know that something is missing.
    ASSERT_TRUE(db::ejecutar_lote(c,
                                  "DROP INDEX meetings_by_start; DROP INDEX meetings_counts;"
                                  " DROP INDEX meeting_tags_by_tag;"
                                  " INSERT INTO meetings (title, kind, started_at) VALUES ('vieja', 'meeting', 5)")
                    .ok());
    // Confirms that the three are really gone; otherwise the 3 expected after reopening would
    // prove nothing.
    EXPECT_EQ(entero(c, indices), 0);
  }
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(con.ok()) << con.error();
  sqlite3* c = con.valor();
  EXPECT_EQ(entero(c, indices), 3);
  EXPECT_EQ(entero(c, "SELECT count(*) FROM meetings WHERE title = 'vieja'"), 1);
  EXPECT_EQ(entero(c, "PRAGMA user_version"), 1);
}

TEST(Esquema, UnRespaldoQueQuedoJuntoAUnaBaseSanaSeBorra) {
  Carpeta carpeta;
  { ASSERT_TRUE(db::open_con_clave(carpeta.ruta(), std::nullopt).ok()); }
  // The 0 is the version upgraded from and becomes part of the name: "x.db" gives "x.db.v0.bak".
  const fs::path respaldo = db::respaldo_de(carpeta.base().string(), 0);
  fs::copy_file(carpeta.base(), respaldo);
  // A copy may have a log of its own beside it. Opening must remove that too, not just the copy.
  escribir(respaldo.string() + "-wal", "");
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(con.ok()) << con.error();
  EXPECT_FALSE(fs::exists(respaldo));
  EXPECT_FALSE(fs::exists(respaldo.string() + "-wal"));
}

// Damages one index page of a current library that has a backup beside it. Opening must refuse the
// library and leave the backup alone, since it may be the last good copy.
TEST(Esquema, SiLaBaseNoPasaLaPruebaSeQuedaConSuRespaldo) {
  Carpeta carpeta;
  std::int64_t pagina = 0;
  {
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok());
    // The page is looked up, not assumed, because its number depends on the order in which the
    // schema was created.
    pagina = entero(con.valor(), "SELECT rootpage FROM sqlite_master WHERE name = 'marks_by_meeting'");
  }
  // Damage a page that opening never reads, so only the integrity check sees it.
  std::string bytes = leer(carpeta.base());
  // Pages are counted from 1 and taken as 4096 bytes: page 10 covers bytes 36,864 to 40,959, so
  // the file needs at least 40,960 for the overwrite below to stay inside it.
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(pagina * 4096));
  std::fill_n(bytes.begin() + (pagina - 1) * 4096, 4096, '\xee');
  escribir(carpeta.base(), bytes);
  const fs::path respaldo = db::respaldo_de(carpeta.base().string(), 0);
  // Any text will do as the copy: the check at the end is that it comes back unchanged, neither
  // deleted nor replaced by a copy of the damaged file.
  escribir(respaldo, "la copia de antes");

  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_FALSE(con.ok());
  EXPECT_EQ(con.error(),
            "La base de tus grabaciones quedó dañada al actualizarse y así no se abre: no borres nada de su carpeta, "
            "junto a ella quedó una copia de cómo estaba antes; escríbenos a soporte para recuperarla");
  EXPECT_EQ(leer(respaldo), "la copia de antes");
}

// Upgrades both old shapes and checks the backup's life, the final schema, the kept rows, the
// derived takes and the rebuilt indexes, and then that a second opening repeats none of it.
TEST(Esquema, UnaBibliotecaAntiguaSeActualizaConRespaldoYConservaSusDatos) {
  for (bool con_correcciones : {false, true}) {
    SCOPED_TRACE(con_correcciones ? "con correcciones" : "sin correcciones");
    Carpeta carpeta;
    crear_antigua(carpeta.base(), con_correcciones);
    const std::string respaldo = db::respaldo_de(carpeta.base().string(), 0);
    // Created after the old library was built, so the events it reports come from the upgrade.
    Vigia vigia(carpeta.ruta());

    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok()) << con.error();
    sqlite3* c = con.valor();

    // The backup was made during the upgrade and removed after the check.
    const auto eventos = vigia.eventos();
    const std::string nombre = fs::path(respaldo).filename().string();
    // The copy does not exist before or after the upgrade, so the pair of events is the one proof
    // that it was made: "+" for its creation and "-" for its removal.
    EXPECT_NE(std::find(eventos.begin(), eventos.end(), "+" + nombre), eventos.end());
    EXPECT_NE(std::find(eventos.begin(), eventos.end(), "-" + nombre), eventos.end());
    EXPECT_FALSE(fs::exists(respaldo));

    EXPECT_EQ(entero(c, "PRAGMA user_version"), 1);
    auto nueva = db::vacia_en_memoria();
    ASSERT_TRUE(nueva.ok());
    // A fresh library is the reference, so this keeps working when the schema grows. It compares
    // names and not definitions, which is why the added columns are checked one by one below.
    EXPECT_EQ(objetos(c), objetos(nueva.valor()));
    for (const char* col : {"system_audio_path", "capture_note", "discarded", "context", "prompt", "folder_id",
                            "locked", "continues", "transcript_state", "languages"})
      EXPECT_TRUE(db::has_column(c, "meetings", col)) << col;
    EXPECT_TRUE(db::has_column(c, "digests", "covers_until"));
    EXPECT_TRUE(db::has_column(c, "turns", "words"));

    // Data kept.
    EXPECT_EQ(entero(c, "SELECT count(*) FROM meetings"), 3);
    EXPECT_EQ(entero(c, "SELECT count(*) FROM turns"), 3);
    EXPECT_EQ(entero(c, "SELECT count(*) FROM marks"), 1);
    EXPECT_EQ(entero(c, "SELECT count(*) FROM digests"), 1);
    EXPECT_EQ(entero(c, "SELECT count(*) FROM settings WHERE key = 'idioma' AND value = 'es'"), 1);
    // Rows from before these columns existed must get values that fit them: a finished transcript,
    // and not discarded.
    EXPECT_EQ(entero(c, "SELECT count(*) FROM meetings WHERE transcript_state = 'lista' AND discarded = 0"), 3);

    // One take per meeting with audio.
    auto s = db::Sentencia::preparar(
        c, "SELECT meeting_id, ord, mic_path, sys_path IS NULL, seconds, started_at, source FROM takes ORDER BY meeting_id");
    ASSERT_TRUE(s.ok());
    std::vector<std::string> tomas;
    while (s.valor().paso().valor_o(false)) {
      const auto& f = s.valor();
      // Joins each row into one text so that a mismatch prints whole. std::to_string writes six
      // decimals, so 61.5 seconds reads "61.500000"; the fourth field is 1 because there is no
      // system audio path.
      tomas.push_back(std::to_string(f.entero(0)) + "|" + std::to_string(f.entero(1)) + "|" + f.texto(2) + "|" +
                      std::to_string(f.entero(3)) + "|" + std::to_string(f.real(4)) + "|" +
                      std::to_string(f.entero(5)) + "|" + f.texto(6));
    }
    // Meeting 3 has no audio path and so no line here. Each take starts when its meeting did and
    // lasts as long as its audio.
    EXPECT_EQ(tomas, (std::vector<std::string>{"1|1|/notas/1.wav|1|61.500000|1700000000|grabacion",
                                               "2|1|/notas/2.wav|1|12.000000|1700003600|grabacion"}));

    // Both indexes answer over the old rows; turns by what the user sees.
    EXPECT_EQ(coincidencias(c, "meetings_fts", "reunion"), 1);
    EXPECT_EQ(coincidencias(c, "turns_fts", "frambuesas"), 1);
    // With a correction stored, the rebuilt index must find the corrected word and drop the
    // recognised one; without it, the other way round. One of the two counts is 1 in each run.
    EXPECT_EQ(coincidencias(c, "turns_fts", "novecientos"), con_correcciones ? 1 : 0);
    EXPECT_EQ(coincidencias(c, "turns_fts", "ochocientos"), con_correcciones ? 0 : 1);

    // Opening again adds nothing (no second take, no new backup).
    con = error("cerrada");
    auto otra = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(otra.ok()) << otra.error();
    // Still two: the step that derives takes from old audio paths must not run again on an
    // upgraded library.
    EXPECT_EQ(entero(otra.valor(), "SELECT count(*) FROM takes"), 2);
    for (const auto& e : vigia.eventos()) EXPECT_EQ(e.find(".bak"), std::string::npos) << e;
  }
}

// Makes one step fail in the middle of the upgrade. The steps before it must be undone too, so
// that the file keeps its old schema, its version 0 and its rows.
TEST(Esquema, UnPasoFallidoDejaLaBibliotecaComoEstabaYSinRespaldo) {
  Carpeta carpeta;
  // A stray takes table of another shape makes the takes step fail.
  crear_antigua(carpeta.base(), false, "CREATE TABLE takes (id INTEGER PRIMARY KEY, meeting_id INTEGER);");
  // Opened with plain SQLite to record the schema, because open_con_clave would start the upgrade.
  // It is closed before the real attempt.
  sqlite3* c0 = nullptr;
  ASSERT_EQ(sqlite3_open(carpeta.base().c_str(), &c0), SQLITE_OK);
  const std::string esquema_antes = volcado_del_esquema(c0);
  sqlite3_close(c0);

  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_FALSE(con.ok());
  EXPECT_EQ(con.error().rfind("migración de tomas fallida: ", 0), 0u) << con.error();
  // With the upgrade rolled back the library is as it was, so the copy has no use and must not
  // stay behind.
  EXPECT_FALSE(fs::exists(db::respaldo_de(carpeta.base().string(), 0)));

  // abrir_conexion opens the file without upgrading it, so the checks below see what the failed
  // attempt left.
  auto crudo = db::abrir_conexion(carpeta.base().string());
  ASSERT_TRUE(crudo.ok());
  EXPECT_EQ(volcado_del_esquema(crudo.valor()), esquema_antes);
  EXPECT_EQ(entero(crudo.valor(), "PRAGMA user_version"), 0);
  EXPECT_EQ(entero(crudo.valor(), "SELECT count(*) FROM meetings"), 3);
}

TEST(Esquema, SinEspacioParaElRespaldoNoSeTocaNada) {
  Carpeta carpeta;
  crear_antigua(carpeta.base(), false);
  const std::string antes = leer(carpeta.base());
  // Declared outside the block so that the result outlives the simulated full disk; the error is
  // just a starting value, replaced by the assignment.
  Resultado<db::Conexion> con = error("sin abrir");
  {
    // Half the size of the library, so copying it is bound to fail partway. The limit ends with
    // the block, before the checks run.
    DiscoLleno lleno(antes.size() / 2);
    con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  }
  ASSERT_FALSE(con.ok());
  EXPECT_EQ(con.error().rfind("no se pudo respaldar la base antes de actualizarla: ", 0), 0u) << con.error();
  // 27 is EFBIG on Linux, the error of a write beyond the allowed file size. It shows that the
  // copy failed because of the limit and not for another reason.
  EXPECT_NE(con.error().find("(os error 27)"), std::string::npos) << con.error();
  EXPECT_EQ(leer(carpeta.base()), antes);
  // The half-written copy must be cleared away: left in place, it could later be taken for a good
  // backup.
  EXPECT_FALSE(fs::exists(db::respaldo_de(carpeta.base().string(), 0)));
}

TEST(Esquema, UnaBaseDeUnaVersionMasNuevaSeRechazaIntacta) {
  const std::string k = clave_de(0x07);
  for (bool cifrada : {false, true}) {
    SCOPED_TRACE(cifrada ? "cifrada" : "en claro");
    Carpeta carpeta;
    const std::optional<std::string_view> clave = cifrada ? std::optional<std::string_view>(k) : std::nullopt;
    {
      auto con = db::open_con_clave(carpeta.ruta(), clave);
      ASSERT_TRUE(con.ok());
      // Version 2 is one above the current 1, and the extra table stands for something this
      // version does not know. The block closes the connection, so both are in the file before it
      // is read.
      ASSERT_TRUE(db::ejecutar_lote(con.valor(), "PRAGMA user_version = 2; CREATE TABLE futura (x);").ok());
    }
    const std::string antes = leer(carpeta.base());
    auto con = db::open_con_clave(carpeta.ruta(), clave);
    ASSERT_FALSE(con.ok());
    EXPECT_EQ(con.error(),
              "Tus grabaciones las guardó una versión más nueva de Nuvaro: instala esa versión o una más reciente "
              "para abrirlas sin perder nada");
    // The refusal has to come before anything is written, whether the file is plain or encrypted.
    EXPECT_EQ(leer(carpeta.base()), antes);
  }
}

TEST(Esquema, AuxiliaresDelEsquema) {
  auto con = db::vacia_en_memoria();
  ASSERT_TRUE(con.ok());
  sqlite3* c = con.valor();
  EXPECT_TRUE(db::existe_tabla(c, "turns_vista"));
  // existe_tabla answers for other objects too: turns_ai is a trigger, not a table.
  EXPECT_TRUE(db::existe_tabla(c, "turns_ai"));
  EXPECT_FALSE(db::existe_tabla(c, "nada"));
  EXPECT_TRUE(db::has_column(c, "turns", "speaker_corrected"));
  // The column name must match in case, although SQL itself would accept either spelling.
  EXPECT_FALSE(db::has_column(c, "turns", "Speaker_corrected"));
  // A table that does not exist gives a plain false, the same answer as a missing column.
  EXPECT_FALSE(db::has_column(c, "no_existe", "id"));
  // A library in memory has no file, so there is no path to return, in contrast to the opened
  // libraries elsewhere in these tests.
  EXPECT_EQ(db::archivo_de(c), std::nullopt);
  EXPECT_EQ(db::respaldo_de("/d/mirtavolens.db", 0), "/d/mirtavolens.db.v0.bak");
}

}  // namespace

// Every step is idempotent: tables, indexes and triggers are created "IF NOT
// EXISTS" and each later column is added only when the table lacks it, so a
// library of any earlier shape, or one already current, runs the same code.
// The version (user_version) is written only when every step succeeded, in
// the same transaction.
#include "biblioteca/esquema.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "biblioteca/borrado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/fallos.hpp"

namespace db {

namespace {

constexpr const char* MAS_NUEVA =
    "Tus grabaciones las guardó una versión más nueva de Nuvaro: instala esa versión o una más "
    "reciente para abrirlas sin perder nada";
constexpr const char* DANADA_AL_ACTUALIZAR =
    "La base de tus grabaciones quedó dañada al actualizarse y así no se abre: no borres nada de su "
    "carpeta, junto a ella quedó una copia de cómo estaba antes; escríbenos a soporte para recuperarla";

// ---------------------------------------------------------------------------
// Schema text.

// The first tables. meetings.system_audio_path must be registered here, or the
// system track is left orphaned on disk and deleting the meeting leaves audio
// behind. Settings are half a dozen key/value rows, not worth a table each or a
// configuration file. A summary is a document whose shape the language model
// decides, so it is kept as JSON, not as relations. Marks are what lets the
// user find what mattered in an hour-long meeting.
constexpr const char* LOTE_BASE = R"sql(
CREATE TABLE IF NOT EXISTS meetings (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'note',
  started_at INTEGER NOT NULL,
  audio_seconds REAL NOT NULL DEFAULT 0,
  audio_path TEXT,
  system_audio_path TEXT,
  model TEXT
);
CREATE TABLE IF NOT EXISTS turns (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL,
  start_s REAL NOT NULL,
  end_s REAL NOT NULL,
  text TEXT NOT NULL,
  speaker TEXT,
  edited INTEGER NOT NULL DEFAULT 0,
  corrected TEXT,
  speaker_corrected TEXT
);
CREATE INDEX IF NOT EXISTS turns_by_meeting ON turns(meeting_id, ord);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS digests (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  summary TEXT NOT NULL,
  decisions TEXT NOT NULL DEFAULT '[]',
  action_items TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS marks (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  at_seconds REAL NOT NULL,
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS marks_by_meeting ON marks(meeting_id, at_seconds);
CREATE VIRTUAL TABLE IF NOT EXISTS meetings_fts USING fts5(
  title, content='meetings', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS meetings_ai AFTER INSERT ON meetings BEGIN
  INSERT INTO meetings_fts(rowid, title) VALUES (new.id, new.title);
END;
CREATE TRIGGER IF NOT EXISTS meetings_ad AFTER DELETE ON meetings BEGIN
  INSERT INTO meetings_fts(meetings_fts, rowid, title) VALUES ('delete', old.id, old.title);
END;
CREATE TRIGGER IF NOT EXISTS meetings_au AFTER UPDATE OF title ON meetings BEGIN
  INSERT INTO meetings_fts(meetings_fts, rowid, title) VALUES ('delete', old.id, old.title);
  INSERT INTO meetings_fts(rowid, title) VALUES (new.id, new.title);
END;
)sql";

constexpr const char* LOTE_CARPETAS_Y_ETIQUETAS = R"sql(
CREATE TABLE IF NOT EXISTS folders (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE
);
CREATE TABLE IF NOT EXISTS meeting_tags (
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY (meeting_id, tag_id)
);
)sql";

constexpr const char* LOTE_CANDADOS = R"sql(
CREATE TABLE IF NOT EXISTS locked_bundles (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  blob BLOB NOT NULL,
  locked_at INTEGER NOT NULL
);
)sql";

constexpr const char* LOTE_LLAVES_DE_CARPETA = R"sql(
CREATE TABLE IF NOT EXISTS folder_keys (
  folder_id INTEGER PRIMARY KEY REFERENCES folders(id) ON DELETE CASCADE,
  meta TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// A meeting recorded before takes existed gets its one take from its own row.
// Meetings that already have takes are skipped, so running it again adds nothing.
constexpr const char* LOTE_TOMAS = R"sql(
CREATE TABLE IF NOT EXISTS takes (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL,
  mic_path TEXT,
  sys_path TEXT,
  seconds REAL NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('grabacion', 'pausa', 'continuacion', 'archivo')),
  UNIQUE (meeting_id, ord)
);
INSERT INTO takes (meeting_id, ord, mic_path, sys_path, seconds, started_at, source)
  SELECT m.id, 1, m.audio_path, m.system_audio_path, m.audio_seconds, m.started_at, 'grabacion'
  FROM meetings m
  WHERE m.audio_path IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM takes t WHERE t.meeting_id = m.id);
)sql";

// A correction never overwrites what was recognised; the view is the text of a
// turn as the user sees it, and what search indexes.
constexpr const char* LOTE_CORRECCIONES = R"sql(
CREATE TABLE IF NOT EXISTS corrections (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  turn_id INTEGER NOT NULL REFERENCES turns(id) ON DELETE CASCADE,
  field TEXT NOT NULL CHECK (field IN ('text', 'speaker')),
  before TEXT NOT NULL,
  after TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS corrections_by_meeting ON corrections(meeting_id, id);
CREATE VIEW IF NOT EXISTS turns_vista AS SELECT id, coalesce(corrected, text) AS text FROM turns;
)sql";

// Search over turns indexes what the user sees (corrected text when there is
// one). With FTS5's 'secure-delete' a deleted or changed turn's words are
// removed from the index itself, not only hidden behind a later entry: the
// words of a deleted meeting or of the text a correction replaced do not stay
// readable in older index segments of the file.
constexpr const char* LOTE_TURNS_FTS = R"sql(
DROP TRIGGER IF EXISTS turns_ai;
DROP TRIGGER IF EXISTS turns_ad;
DROP TRIGGER IF EXISTS turns_au;
DROP TABLE IF EXISTS turns_fts;
CREATE VIRTUAL TABLE turns_fts USING fts5(
  text, content='turns_vista', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
INSERT INTO turns_fts(turns_fts, rank) VALUES ('secure-delete', 1);
INSERT INTO turns_fts(turns_fts) VALUES ('rebuild');
)sql";

// The triggers that keep the turns' index current: run after the index is
// first made over turns_vista and after its rebuild takes the old one's
// name.
constexpr const char* LOTE_DISPARADORES_DE_TURNS_FTS = R"sql(
CREATE TRIGGER turns_ai AFTER INSERT ON turns BEGIN
  INSERT INTO turns_fts(rowid, text) VALUES (new.id, coalesce(new.corrected, new.text));
END;
CREATE TRIGGER turns_ad AFTER DELETE ON turns BEGIN
  INSERT INTO turns_fts(turns_fts, rowid, text)
    VALUES ('delete', old.id, coalesce(old.corrected, old.text));
END;
CREATE TRIGGER turns_au AFTER UPDATE ON turns BEGIN
  INSERT INTO turns_fts(turns_fts, rowid, text)
    VALUES ('delete', old.id, coalesce(old.corrected, old.text));
  INSERT INTO turns_fts(rowid, text) VALUES (new.id, coalesce(new.corrected, new.text));
END;
)sql";

constexpr const char* LOTE_COLA = R"sql(
CREATE TABLE IF NOT EXISTS transcription_jobs (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  take_ord INTEGER NOT NULL,
  estado TEXT NOT NULL CHECK (estado IN ('en cola', 'transcribiendo', 'lista', 'fallida')),
  error TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE (meeting_id, take_ord)
);
CREATE INDEX IF NOT EXISTS transcription_jobs_by_estado ON transcription_jobs(estado, id);
)sql";

constexpr const char* LOTE_RETRANSCRIPCION = R"sql(
CREATE TABLE IF NOT EXISTS retranscriptions (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  requested_at INTEGER NOT NULL,
  discarded INTEGER NOT NULL DEFAULT 0,
  two_voices INTEGER NOT NULL DEFAULT 0,
  model TEXT,
  prompt TEXT
);
CREATE TABLE IF NOT EXISTS staged_turns (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  take_ord INTEGER NOT NULL,
  start_s REAL NOT NULL,
  end_s REAL NOT NULL,
  text TEXT NOT NULL,
  speaker TEXT
);
CREATE INDEX IF NOT EXISTS staged_turns_by_meeting ON staged_turns(meeting_id, take_ord, id);
)sql";

// The queue's lanes: the running job first, then recordings, imported files,
// and re-transcriptions last. Kept exactly as written here: a stored view with
// any other text is replaced on the next open.
constexpr const char* VISTA_COLA =
    "CREATE VIEW transcription_queue AS\n"
    "SELECT j.*,\n"
    "  CASE\n"
    "    WHEN j.estado = 'transcribiendo' THEN 0\n"
    "    WHEN EXISTS (SELECT 1 FROM retranscriptions r WHERE r.meeting_id = j.meeting_id) THEN 3\n"
    "    WHEN EXISTS (SELECT 1 FROM takes t\n"
    "                 WHERE t.meeting_id = j.meeting_id AND t.ord = j.take_ord\n"
    "                   AND t.source = 'archivo') THEN 2\n"
    "    ELSE 1\n"
    "  END AS carril\n"
    "FROM transcription_jobs j";

constexpr const char* LOTE_INTELIGENCIA = R"sql(
CREATE TABLE IF NOT EXISTS meeting_questions (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  pregunta TEXT NOT NULL,
  respuesta TEXT NOT NULL,
  citas TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS suggestions (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  folder_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
  tags TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
)sql";

constexpr const char* LOTE_PALABRAS_DICTADAS = R"sql(
CREATE TABLE IF NOT EXISTS palabras_dictadas (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  palabras INTEGER NOT NULL CHECK (palabras > 0)
);
)sql";

constexpr const char* LOTE_AVISOS = R"sql(
CREATE TABLE IF NOT EXISTS avisos_de_grabacion (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  metodo TEXT NOT NULL CHECK (metodo IN ('voz', 'chat', 'recordatorio_apagado')),
  at INTEGER NOT NULL,
  desde_toma INTEGER NOT NULL
);
)sql";

constexpr const char* LOTE_AUDIOS_BORRADOS = R"sql(
CREATE TABLE IF NOT EXISTS audios_borrados (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  take_ord INTEGER NOT NULL,
  pista TEXT NOT NULL CHECK (pista IN ('mic', 'sistema')),
  ruta TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  plazo_dias INTEGER NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS audios_borrados_por_grabacion ON audios_borrados(meeting_id);
)sql";

// ---------------------------------------------------------------------------
// Step helpers: each failure becomes "<message>: <SQLite's text>".

Hecho lote(sqlite3* c, const char* sql, std::string_view mensaje) {
  auto r = ejecutar_lote(c, sql);
  if (!r) return error(std::string(mensaje) + ": " + r.error());
  return hecho();
}

// Adds a column only when the table lacks it.
Hecho agregar(sqlite3* c, const char* tabla, const char* columna, const char* tipo, std::string_view mensaje) {
  if (has_column(c, tabla, columna)) return hecho();
  const std::string sql = std::string("ALTER TABLE ") + tabla + " ADD COLUMN " + columna + " " + tipo;
  return lote(c, sql.c_str(), mensaje);
}

#define PASO(expr)              \
  do {                          \
    auto r_ = (expr);           \
    if (!r_) return r_;         \
  } while (0)

Hecho migrar_candados(sqlite3* c) {
  PASO(lote(c, LOTE_CANDADOS, "migración de candados fallida"));
  PASO(agregar(c, "meetings", "locked", "INTEGER NOT NULL DEFAULT 0", "no se pudo agregar locked"));
  PASO(agregar(c, "folders", "locked", "INTEGER NOT NULL DEFAULT 0", "no se pudo agregar el candado de carpeta"));
  PASO(lote(c, LOTE_LLAVES_DE_CARPETA, "migración de llaves de carpeta fallida"));
  return agregar(c, "folder_keys", "context", "BLOB", "no se pudo agregar el contexto cerrado de carpeta");
}

Hecho migrar_tomas(sqlite3* c) { return lote(c, LOTE_TOMAS, "migración de tomas fallida"); }

Hecho migrar_silencio_en_la_llamada(sqlite3* c) {
  return agregar(c, "takes", "muted", "TEXT", "no se pudo agregar muted a las tomas");
}

Hecho migrar_correcciones(sqlite3* c) {
  PASO(agregar(c, "turns", "corrected", "TEXT", "no se pudo agregar corrected"));
  PASO(agregar(c, "turns", "speaker_corrected", "TEXT", "no se pudo agregar speaker_corrected"));
  PASO(lote(c, LOTE_CORRECCIONES, "migración de correcciones fallida"));
  // An index over the turns themselves (older libraries) or none at all is
  // replaced by one over turns_vista, filled from what the user sees.
  auto s = Sentencia::preparar(c, "SELECT sql FROM sqlite_master WHERE name = 'turns_fts'");
  if (!s) return error("no se pudo reindexar los turnos: " + s.error());
  auto fila = s.valor().paso();
  if (!fila) return error("no se pudo reindexar los turnos: " + fila.error());
  if (fila.valor() && s.valor().texto(0).find("turns_vista") != std::string::npos) return hecho();
  s = Sentencia();
  PASO(lote(c, LOTE_TURNS_FTS, "no se pudo reindexar los turnos"));
  return lote(c, LOTE_DISPARADORES_DE_TURNS_FTS, "no se pudo reindexar los turnos");
}

// Both indexes remove what is deleted. One kept without 'secure-delete'
// (libraries of the builds whose SQLite corrupted the turn index in that
// mode, and every title index made before) turns it on, once, and is rebuilt
// from its rows: the rebuild drops the older segments where the words of
// deleted meetings and of replaced texts stayed readable, and any damage with
// them. The freed pages are overwritten (the connection's secure_delete).
// Over rows that takes seconds and room on the disk, so opening does it only
// for an index with nothing to index (a new library); any other is rebuilt
// after the window is up (rehacer_indices, biblioteca/reindexado).
Resultado<std::int64_t> borrado_seguro_de(sqlite3* c, const std::string& indice) {
  return consultar_entero(c, "SELECT coalesce((SELECT v FROM " + indice + "_config WHERE k = 'secure-delete'), 0)");
}

Hecho migrar_borrado_seguro(sqlite3* c, const char* indice, const char* tabla, std::string_view mensaje) {
  const std::string nombre(indice);
  auto v = borrado_seguro_de(c, nombre);
  if (!v) return error(std::string(mensaje) + ": " + v.error());
  if (v.valor() != 0) return hecho();
  auto hay = consultar_entero(c, std::string("SELECT EXISTS (SELECT 1 FROM ") + tabla + ")");
  if (!hay) return error(std::string(mensaje) + ": " + hay.error());
  if (hay.valor() != 0) return hecho();
  const std::string sql = "INSERT INTO " + nombre + "(" + nombre + ", rank) VALUES ('secure-delete', 1); INSERT INTO " +
                          nombre + "(" + nombre + ") VALUES ('rebuild')";
  return lote(c, sql.c_str(), mensaje);
}

Hecho migrar_palabras(sqlite3* c) { return agregar(c, "turns", "words", "TEXT", "no se pudo agregar words"); }

Hecho migrar_continuaciones(sqlite3* c) {
  return agregar(c, "meetings", "continues", "INTEGER REFERENCES meetings(id) ON DELETE SET NULL",
                 "no se pudo agregar continues");
}

Hecho migrar_cola(sqlite3* c) {
  PASO(lote(c, LOTE_COLA, "migración de la cola de transcripción fallida"));
  return agregar(c, "meetings", "transcript_state", "TEXT NOT NULL DEFAULT 'lista'",
                 "no se pudo agregar transcript_state");
}

Hecho migrar_retranscripcion(sqlite3* c) {
  PASO(lote(c, LOTE_RETRANSCRIPCION, "migración de volver a transcribir fallida"));
  PASO(agregar(c, "transcription_jobs", "estado_previo", "TEXT", "no se pudo agregar estado_previo"));
  PASO(agregar(c, "transcription_jobs", "error_previo", "TEXT", "no se pudo agregar error_previo"));
  PASO(agregar(c, "retranscriptions", "repair_call", "INTEGER NOT NULL DEFAULT 0",
               "no se pudo agregar repair_call a retranscriptions"));
  PASO(agregar(c, "retranscriptions", "unmute", "INTEGER NOT NULL DEFAULT 0",
               "no se pudo agregar unmute a retranscriptions"));
  return agregar(c, "staged_turns", "words", "TEXT", "no se pudo agregar words a staged_turns");
}

// The view is replaced whenever its stored text differs from VISTA_COLA, so
// its definition always matches this build; an unchanged view is left alone
// so that opening a current library writes nothing.
Hecho migrar_carriles(sqlite3* c) {
  auto s = Sentencia::preparar(c, "SELECT sql FROM sqlite_master WHERE type = 'view' AND name = 'transcription_queue'");
  if (!s) return error("no se pudo crear la vista de la cola: " + s.error());
  auto fila = s.valor().paso();
  if (!fila) return error("no se pudo crear la vista de la cola: " + fila.error());
  if (fila.valor() && s.valor().texto(0) == VISTA_COLA) return hecho();
  s = Sentencia();
  PASO(lote(c, "DROP VIEW IF EXISTS transcription_queue", "no se pudo crear la vista de la cola"));
  return lote(c, VISTA_COLA, "no se pudo crear la vista de la cola");
}

Hecho migrar_inteligencia(sqlite3* c) {
  PASO(lote(c, LOTE_INTELIGENCIA, "migración de sugerencias fallida"));
  return agregar(c, "suggestions", "title", "TEXT", "no se pudo agregar el título a las sugerencias");
}

Hecho migrar_idiomas(sqlite3* c) {
  PASO(agregar(c, "meetings", "languages", "TEXT", "no se pudo agregar los idiomas a meetings"));
  return agregar(c, "folders", "languages", "TEXT", "no se pudo agregar los idiomas a folders");
}

// The meetings being deleted (biblioteca/borrado): each read a person sees
// leaves them out from the first step on. A row hangs from its meeting, so a
// release that knows nothing of it and deletes the meeting takes it along.
constexpr const char* LOTE_BORRADOS = R"sql(
CREATE TABLE IF NOT EXISTS borrados_en_curso (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  audio TEXT
);
)sql";

// The list is read newest first (a reverse walk of meetings_by_start gives
// started_at and id both descending), the library's counts read a small
// index that holds every column they need instead of the meeting rows, and
// the meetings of a tag are found (and counted) without a sort.
constexpr const char* LOTE_INDICES_DEL_LISTADO = R"sql(
CREATE INDEX IF NOT EXISTS meetings_by_start ON meetings(started_at);
CREATE INDEX IF NOT EXISTS meetings_counts ON meetings(folder_id, transcript_state, kind, locked);
CREATE INDEX IF NOT EXISTS meeting_tags_by_tag ON meeting_tags(tag_id, meeting_id);
)sql";

// All steps, in order, inside the caller's transaction.
Hecho pasos(sqlite3* c) {
  // 1-2: the first tables; a title index created now is filled with every title.
  const bool habia_indice_de_titulos = existe_tabla(c, "meetings_fts");
  PASO(lote(c, LOTE_BASE, "migración fallida"));
  if (!habia_indice_de_titulos)
    PASO(lote(c, "INSERT INTO meetings_fts(meetings_fts) VALUES('rebuild')", "no se pudo indexar los títulos"));

  // 3: columns that came later.
  PASO(agregar(c, "meetings", "system_audio_path", "TEXT", "no se pudo agregar system_audio_path"));
  PASO(agregar(c, "meetings", "capture_note", "TEXT", "no se pudo agregar capture_note"));
  PASO(agregar(c, "meetings", "discarded", "INTEGER NOT NULL DEFAULT 0", "no se pudo agregar discarded"));
  PASO(agregar(c, "meetings", "context", "TEXT", "no se pudo agregar context"));
  PASO(agregar(c, "digests", "covers_until", "REAL", "no se pudo agregar covers_until"));
  PASO(agregar(c, "meetings", "prompt", "TEXT", "no se pudo agregar prompt"));

  // 4-5: folders and tags.
  PASO(lote(c, LOTE_CARPETAS_Y_ETIQUETAS, "migración de carpetas y etiquetas fallida"));
  PASO(agregar(c, "meetings", "folder_id", "INTEGER REFERENCES folders(id) ON DELETE SET NULL",
               "no se pudo agregar folder_id"));
  PASO(lote(c, "CREATE INDEX IF NOT EXISTS meetings_by_folder ON meetings(folder_id, started_at DESC)",
            "no se pudo indexar las carpetas"));
  PASO(agregar(c, "folders", "context", "TEXT", "no se pudo agregar el contexto de carpeta"));
  PASO(agregar(c, "folders", "terms", "TEXT", "no se pudo agregar los términos de carpeta"));

  PASO(migrar_candados(c));                 // 6
  PASO(migrar_tomas(c));                    // 7
  PASO(migrar_silencio_en_la_llamada(c));   // 8
  PASO(migrar_correcciones(c));             // 9
  PASO(migrar_palabras(c));                 // 10
  PASO(migrar_continuaciones(c));           // 11
  PASO(migrar_cola(c));                     // 12
  PASO(migrar_retranscripcion(c));          // 13
  PASO(migrar_carriles(c));                 // 14
  PASO(migrar_inteligencia(c));             // 15
  PASO(migrar_idiomas(c));                  // 16
  PASO(lote(c, LOTE_PALABRAS_DICTADAS, "migración de palabras dictadas fallida"));  // 17
  PASO(lote(c, LOTE_AVISOS, "migración de avisos fallida"));                        // 18
  PASO(lote(c, LOTE_AUDIOS_BORRADOS, "migración de audios borrados fallida"));      // 19
  PASO(lote(c, LOTE_INDICES_DEL_LISTADO, "no se pudo indexar la biblioteca"));       // 20
  PASO(migrar_borrado_seguro(c, "turns_fts", "turns", "no se pudo reindexar los turnos"));        // 21
  PASO(migrar_borrado_seguro(c, "meetings_fts", "meetings", "no se pudo indexar los títulos"));    // 22
  PASO(lote(c, LOTE_BORRADOS, "migración de los borrados fallida"));                       // 23
  return hecho();
}

#undef PASO

// Byte copy of a file into a new owner-only file. A partial copy is removed.
Hecho copiar_archivo(const std::string& desde, const std::string& hacia) {
  const int in = ::open(desde.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return error(fallos::error_del_sistema(errno));
  const int out = ::open(hacia.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return error(fallos::error_del_sistema(e));
  }
  std::vector<char> buf(1 << 16);
  int fallo = 0;
  while (!fallo) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fallo = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t hecho_ = 0; hecho_ < n && !fallo;) {
      const ssize_t w = ::write(out, buf.data() + hecho_, static_cast<std::size_t>(n - hecho_));
      if (w < 0) {
        if (errno != EINTR) fallo = errno;
        continue;
      }
      hecho_ += w;
    }
  }
  ::close(in);
  if (::close(out) != 0 && !fallo) fallo = errno;
  if (fallo) {
    ::unlink(hacia.c_str());
    return error(fallos::error_del_sistema(fallo));
  }
  return hecho();
}

}  // namespace

bool existe_tabla(sqlite3* c, std::string_view nombre) {
  auto s = Sentencia::preparar(c, "SELECT 1 FROM sqlite_master WHERE name = ?1", nombre);
  if (!s) return false;
  auto fila = s.valor().paso();
  return fila && fila.valor();
}

bool has_column(sqlite3* c, std::string_view tabla, std::string_view columna) {
  // The table-valued form of PRAGMA table_info, so both names are bound.
  auto s = Sentencia::preparar(c, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", tabla, columna);
  if (!s) return false;
  auto fila = s.valor().paso();
  return fila && fila.valor();
}

std::optional<std::string> archivo_de(sqlite3* c) {
  const char* f = sqlite3_db_filename(c, "main");
  if (!f || !*f) return std::nullopt;
  std::string ruta(f);
  // Reject anything that is not well-formed UTF-8.
  for (std::size_t i = 0; i < ruta.size();) {
    const auto b = static_cast<unsigned char>(ruta[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > ruta.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(ruta[i + k]) >> 6) != 0x2) return std::nullopt;
    i += n;
  }
  return ruta;
}

std::string respaldo_de(std::string_view ruta, std::int64_t version) {
  return std::string(ruta) + ".v" + std::to_string(version) + ".bak";
}

void borrar_el_respaldo(const std::string& respaldo) {
  ::unlink(respaldo.c_str());
  ::unlink((respaldo + "-wal").c_str());
  ::unlink((respaldo + "-shm").c_str());
}

Hecho migrate(sqlite3* c) {
  auto v = consultar_entero(c, "PRAGMA user_version");
  if (!v) return error("no se pudo leer la versión de la base: " + v.error());
  const std::int64_t version = v.valor();
  if (version > VERSION_ACTUAL) return error(MAS_NUEVA);

  const std::optional<std::string> archivo = archivo_de(c);

  // The copy of an older library is taken first, before anything (not even the
  // journal mode) changes the file: the backup is the file exactly as it was,
  // and a failed copy leaves the library byte for byte untouched.
  std::optional<std::string> respaldo;
  if (version != VERSION_ACTUAL && archivo && existe_tabla(c, "meetings")) {
    auto r = ejecutar_lote(c, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!r) return error("no se pudo asentar la base antes de actualizarla: " + r.error());
    const std::string destino = respaldo_de(*archivo, version);
    auto copia = copiar_archivo(*archivo, destino);
    if (!copia) return error("no se pudo respaldar la base antes de actualizarla: " + copia.error());
    respaldo = destino;
  }
  auto fallar = [&](std::string texto) -> Hecho {
    if (respaldo) borrar_el_respaldo(*respaldo);
    return error(std::move(texto));
  };

  fundir_bloques_libres();
  // An in-memory database keeps its memory journal. A larger page cache (16
  // MiB) spares searches from decrypting the same pages again on every call.
  auto p = ejecutar_lote(c,
                         "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;"
                         " PRAGMA cache_size = -65536;");
  if (!p) return fallar("migración fallida: " + p.error());

  if (sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fallar(ultimo_error(c));
  auto r = pasos(c);
  if (r && version != VERSION_ACTUAL) {
    auto u = ejecutar_lote(c, "PRAGMA user_version = 1");
    if (!u) r = error("no se pudo anotar la versión de la base: " + u.error());
  }
  if (!r) {
    sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    return fallar(r.error());
  }
  if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string e = ultimo_error(c);
    if (!sqlite3_get_autocommit(c)) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    return fallar(std::move(e));
  }

  // Before anyone reads it: a deletion a cut left pending stays out of sight.
  revisar_los_borrados(c);

  // Backups of earlier versions (this upgrade's, or one left by an upgrade
  // that was interrupted) go only once the file passes the integrity check.
  if (!archivo) return hecho();
  std::vector<std::string> respaldos;
  for (std::int64_t w = 0; w < VERSION_ACTUAL; ++w) {
    std::string b = respaldo_de(*archivo, w);
    std::error_code ec;
    if (std::filesystem::exists(b, ec)) respaldos.push_back(std::move(b));
  }
  if (respaldos.empty()) return hecho();
  auto s = Sentencia::preparar(c, "PRAGMA quick_check");
  bool sana = false;
  if (s) {
    auto fila = s.valor().paso();
    sana = fila && fila.valor() && s.valor().texto(0) == "ok";
  }
  if (!sana) return error(DANADA_AL_ACTUALIZAR);
  for (const auto& b : respaldos) borrar_el_respaldo(b);
  return hecho();
}

// ---------------------------------------------------------------------------
// The rebuild of an index kept without 'secure-delete', outside the opening.

namespace {

// The new turn index is filled beside the old one, which keeps answering
// searches and keeps current through its own triggers. These triggers keep
// the new one current for the turns it already holds (ids up to the copy's
// mark); later turns are copied as they are when the copy reaches them.
constexpr const char* LOTE_EMPEZAR_TURNOS = R"sql(
CREATE VIRTUAL TABLE turns_fts_nuevo USING fts5(
  text, content='turns_vista', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
INSERT INTO turns_fts_nuevo(turns_fts_nuevo, rank) VALUES ('secure-delete', 1);
CREATE TABLE turns_fts_progreso (hasta INTEGER NOT NULL);
INSERT INTO turns_fts_progreso (hasta) VALUES (-9223372036854775808);
CREATE TRIGGER turns_nuevo_ai AFTER INSERT ON turns
  WHEN new.id <= (SELECT hasta FROM turns_fts_progreso) BEGIN
  INSERT INTO turns_fts_nuevo(rowid, text) VALUES (new.id, coalesce(new.corrected, new.text));
END;
CREATE TRIGGER turns_nuevo_ad AFTER DELETE ON turns
  WHEN old.id <= (SELECT hasta FROM turns_fts_progreso) BEGIN
  INSERT INTO turns_fts_nuevo(turns_fts_nuevo, rowid, text)
    VALUES ('delete', old.id, coalesce(old.corrected, old.text));
END;
CREATE TRIGGER turns_nuevo_au AFTER UPDATE ON turns
  WHEN old.id <= (SELECT hasta FROM turns_fts_progreso) BEGIN
  INSERT INTO turns_fts_nuevo(turns_fts_nuevo, rowid, text)
    VALUES ('delete', old.id, coalesce(old.corrected, old.text));
  INSERT INTO turns_fts_nuevo(rowid, text) VALUES (new.id, coalesce(new.corrected, new.text));
END;
)sql";

constexpr const char* LOTE_QUITAR_EL_NUEVO = R"sql(
DROP TRIGGER IF EXISTS turns_nuevo_ai;
DROP TRIGGER IF EXISTS turns_nuevo_ad;
DROP TRIGGER IF EXISTS turns_nuevo_au;
DROP TABLE IF EXISTS turns_fts_nuevo;
DROP TABLE IF EXISTS turns_fts_progreso;
)sql";

// The old index and its triggers go (its pages overwritten), the new one
// takes its name and the usual triggers.
constexpr const char* LOTE_CAMBIAR_TURNOS = R"sql(
DROP TRIGGER turns_nuevo_ai;
DROP TRIGGER turns_nuevo_ad;
DROP TRIGGER turns_nuevo_au;
DROP TRIGGER IF EXISTS turns_ai;
DROP TRIGGER IF EXISTS turns_ad;
DROP TRIGGER IF EXISTS turns_au;
DROP TABLE turns_fts;
ALTER TABLE turns_fts_nuevo RENAME TO turns_fts;
DROP TABLE turns_fts_progreso;
)sql";

}  // namespace

Resultado<bool> indices_por_rehacer(sqlite3* c) {
  if (!existe_tabla(c, "turns_fts") || !existe_tabla(c, "meetings_fts")) return false;
  if (existe_tabla(c, "turns_fts_nuevo")) return true;
  for (const char* indice : {"turns_fts", "meetings_fts"}) {
    auto v = borrado_seguro_de(c, indice);
    if (!v) return error(v.error());
    if (v.valor() == 0) return true;
  }
  return false;
}

Resultado<std::uint64_t> bytes_del_indice_de_turnos(sqlite3* c) {
  auto n = consultar_entero(c,
                            "SELECT coalesce((SELECT sum(length(block)) FROM turns_fts_data), 0) +"
                            " coalesce((SELECT sum(length(sz)) + 16 * count(*) FROM turns_fts_docsize), 0)");
  if (!n) return error(n.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, n.valor()));
}

Hecho rehacer_indice_de_titulos(sqlite3* c) {
  auto v = borrado_seguro_de(c, "meetings_fts");
  if (!v) return error(v.error());
  if (v.valor() != 0) return hecho();
  return en_transaccion(c, [&]() -> Hecho {
    return ejecutar_lote(c,
                         "INSERT INTO meetings_fts(meetings_fts, rank) VALUES ('secure-delete', 1);"
                         " INSERT INTO meetings_fts(meetings_fts) VALUES ('rebuild')");
  });
}

Resultado<bool> paso_del_indice_de_turnos(sqlite3* c, std::int64_t por_paso) {
  return en_transaccion(c, [&]() -> Resultado<bool> {
    if (!existe_tabla(c, "turns_fts_nuevo")) {
      auto v = borrado_seguro_de(c, "turns_fts");
      if (!v) return error(v.error());
      if (v.valor() != 0) return true;
      if (auto r = ejecutar_lote(c, LOTE_EMPEZAR_TURNOS); !r) return error(r.error());
    }
    auto hasta = consultar_entero(c, "SELECT hasta FROM turns_fts_progreso");
    if (!hasta) return error(hasta.error());
    auto s = Sentencia::preparar(c, "SELECT max(id) FROM (SELECT id FROM turns WHERE id > ?1 ORDER BY id LIMIT ?2)",
                                 hasta.valor(), por_paso);
    if (!s) return error(s.error());
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor() || s.valor().es_nulo(0)) {
      s = Sentencia();
      if (auto r = ejecutar_lote(c, LOTE_CAMBIAR_TURNOS); !r) return error(r.error());
      if (auto r = ejecutar_lote(c, LOTE_DISPARADORES_DE_TURNS_FTS); !r) return error(r.error());
      return true;
    }
    const std::int64_t tope = s.valor().entero(0);
    s = Sentencia();
    if (auto r = ejecutar(c,
                          "INSERT INTO turns_fts_nuevo(rowid, text) SELECT id, coalesce(corrected, text) FROM turns"
                          " WHERE id > ?1 AND id <= ?2 ORDER BY id",
                          hasta.valor(), tope);
        !r)
      return error(r.error());
    if (auto r = ejecutar(c, "UPDATE turns_fts_progreso SET hasta = ?1", tope); !r) return error(r.error());
    return false;
  });
}

Hecho abandonar_el_indice_de_turnos(sqlite3* c) {
  return en_transaccion(c, [&]() -> Hecho { return ejecutar_lote(c, LOTE_QUITAR_EL_NUEVO); });
}

}  // namespace db

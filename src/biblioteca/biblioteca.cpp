/*
 * Builds the library's filter, runs the listing and the overview over SQLite, and turns the
 * results into JSON. A request's folder, tag, kind and marks become a Filtro; ligar_filtro binds
 * it to the parameters of CONDICION_DEL_FILTRO, and listar puts that condition inside its own
 * query. The text of the condition and the binding order are one contract, as are the column order
 * of each SELECT and the numbers used to read it. library does not take the filter, so it repeats
 * by hand the rules that leave out meetings being recorded or deleted. Failures come back as
 * results and no partial list is returned.
 */
#include "biblioteca/biblioteca.hpp"
#include "base/json.hpp"

#include <limits>

namespace db {

namespace {

// Signed 64-bit decimal: an optional sign, then at least one digit and
// nothing else; overflow fails.
std::optional<std::int64_t> entero_decimal(const std::string& s) {
  // "-12" goes 0, -1, -12 and is returned as it stands; "12" takes the same path and is negated at
  // the end.
  std::size_t i = 0;
  bool negativo = false;
  // The sign is consumed here, so a lone "+" or "-" reaches the next check with nothing left and
  // fails like empty text.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativo = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  std::int64_t v = 0;
  // The minimum is -9223372036854775808, one further from zero than the maximum.
  constexpr std::int64_t minimo = std::numeric_limits<std::int64_t>::min();
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int d = s[i] - '0';
    // Tested before multiplying, because signed overflow is undefined. Division rounds toward
    // zero, which gives the exact bound: with v at -922337203685477580, a digit 8 passes and lands
    // on the minimum, while for a digit 9 the bound is -922337203685477579 and the number is
    // refused.
    if (v < (minimo + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negativo) {
    // The minimum has no positive counterpart, so "9223372036854775808" fails although the same
    // digits after a minus are accepted.
    if (v == minimo) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace

Resultado<Filtro> filtro_de_la_biblioteca(bool marks, const std::optional<std::string>& folder_id,
                                          std::optional<std::string> tag, std::optional<std::string> kind) {
  Filtro f;
  if (!folder_id || folder_id->empty()) {
    f.carpeta = Filtro::Carpeta::cualquiera;
  } else if (*folder_id == "none") {
    f.carpeta = Filtro::Carpeta::ninguna;
  } else {
    // The number is only parsed, not looked up: an id that no folder has gives a filter that
    // matches nothing, not an error.
    auto n = entero_decimal(*folder_id);
    if (!n) return error("carpeta desconocida: " + *folder_id);
    f.carpeta = Filtro::Carpeta::una;
    f.carpeta_id = *n;
  }
  // Unlike the folder, an empty tag or kind is not turned into "any" here; only a missing one is.
  f.tag = std::move(tag);
  f.kind = std::move(kind);
  f.marks = marks;
  return f;
}

// A meeting being deleted passes no filter (biblioteca/borrado).
const char* const CONDICION_DEL_FILTRO =
    "m.transcript_state <> 'grabando'"
    " AND m.id NOT IN (SELECT meeting_id FROM borrados_en_curso)"
    " AND (?1 = 0 OR EXISTS(SELECT 1 FROM marks k WHERE k.meeting_id = m.id))"
    " AND (?2 = 0 OR m.folder_id IS NULL)"
    " AND (?3 IS NULL OR m.folder_id = ?3)"
    " AND (?4 IS NULL OR EXISTS(SELECT 1 FROM meeting_tags fmt JOIN tags ft ON ft.id = fmt.tag_id"
    " WHERE fmt.meeting_id = m.id AND ft.name = ?4))"
    " AND (?5 IS NULL OR m.kind = ?5)";

// Each flag or value switches its clause of the condition on: 0 for ?1 and ?2, and null for ?3 to
// ?5, let every meeting through. All five are bound each time, and a change in their numbering
// must be made in the condition as well.
void ligar_filtro(Sentencia& s, const Filtro& f) {
  s.bind(1, f.marks);
  s.bind(2, f.carpeta == Filtro::Carpeta::ninguna);
  // The id counts only for one given folder. In the other cases its default 0 must not reach the
  // query, where it would be compared as a real folder id.
  if (f.carpeta == Filtro::Carpeta::una)
    s.bind(3, f.carpeta_id);
  else
    s.bind(3, nullptr);
  s.bind(4, f.tag);
  s.bind(5, f.kind);
}

const char* const COLUMNA_DE_CARPETA = "(SELECT cf.name FROM folders cf WHERE cf.id = m.folder_id)";
// char(10) is the separator that etiquetas_de_columna splits on. A meeting without tags gives null
// here, since group_concat over no rows is null.
const char* const COLUMNA_DE_ETIQUETAS =
    "(SELECT group_concat(name, char(10)) FROM (SELECT ct.name AS name FROM meeting_tags cmt"
    " JOIN tags ct ON ct.id = cmt.tag_id WHERE cmt.meeting_id = m.id ORDER BY ct.name))";

std::vector<std::string> etiquetas_de_columna(const std::optional<std::string>& columna) {
  std::vector<std::string> out;
  if (!columna) return out;
  std::size_t desde = 0;
  while (true) {
    const std::size_t fin = columna->find('\n', desde);
    // For "a\nb" the first turn takes one character from 0 and the second runs from 2 to the end.
    // The last name has no line feed after it, so it is added before the loop ends.
    out.push_back(columna->substr(desde, fin == std::string::npos ? std::string::npos : fin - desde));
    if (fin == std::string::npos) break;
    desde = fin + 1;
  }
  return out;
}

// ordered_json writes the keys in the order they are assigned. Values passed through o_nulo are
// the optional ones.
void to_json(nlohmann::ordered_json& j, const MeetingSummary& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  j["title"] = m.title;
  j["kind"] = m.kind;
  j["started_at"] = m.started_at;
  j["audio_seconds"] = m.audio_seconds;
  j["turn_count"] = m.turn_count;
  j["has_marks"] = m.has_marks;
  j["folder_id"] = o_nulo(m.folder_id);
  j["folder"] = o_nulo(m.folder);
  j["tags"] = m.tags;
  j["locked"] = m.locked;
  // Set to an empty array first, so a meeting without takes still gives a list and not null.
  j["takes"] = nlohmann::ordered_json::array();
  for (const auto& t : m.takes) j["takes"].push_back(t);
  j["transcript_state"] = m.transcript_state;
  j["queue_position"] =
      o_nulo(m.queue_position);
  j["retranscribiendo"] = m.retranscribiendo;
}


void to_json(nlohmann::ordered_json& j, const Folder& f) {
  j = nlohmann::ordered_json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["position"] = f.position;
  j["count"] = f.count;
  j["locked"] = f.locked;
  j["locked_count"] = f.locked_count;
  // library leaves this false; a caller that knows a folder is open has to set it before the
  // conversion.
  j["open"] = f.open;
  j["context"] = o_nulo(f.context);
  j["terms"] = o_nulo(f.terms);
  j["languages"] = o_nulo(f.languages);
}

void to_json(nlohmann::ordered_json& j, const Tag& t) {
  j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["count"] = t.count;
}

void to_json(nlohmann::ordered_json& j, const Library& l) {
  j = nlohmann::ordered_json::object();
  j["smart"] = nlohmann::ordered_json::array();
  // Each count goes out as a two-element array such as ["all", 12], in the order library filled
  // them, and not as an object keyed by name.
  for (const auto& [nombre, n] : l.smart) j["smart"].push_back(nlohmann::ordered_json::array({nombre, n}));
  j["sin_carpeta"] = l.sin_carpeta;
  j["folders"] = nlohmann::ordered_json::array();
  for (const auto& f : l.folders) j["folders"].push_back(f);
  j["tags"] = nlohmann::ordered_json::array();
  for (const auto& t : l.tags) j["tags"].push_back(t);
}

namespace {

// The state names of the transcription queue; anything else reads "lista".
std::string estado_de(const std::string& t) {
  // Compares against the fixed names so that an unexpected value in the database never reaches the
  // caller.
  for (const char* e : {"grabando", "pendiente", "transcribiendo", "lista", "fallida"})
    if (t == e) return t;
  return "lista";
}

// Place in the queue: 1 plus the other meetings whose first active job sorts
// below this meeting's first active job by (lane, job id).
constexpr const char* POSICION_EN_COLA =
    "CASE WHEN m.transcript_state IN ('pendiente', 'transcribiendo') THEN"
    " (SELECT 1 + count(DISTINCT q.meeting_id) FROM transcription_queue q"
    "  WHERE q.estado IN ('en cola', 'transcribiendo') AND q.meeting_id <> m.id"
    "  AND (q.carril, q.id) < (SELECT p.carril, p.id FROM transcription_queue p"
    "   WHERE p.meeting_id = m.id AND p.estado IN ('en cola', 'transcribiendo')"
    "   ORDER BY p.carril, p.id LIMIT 1))"
    " END";

}  // namespace

// The inner query filters, sorts and cuts to the limit; the outer one joins the details. The order
// is stated again outside because a join does not promise to keep that of its subquery, and the id
// settles meetings that started at the same moment.
Resultado<std::vector<MeetingSummary>> listar(sqlite3* c, std::int64_t limite, const Filtro& filtro) {
  // The page of meetings is chosen first and the costly columns are worked
  // out for it alone, not for every meeting before the sort.
  const std::string sql = std::string(
                              "SELECT m.id, m.title, m.kind, m.started_at, m.audio_seconds,"
                              " (SELECT count(*) FROM turns t WHERE t.meeting_id = m.id),"
                              " EXISTS(SELECT 1 FROM marks mk WHERE mk.meeting_id = m.id),"
                              " m.folder_id, f.name, ") +
                          COLUMNA_DE_ETIQUETAS + ", m.locked, m.transcript_state, " + POSICION_EN_COLA +
                          ", EXISTS(SELECT 1 FROM retranscriptions r WHERE r.meeting_id = m.id)"
                          " FROM (SELECT m.id AS id FROM meetings m WHERE " +
                          CONDICION_DEL_FILTRO +
                          " ORDER BY m.started_at DESC, m.id DESC LIMIT ?6) AS elegidas"
                          " JOIN meetings m ON m.id = elegidas.id LEFT JOIN folders f ON f.id = m.folder_id"
                          " ORDER BY m.started_at DESC, m.id DESC";
  auto s = Sentencia::preparar(c, sql);
  if (!s) return error(s.error());
  auto& st = s.valor();
  ligar_filtro(st, filtro);
  // ?6 is the first number free after the filter's five. SQLite takes a negative limit as no limit
  // at all.
  st.bind(6, limite);
  // The bind calls are not checked one by one; a failure among them is asked for here, before the
  // first step runs the query.
  if (const auto& f = st.fallo_de_bind()) return error("búsqueda inválida: " + *f);
  std::vector<MeetingSummary> out;
  while (true) {
    auto fila = st.paso();
    if (!fila) return error(fila.error());
    // A false value is the normal end of the rows, while a failed step, handled just above, drops
    // the rows gathered so far.
    if (!fila.valor()) break;
    MeetingSummary m;
    // The numbers follow the SELECT list from 0 to 13; a column added in the middle shifts all
    // those after it.
    m.id = st.entero(0);
    m.title = st.texto(1);
    m.kind = st.texto(2);
    m.started_at = st.entero(3);
    m.audio_seconds = st.real(4);
    m.turn_count = st.entero(5);
    m.has_marks = st.entero(6) != 0;
    m.folder_id = st.entero_o_nulo(7);
    // Null for a meeting in no folder: the left join keeps such meetings in the list.
    m.folder = st.texto_o_nulo(8);
    m.tags = etiquetas_de_columna(st.texto_o_nulo(9));
    m.locked = st.entero(10) != 0;
    m.transcript_state = estado_de(st.texto(11));
    // Null unless the meeting is waiting or being transcribed. With first jobs A (0, 5), B (0, 7)
    // and C (1, 3) as lane and job id, C is third: the lane weighs before the id.
    m.queue_position = st.entero_o_nulo(12);
    m.retranscribiendo = st.entero(13) != 0;
    out.push_back(std::move(m));
  }
  for (auto& m : out) {
    // One more query per meeting, run once the listing has been read to its end. A failure here
    // fails the whole listing.
    auto tomas = takes_of(c, m.id);
    if (!tomas) return error(tomas.error());
    m.takes = std::move(tomas.valor());
  }
  return out;
}

Resultado<Library> library(sqlite3* c) {
  Library l;
  {
    // A comparison in SQLite is 1 or 0, so each sum counts the rows where it holds. Over an empty
    // library sum gives null, which coalesce turns into 0.
    auto s = Sentencia::preparar(c,
                                 "SELECT count(*), coalesce(sum(kind = 'meeting'), 0), coalesce(sum(kind = 'note'), 0),"
                                 " coalesce(sum(folder_id IS NULL), 0)"
                                 " FROM meetings WHERE transcript_state <> 'grabando'"
                                 " AND id NOT IN (SELECT meeting_id FROM borrados_en_curso)");
    if (!s) return error("no se pudo contar la biblioteca: " + s.error());
    // An aggregate without GROUP BY gives exactly one row even with no meetings, so only a failed
    // step needs handling.
    auto fila = s.valor().paso();
    if (!fila) return error("no se pudo contar la biblioteca: " + fila.error());
    auto& st = s.valor();
    // Reached from the marks (few rows) rather than probed per meeting.
    auto con_marcas = consultar_entero(c,
                                       "SELECT count(*) FROM meetings WHERE id IN (SELECT meeting_id FROM marks)"
                                       " AND transcript_state <> 'grabando'"
                                       " AND id NOT IN (SELECT meeting_id FROM borrados_en_curso)");
    if (!con_marcas) return error("no se pudo contar la biblioteca: " + con_marcas.error());
    // The first statement has not been stepped again, so its row can still be read after the marks
    // query. A meeting with several marks counts once, because IN tests membership and does not
    // join.
    l.smart = {{"all", st.entero(0)}, {"meeting", st.entero(1)}, {"note", st.entero(2)}, {"marks", con_marcas.valor()}};
    l.sin_carpeta = st.entero(3);
  }
  {
    // The counts are grouped once for all folders and then joined. The left join keeps empty
    // folders, whose missing counts become 0, and the id settles equal positions.
    auto s = Sentencia::preparar(c,
                                 "SELECT f.id, f.name, f.position, coalesce(n.listas, 0), f.locked,"
                                 " coalesce(n.con_candado, 0), f.context, f.terms, f.languages"
                                 " FROM folders f LEFT JOIN (SELECT folder_id,"
                                 "  sum(transcript_state <> 'grabando') AS listas, sum(locked = 1) AS con_candado"
                                 "  FROM meetings WHERE folder_id IS NOT NULL"
                                 "   AND id NOT IN (SELECT meeting_id FROM borrados_en_curso) GROUP BY folder_id) n"
                                 " ON n.folder_id = f.id ORDER BY f.position, f.id");
    if (!s) return error(s.error());
    auto& st = s.valor();
    while (true) {
      auto fila = st.paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      Folder f;
      f.id = st.entero(0);
      f.name = st.texto(1);
      f.position = st.entero(2);
      f.count = st.entero(3);
      f.locked = st.entero(4) != 0;
      f.locked_count = st.entero(5);
      // A locked folder's context and terms stay unset and so go out as null; its name, counts and
      // languages are still given.
      if (!f.locked) {
        f.context = st.texto_o_nulo(6);
        f.terms = st.texto_o_nulo(7);
      }
      f.languages = st.texto_o_nulo(8);
      l.folders.push_back(std::move(f));
    }
  }
  {
    // Grouped before the join like the folders, so a tag with no meetings left is listed with 0.
    auto s = Sentencia::preparar(c,
                                 "SELECT t.id, t.name, coalesce(n.usos, 0) FROM tags t"
                                 " LEFT JOIN (SELECT tag_id, count(*) AS usos FROM meeting_tags"
                                 "  WHERE meeting_id NOT IN (SELECT meeting_id FROM borrados_en_curso) GROUP BY tag_id) n"
                                 " ON n.tag_id = t.id ORDER BY t.name");
    if (!s) return error(s.error());
    auto& st = s.valor();
    while (true) {
      auto fila = st.paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      // Filled by position, so the columns must follow the order of Tag's fields: id, name, count.
      l.tags.push_back({st.entero(0), st.texto(1), st.entero(2)});
    }
  }
  return l;
}

}  // namespace db

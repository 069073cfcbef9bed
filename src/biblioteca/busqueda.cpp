#include "biblioteca/busqueda.hpp"
#include "base/json.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "biblioteca/etiquetas.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"
#include "base/texto.hpp"

namespace db {

void to_json(nlohmann::ordered_json& j, const Hit& h) {
  j = nlohmann::ordered_json::object();
  j["meeting_id"] = h.meeting_id;
  j["title"] = h.title;
  j["turn_id"] = o_nulo(h.turn_id);
  j["start"] = o_nulo(h.start);
  j["snippet"] = h.snippet;
  j["folder"] = o_nulo(h.folder);
  j["tags"] = h.tags;
  j["started_at"] = o_nulo(h.started_at);
}

namespace {

// The words of a text split at Unicode white space.
std::vector<std::string> palabras(std::string_view s) {
  std::vector<std::string> out;
  const std::string unido = texto::colapsar_blancos(s);
  std::size_t desde = 0;
  while (desde < unido.size()) {
    std::size_t fin = unido.find(' ', desde);
    if (fin == std::string::npos) fin = unido.size();
    out.push_back(unido.substr(desde, fin - desde));
    desde = fin + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> terminos_de_busqueda(std::string_view consulta) {
  std::vector<std::string> out;
  std::size_t desde = 0;
  bool entre_comillas = false;
  while (true) {
    const std::size_t fin = consulta.find('"', desde);
    const std::string_view trozo =
        consulta.substr(desde, fin == std::string_view::npos ? std::string_view::npos : fin - desde);
    if (entre_comillas) {
      std::string frase = texto::colapsar_blancos(trozo);
      if (!frase.empty()) out.push_back(std::move(frase));
    } else {
      for (auto& p : palabras(trozo)) out.push_back(std::move(p));
    }
    if (fin == std::string_view::npos) break;
    desde = fin + 1;
    entre_comillas = !entre_comillas;
  }
  return out;
}

std::string texto_de_coincidencia(const std::vector<std::string>& terminos) {
  // Terms never hold a double quote (the query was split at them), so inside
  // a quoted phrase nothing of the user's text is syntax.
  std::string out;
  for (const auto& t : terminos) {
    if (!out.empty()) out += ' ';
    out += '"';
    out += t;
    out += "\"*";
  }
  return out;
}

std::string patron_like(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char ch : t) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

namespace {

Resultado<std::vector<Hit>> leer_hits(Sentencia& st, bool con_turno) {
  std::vector<Hit> out;
  while (true) {
    auto fila = st.paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (!fila.valor()) break;
    Hit h;
    int k = 0;
    h.meeting_id = st.entero(k++);
    h.title = st.texto(k++);
    if (con_turno) {
      h.turn_id = st.entero(k++);
      h.start = st.real(k++);
    }
    h.snippet = st.texto(k++);
    h.folder = st.texto_o_nulo(k++);
    h.tags = etiquetas_de_columna(st.texto_o_nulo(k++));
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace

namespace {

// Marked texts for the match text: highlights of whole texts or snippets
// (`recorte`), by id. Either depends only on the text and the query, so they
// are made in a temporary index of the same tokenizer that holds these texts
// alone (in memory: temporary tables never reach the disk). Asking the
// library's index for one row would gather every word a short prefix begins
// first, once per row.
Resultado<std::unordered_map<std::int64_t, std::string>> marcar_aparte(
    sqlite3* c, const std::string& coincidencia, const std::vector<std::pair<std::int64_t, std::string>>& textos,
    bool recorte) {
  std::unordered_map<std::int64_t, std::string> out;
  if (textos.empty()) return out;
  // The texts in a table of their own that the index reads them from: the
  // index is then emptied at once ('delete-all') instead of row by row.
  if (auto h = ejecutar_lote(c,
                             "CREATE TABLE IF NOT EXISTS temp.textos_aparte (id INTEGER PRIMARY KEY, text TEXT);"
                             "CREATE VIRTUAL TABLE IF NOT EXISTS temp.marcas_aparte USING fts5("
                             "text, content='textos_aparte', content_rowid='id',"
                             " tokenize='unicode61 remove_diacritics 2');");
      !h)
    return error(h.error());
  auto vaciar = [&] {
    return ejecutar_lote(c,
                         "INSERT INTO temp.marcas_aparte (marcas_aparte) VALUES ('delete-all');"
                         "DELETE FROM temp.textos_aparte;");
  };
  if (auto h = vaciar(); !h) return error(h.error());
  // All the texts in one write: the index keeps them in one segment
  // instead of one a text.
  if (auto h = ejecutar_lote(c, "SAVEPOINT marcar_aparte"); !h) return error(h.error());
  auto poner_todos = [&]() -> Hecho {
    auto texto = Sentencia::preparar(c, "INSERT INTO temp.textos_aparte (id, text) VALUES (?1, ?2)");
    if (!texto) return error(texto.error());
    auto poner = Sentencia::preparar(c, "INSERT INTO temp.marcas_aparte (rowid, text) VALUES (?1, ?2)");
    if (!poner) return error(poner.error());
    for (const auto& [id, t] : textos) {
      texto.valor().reiniciar();
      texto.valor().bind(1, id).bind(2, t);
      if (auto h = texto.valor().ejecutar(); !h) return h;
      poner.valor().reiniciar();
      poner.valor().bind(1, id).bind(2, t);
      if (auto h = poner.valor().ejecutar(); !h) return h;
    }
    return hecho();
  };
  if (auto h = poner_todos(); !h) {
    (void)ejecutar_lote(c, "ROLLBACK TO marcar_aparte; RELEASE marcar_aparte");
    return error(h.error());
  }
  if (auto h = ejecutar_lote(c, "RELEASE marcar_aparte"); !h) return error(h.error());
  {
    auto s = Sentencia::preparar(c,
                                 recorte ? "SELECT rowid, snippet(marcas_aparte, 0, '«', '»', '…', 12)"
                                           " FROM temp.marcas_aparte WHERE marcas_aparte MATCH ?1"
                                         : "SELECT rowid, highlight(marcas_aparte, 0, '«', '»')"
                                           " FROM temp.marcas_aparte WHERE marcas_aparte MATCH ?1",
                                 coincidencia);
    if (!s) return error(s.error());
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      out[s.valor().entero(0)] = s.valor().texto(1);
    }
  }
  if (auto h = vaciar(); !h) return error(h.error());
  return out;
}

// The filter's folder condition again, in a form the folders' index can
// walk (the filter's own, written for every filter at once, cannot use it):
// a walk of a folder's meetings newest first then reads that folder's alone.
const char* por_carpeta(const Filtro& filtro) {
  return filtro.carpeta == Filtro::Carpeta::una       ? " AND m.folder_id = ?3"
         : filtro.carpeta == Filtro::Carpeta::ninguna ? " AND m.folder_id IS NULL"
                                                      : "";
}

// Past this many matching titles, the meetings that pass the filter are
// walked newest first until enough match.
constexpr std::size_t MUCHOS_TITULOS = 1000;

// The `cuantos` newest meetings that pass the filter among `coinciden`
// (ascending ids), walked newest first; nothing when the filter is one the
// walk would have to read most meetings for (a tag, the marked ones), or when
// the walk went through as many meetings as there are matches short of
// `cuantos` (reading the matches is then no dearer). A folder's meetings, or
// those in none, are walked through their own index.
Resultado<std::optional<std::vector<std::int64_t>>> las_mas_nuevas(sqlite3* c, const std::vector<std::int64_t>& coinciden,
                                                                     const Filtro& filtro, std::size_t cuantos) {
  if (filtro.tag || filtro.marks) return std::optional<std::vector<std::int64_t>>();
  auto s = Sentencia::preparar(c, std::string("SELECT m.id FROM meetings m WHERE ") + CONDICION_DEL_FILTRO +
                                      por_carpeta(filtro) + " ORDER BY m.started_at DESC, m.id DESC");
  if (!s) return error("búsqueda inválida: " + s.error());
  ligar_filtro(s.valor(), filtro);
  std::vector<std::int64_t> out;
  for (std::size_t vistas = 0; out.size() < cuantos; ++vistas) {
    auto fila = s.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (!fila.valor()) break;
    if (vistas == coinciden.size()) return std::optional<std::vector<std::int64_t>>();
    const std::int64_t id = s.valor().entero(0);
    if (std::binary_search(coinciden.begin(), coinciden.end(), id)) out.push_back(id);
  }
  return std::optional(std::move(out));
}

}  // namespace

// Each query first picks its (at most 40) rows with the filter and the
// order, then works out highlights, snippets, folder names and tag lists for
// those rows alone.

Resultado<std::vector<Hit>> buscar_en_titulos(sqlite3* c, const std::string& coincidencia, const Filtro& filtro,
                                              std::size_t cuantos) {
  // The matching titles, from the title index alone.
  auto todas = enteros_de(
      Sentencia::preparar(c, "SELECT rowid FROM meetings_fts WHERE meetings_fts MATCH ?1", coincidencia));
  if (!todas) return error("búsqueda inválida: " + todas.error());
  std::vector<std::int64_t>& coinciden = todas.valor();
  if (coinciden.empty()) return std::vector<Hit>();
  std::sort(coinciden.begin(), coinciden.end());
  // Either way the same meetings in the same order: those whose title
  // matches and that pass the filter, newest first. A short word or a first
  // letter is in most titles, and reading every meeting it matches to keep
  // the 40 newest reads most of the library's meetings (a page each,
  // decrypted again once another query pushed it out), where walking them
  // newest first stops after a few more than 40.
  std::vector<std::int64_t> elegidas;
  std::optional<std::vector<std::int64_t>> paseo;
  if (coinciden.size() > MUCHOS_TITULOS) {
    auto p = las_mas_nuevas(c, coinciden, filtro, cuantos);
    if (!p) return error(p.error());
    paseo = std::move(p.valor());
  }
  if (paseo) {
    elegidas = std::move(*paseo);
  } else {
    auto s = Sentencia::preparar(c, std::string("SELECT m.id FROM meetings_fts JOIN meetings m ON m.id = meetings_fts.rowid"
                                                " WHERE meetings_fts MATCH ?6 AND ") +
                                        CONDICION_DEL_FILTRO + " ORDER BY m.started_at DESC, m.id DESC LIMIT ?7");
    if (s) {
      ligar_filtro(s.valor(), filtro);
      s.valor().bind(6, coincidencia).bind(7, static_cast<std::int64_t>(cuantos));
    }
    auto ids = enteros_de(std::move(s));
    if (!ids) return error("búsqueda inválida: " + ids.error());
    elegidas = std::move(ids.valor());
  }
  auto s = Sentencia::preparar(c, std::string("SELECT m.id, m.title, ") + COLUMNA_DE_CARPETA + ", " +
                                      COLUMNA_DE_ETIQUETAS + " FROM meetings m WHERE m.id = ?1");
  if (!s) return error("búsqueda inválida: " + s.error());
  std::vector<Hit> out;
  std::vector<std::pair<std::int64_t, std::string>> titulos;
  for (const std::int64_t id : elegidas) {
    s.valor().reiniciar();
    s.valor().bind(1, id);
    auto fila = s.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (!fila.valor()) continue;
    Hit h;
    h.meeting_id = s.valor().entero(0);
    h.title = s.valor().texto(1);
    h.folder = s.valor().texto_o_nulo(2);
    h.tags = etiquetas_de_columna(s.valor().texto_o_nulo(3));
    titulos.emplace_back(h.meeting_id, h.title);
    out.push_back(std::move(h));
  }
  auto marcados = marcar_aparte(c, coincidencia, titulos, false);
  if (!marcados) return error("búsqueda inválida: " + marcados.error());
  for (auto& h : out) h.snippet = marcados.valor()[h.meeting_id];
  return out;
}

namespace {

// A turn that matches, with its relevance rank (lower is better).
using Candidato = TurnoConRango;

// The best `cuantos` matching turns over the whole index, in (rank, id)
// order, and whether they are all the turns that match. No table but the
// index is read, so each match costs its rank alone.
Resultado<std::pair<std::vector<Candidato>, bool>> mejores_del_indice(sqlite3* c, const std::string& coincidencia,
                                                                      std::int64_t cuantos) {
  auto s = Sentencia::preparar(c,
                               "SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1"
                               " ORDER BY rank, rowid LIMIT ?2",
                               coincidencia, cuantos + 1);
  if (!s) return error("búsqueda inválida: " + s.error());
  std::vector<Candidato> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (!fila.valor()) break;
    out.push_back({s.valor().entero(0), s.valor().real(1)});
  }
  const bool todos = static_cast<std::int64_t>(out.size()) <= cuantos;
  if (!todos) out.pop_back();
  return std::make_pair(std::move(out), todos);
}

// The first (at most `cuantos`) of the candidates whose meeting passes the filter,
// keeping their order; the rest are never looked up.
Resultado<std::vector<Candidato>> los_que_pasan(sqlite3* c, const std::vector<Candidato>& candidatos,
                                                const Filtro& filtro, std::size_t cuantos) {
  const std::string sql = std::string(
                              "SELECT 1 FROM turns t JOIN meetings m ON m.id = t.meeting_id"
                              " WHERE t.id = ?6 AND ") +
                          CONDICION_DEL_FILTRO;
  auto s = Sentencia::preparar(c, sql);
  if (!s) return error("búsqueda inválida: " + s.error());
  std::vector<Candidato> out;
  for (const auto& k : candidatos) {
    if (out.size() >= cuantos) break;
    s.valor().reiniciar();
    ligar_filtro(s.valor(), filtro);
    s.valor().bind(6, k.id);
    auto fila = s.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (fila.valor()) out.push_back(k);
  }
  return out;
}

// Every matching turn whose meeting passes the filter, ranked. The turns of
// the meetings that pass are gathered once (through the index of turns by
// meeting; CROSS JOIN keeps the meetings outside, so the turns of meetings
// that fail are never read), and the rank, which costs most, is worked out only for the
// matches among them: a CASE evaluates its branch only when its test holds.
// No match has to be looked up in the turns table.
Resultado<std::vector<Candidato>> todos_los_que_pasan(sqlite3* c, const std::string& coincidencia,
                                                      const Filtro& filtro) {
  const std::string sql = std::string(
                              "SELECT rowid, CASE WHEN rowid IN (SELECT t.id FROM meetings m CROSS JOIN turns t"
                              " ON t.meeting_id = m.id WHERE ") +
                          CONDICION_DEL_FILTRO + ") THEN rank END FROM turns_fts WHERE turns_fts MATCH ?6";
  auto s = Sentencia::preparar(c, sql);
  if (!s) return error("búsqueda inválida: " + s.error());
  ligar_filtro(s.valor(), filtro);
  s.valor().bind(6, coincidencia);
  std::vector<Candidato> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (!fila.valor()) break;
    if (!s.valor().es_nulo(1)) out.push_back({s.valor().entero(0), s.valor().real(1)});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// How many of the best matches are looked at before the filter is applied.
constexpr std::int64_t PRESELECCION = 400;

// Ranking through the index itself (ids too large for the in-memory data):
// the best 400 matches of the index are taken first and the filter applied
// to them; when `cuantos` pass (or there were no more matches) they are
// exactly the first `cuantos` of all matches that pass, since every other match
// ranks after them. Otherwise the filter is narrow: its turns are gathered
// and only their matches are ranked.
Resultado<std::vector<Candidato>> mejores_por_el_indice(sqlite3* c, const std::string& coincidencia,
                                                        const Filtro& filtro, std::size_t cuantos) {
  auto mejores = mejores_del_indice(c, coincidencia, PRESELECCION);
  if (!mejores) return error(mejores.error());
  auto elegidos = los_que_pasan(c, mejores.valor().first, filtro, cuantos);
  if (!elegidos) return error(elegidos.error());
  if (elegidos.valor().size() < cuantos && !mejores.valor().second) {
    elegidos = todos_los_que_pasan(c, coincidencia, filtro);
    if (!elegidos) return error(elegidos.error());
  }
  auto& lista = elegidos.valor();
  if (lista.size() > cuantos) lista.resize(cuantos);
  return lista;
}

// The hits of the chosen turns, in their order, with their snippets (those
// in `recortes` already made).
Resultado<std::vector<Hit>> hits_de_turnos(sqlite3* c, const std::string& coincidencia,
                                           const std::vector<Candidato>& lista,
                                           std::unordered_map<std::int64_t, std::string> recortes) {
  // Each turn's meeting, start, folder name, tags and text.
  auto s = Sentencia::preparar(c, std::string("SELECT m.id, m.title, t.id, t.start_s, ") + COLUMNA_DE_CARPETA + ", " +
                                      COLUMNA_DE_ETIQUETAS +
                                      ", coalesce(t.corrected, t.text)"
                                      " FROM turns t JOIN meetings m ON m.id = t.meeting_id WHERE t.id = ?1");
  if (!s) return error("búsqueda inválida: " + s.error());
  std::vector<Hit> out;
  std::vector<std::pair<std::int64_t, std::string>> textos;
  for (const auto& k : lista) {
    s.valor().reiniciar();
    s.valor().bind(1, k.id);
    auto fila = s.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (!fila.valor()) continue;
    auto& st = s.valor();
    Hit h;
    h.meeting_id = st.entero(0);
    h.title = st.texto(1);
    h.turn_id = st.entero(2);
    h.start = st.real(3);
    h.folder = st.texto_o_nulo(4);
    h.tags = etiquetas_de_columna(st.texto_o_nulo(5));
    if (!recortes.count(k.id)) textos.emplace_back(k.id, st.texto(6));
    out.push_back(std::move(h));
  }
  auto marcados = marcar_aparte(c, coincidencia, textos, true);
  if (!marcados) return error("búsqueda inválida: " + marcados.error());
  for (auto& [id, r] : marcados.valor()) recortes[id] = std::move(r);
  for (auto& h : out) h.snippet = recortes[*h.turn_id];
  return out;
}

}  // namespace

Resultado<std::vector<Hit>> buscar_en_turnos(sqlite3* c, const std::string& coincidencia, const Filtro& filtro,
                                             std::size_t cuantos) {
  // Ranked in memory when the connection's turn data can serve it (one pass
  // over the matches, no read per match); otherwise through the index.
  auto en_memoria = mejores_turnos(c, coincidencia, filtro, cuantos);
  if (!en_memoria) return error(en_memoria.error());
  std::vector<Candidato> lista;
  std::unordered_map<std::int64_t, std::string> recortes;
  if (en_memoria.valor()) {
    lista = std::move(en_memoria.valor()->turnos);
    recortes = std::move(en_memoria.valor()->recortes);
  } else {
    auto por_el_indice = mejores_por_el_indice(c, coincidencia, filtro, cuantos);
    if (!por_el_indice) return error(por_el_indice.error());
    lista = std::move(por_el_indice.valor());
  }
  if (lista.empty()) return std::vector<Hit>();
  return hits_de_turnos(c, coincidencia, lista, std::move(recortes));
}

namespace {
// Past this many meetings reached by the matching names, the meetings are
// walked newest first instead of gathered.
constexpr std::int64_t MUCHAS_ALCANZADAS = 1000;
}  // namespace

Resultado<std::vector<Hit>> buscar_en_carpetas_y_etiquetas(sqlite3* c,
                                                           const std::optional<std::string>& patron_carpeta,
                                                           const std::optional<std::string>& patron_etiqueta,
                                                           const Filtro& filtro, std::size_t cuantos) {
  if (!patron_carpeta && !patron_etiqueta) return std::vector<Hit>();
  // How many meetings the matching names reach, counted in the indexes by
  // folder and by tag (nothing gathered; when no name matches, the usual
  // case, no meeting is read and none is found). A short text such as one
  // letter is in most names, and gathering every meeting they reach to keep
  // 40 costs far more than walking the meetings newest first until 40 match.
  std::int64_t alcanzadas = 0;
  {
    auto cuantas = Sentencia::preparar(
        c,
        "SELECT (SELECT count(*) FROM meetings WHERE folder_id IN"
        "  (SELECT id FROM folders WHERE name LIKE ?1 ESCAPE '\\'))"
        " + (SELECT count(*) FROM meeting_tags WHERE tag_id IN (SELECT id FROM tags WHERE name LIKE ?2 ESCAPE '\\'))");
    if (!cuantas) return error("búsqueda inválida: " + cuantas.error());
    cuantas.valor().bind(1, patron_carpeta).bind(2, patron_etiqueta);
    auto fila = cuantas.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (fila.valor()) alcanzadas = cuantas.valor().entero(0);
  }
  if (alcanzadas == 0) return std::vector<Hit>();
  // Either way the same meetings in the same order: those in a matching
  // folder or with a matching tag that pass the filter, newest first.
  const char* const alcanzada =
      alcanzadas > MUCHAS_ALCANZADAS
          ? "(m.folder_id IN (SELECT id FROM cf) OR EXISTS(SELECT 1 FROM meeting_tags x"
            " WHERE x.meeting_id = m.id AND x.tag_id IN (SELECT id FROM ct)))"
          : "m.id IN (SELECT mc.id FROM meetings mc WHERE mc.folder_id IN (SELECT id FROM cf)"
            " UNION SELECT meeting_id FROM meeting_tags WHERE tag_id IN (SELECT id FROM ct))";
  // An absent pattern binds NULL, and LIKE NULL matches nothing. The
  // patterns are tried against the folder and tag names (a few rows); the
  // meetings are reached through the names that match, and each of the 40
  // chosen gets its place: the folder when its name matches, else the first
  // matching tag by name.
  const std::string sql = std::string(
                              "WITH cf AS (SELECT id, name FROM folders WHERE name LIKE ?6 ESCAPE '\\'),"
                              " ct AS (SELECT id, name FROM tags WHERE name LIKE ?7 ESCAPE '\\')"
                              " SELECT m.id, m.title,"
                              " CASE WHEN m.folder_id IN (SELECT id FROM cf)"
                              "  THEN '📁 ' || (SELECT name FROM cf WHERE cf.id = m.folder_id)"
                              "  ELSE (SELECT '#' || t.name FROM meeting_tags x JOIN ct t ON t.id = x.tag_id"
                              "   WHERE x.meeting_id = m.id ORDER BY t.name COLLATE NOCASE LIMIT 1) END, ") +
                          COLUMNA_DE_CARPETA + ", " + COLUMNA_DE_ETIQUETAS +
                          " FROM (SELECT m.id AS id, m.started_at AS started_at FROM meetings m WHERE " +
                          alcanzada + " AND " +
                          CONDICION_DEL_FILTRO + por_carpeta(filtro) +
                          "  ORDER BY m.started_at DESC, m.id DESC LIMIT ?8) AS elegidas"
                          " JOIN meetings m ON m.id = elegidas.id"
                          " ORDER BY elegidas.started_at DESC, elegidas.id DESC";
  auto s = Sentencia::preparar(c, sql);
  if (!s) return error("búsqueda inválida: " + s.error());
  ligar_filtro(s.valor(), filtro);
  s.valor().bind(6, patron_carpeta).bind(7, patron_etiqueta).bind(8, static_cast<std::int64_t>(cuantos));
  return leer_hits(s.valor(), false);
}

std::set<std::int64_t> grabaciones_de_carpetas(sqlite3* c, const std::set<std::int64_t>& carpetas) {
  std::set<std::int64_t> out;
  for (std::int64_t f : carpetas) {
    auto s = Sentencia::preparar(c, "SELECT id FROM meetings WHERE folder_id = ?1", f);
    if (!s) continue;
    std::vector<std::int64_t> de_esta;
    bool bien = true;
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) {
        bien = false;
        break;
      }
      if (!fila.valor()) break;
      de_esta.push_back(s.valor().entero(0));
    }
    if (bien) out.insert(de_esta.begin(), de_esta.end());
  }
  return out;
}

Resultado<std::vector<Bloqueada>> bloqueadas_que_pasan_el_filtro(sqlite3* c, const Filtro& filtro) {
  const std::string sql = std::string("SELECT m.id, m.title, ") + COLUMNA_DE_CARPETA + ", " + COLUMNA_DE_ETIQUETAS +
                          " FROM meetings m WHERE m.locked = 1 AND " + CONDICION_DEL_FILTRO +
                          " ORDER BY m.started_at DESC, m.id DESC";
  auto s = Sentencia::preparar(c, sql);
  if (!s) return error(s.error());
  auto& st = s.valor();
  ligar_filtro(st, filtro);
  std::vector<Bloqueada> out;
  while (true) {
    auto fila = st.paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    out.push_back({st.entero(0), st.texto(1), st.texto_o_nulo(2), etiquetas_de_columna(st.texto_o_nulo(3))});
  }
  return out;
}

std::size_t turnos_que_caben(std::size_t otros) {
  return MAXIMO_DE_LA_BASE - std::min(otros, MAXIMO_DE_LA_BASE - PLAZAS_DE_TURNOS);
}

std::vector<Hit> mezclar(std::vector<Hit> a, std::vector<Hit> t) {
  const std::size_t de_a = std::min(a.size(), MAXIMO_DE_LA_BASE - std::min(t.size(), PLAZAS_DE_TURNOS));
  a.resize(de_a);
  for (auto& h : t) {
    if (a.size() >= MAXIMO_DE_LA_BASE) break;
    a.push_back(std::move(h));
  }
  return a;
}

namespace {
// The LIKE pattern of names that contain the text.
std::string contiene(std::string_view texto) {
  std::string p(1, '%');
  p += patron_like(texto);
  p += '%';
  return p;
}
}  // namespace

namespace {

// One search's hits, fetched `de_mas` past what the 40 can show from each
// source: the page is the same as without them (the merge takes the first
// hits of each list and only counts the others up to what it takes), and
// what is left past it tells whether the 40 left anything out.
struct Fuentes {
  std::vector<Hit> a;  // titles, then the folders' and tags' meetings not already among them
  std::vector<Hit> t;  // turns
  bool a_llena = false;  // a list of A reached its limit: more may lie past it
  bool t_llena = false;
  std::size_t caben_turnos = 0;  // how many turns the merge can take beside A
};

Resultado<Fuentes> fuentes_de(sqlite3* c, const std::string& q, const Filtro& filtro, std::size_t de_mas,
                              const std::function<bool(const std::vector<Hit>&)>& a_ya_sobra) {
  const std::size_t tope = MAXIMO_DE_LA_BASE + de_mas;
  Fuentes f;
  if (!q.empty() && q[0] == '#') {
    auto nombre = normalizar_etiqueta(std::string_view(q).substr(1));
    std::optional<std::string> patron;
    if (nombre) patron = patron_like(*nombre) + "%";
    auto ct = buscar_en_carpetas_y_etiquetas(c, std::nullopt, patron, filtro, tope);
    if (!ct) return error(ct.error());
    f.a = std::move(ct.valor());
    f.a_llena = f.a.size() >= tope;
    return f;
  }
  const std::string coincidencia = texto_de_coincidencia(terminos_de_busqueda(q));
  if (coincidencia.empty()) return f;

  auto a = buscar_en_titulos(c, coincidencia, filtro, tope);
  if (!a) return error(a.error());
  f.a_llena = a.valor().size() >= tope;

  std::string sin_comillas = q;
  std::erase(sin_comillas, '"');
  const std::string texto_de_carpeta = texto::colapsar_blancos(sin_comillas);
  const std::string patron_carpeta = contiene(texto_de_carpeta);
  std::optional<std::string> patron_etiqueta;
  if (auto e = normalizar_etiqueta(texto_de_carpeta)) patron_etiqueta = contiene(*e);
  auto ct = buscar_en_carpetas_y_etiquetas(c, patron_carpeta, patron_etiqueta, filtro, tope);
  if (!ct) return error(ct.error());
  f.a_llena = f.a_llena || ct.valor().size() >= tope;
  std::set<std::int64_t> vistas;
  for (const auto& h : a.valor()) vistas.insert(h.meeting_id);
  for (auto& h : ct.valor())
    if (!vistas.count(h.meeting_id)) a.valor().push_back(std::move(h));
  f.a = std::move(a.valor());

  // Only the turns that can be shown beside these hits are read and given
  // snippets: 20 once the other hits fill the rest, as `mezclar` keeps. One
  // more of them only when A has not already shown that something is left.
  f.caben_turnos = turnos_que_caben(f.a.size());
  const std::size_t pedidos = f.caben_turnos + (a_ya_sobra(f.a) ? 0 : de_mas);
  auto t = buscar_en_turnos(c, coincidencia, filtro, pedidos);
  if (!t) return error(t.error());
  f.t = std::move(t.valor());
  f.t_llena = f.t.size() >= pedidos;
  return f;
}

}  // namespace

Resultado<PaginaDeLaBase> pagina_de_la_base(sqlite3* c, std::string_view consulta, const Filtro& filtro,
                                            const std::set<std::int64_t>& excluidas) {
  const std::string q = texto::recortar_blancos(consulta);
  auto se_ve = [&](const Hit& h) { return excluidas.count(h.meeting_id) == 0; };
  auto alguno_se_ve = [&](auto desde, auto hasta) { return std::any_of(desde, hasta, se_ve); };
  // A's hits past the 40 are never shown: one of a meeting the search shows
  // is enough to know.
  auto a_ya_sobra = [&](const std::vector<Hit>& a) {
    return a.size() > MAXIMO_DE_LA_BASE && alguno_se_ve(a.begin() + MAXIMO_DE_LA_BASE, a.end());
  };
  // One hit past the 40 from each list is enough, unless every hit left out
  // is of an excluded meeting: then the lists are read again further.
  for (std::size_t de_mas = 1;; de_mas *= 4) {
    auto f = fuentes_de(c, q, filtro, de_mas, a_ya_sobra);
    if (!f) return error(f.error());
    Fuentes& fu = f.valor();
    // The merge takes every turn that fits beside A (`turnos_que_caben`)
    // and the first hits of A it has room for: the rest is left out.
    const std::size_t caben = std::min(fu.t.size(), fu.caben_turnos);
    const std::size_t de_a = std::min(fu.a.size(), MAXIMO_DE_LA_BASE - std::min(caben, PLAZAS_DE_TURNOS));
    PaginaDeLaBase out;
    out.hay_mas = alguno_se_ve(fu.a.begin() + static_cast<std::ptrdiff_t>(de_a), fu.a.end()) ||
                  alguno_se_ve(fu.t.begin() + static_cast<std::ptrdiff_t>(caben), fu.t.end());
    fu.t.resize(caben);
    out.hits = mezclar(std::move(fu.a), std::move(fu.t));
    if (out.hay_mas || !(fu.a_llena || fu.t_llena) || excluidas.empty()) return out;
  }
}

Resultado<std::vector<Hit>> buscar_en_la_base(sqlite3* c, std::string_view consulta, const Filtro& filtro) {
  auto p = pagina_de_la_base(c, consulta, filtro);
  if (!p) return error(p.error());
  return std::move(p.valor().hits);
}

}  // namespace db

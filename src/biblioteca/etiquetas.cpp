/*
 * Turns typed labels into one normal form and keeps the links between recordings and tags.
 * fijar_etiquetas normalizes each name, rewrites the links in one transaction, purges tags left
 * without a link, and then reads the result back through tags_of. Tag rows are shared between
 * recordings, so unlinking and deleting a tag are separate steps.
 */
#include "biblioteca/etiquetas.hpp"

#include "biblioteca/db.hpp"
#include "base/texto.hpp"

namespace db {

std::optional<std::string> normalizar_etiqueta(std::string_view entrada) {
  std::string t = texto::recortar_blancos(entrada);
  std::size_t i = 0;
  while (i < t.size() && t[i] == '#') ++i;
  t = texto::colapsar_blancos(std::string_view(t).substr(i));
  for (char& ch : t)
    if (ch == ' ') ch = '-';
  t = texto::minusculas(t);
  std::u32string cps = texto::codigos(t);
  // Counted in code points, so a multibyte letter is never split. Cutting before the dashes are
  // trimmed matters: 31 letters, a blank and another word cut to 31 letters plus "-", which then
  // loses the dash.
  if (cps.size() > LARGO_MAXIMO_DE_ETIQUETA) cps.resize(LARGO_MAXIMO_DE_ETIQUETA);
  std::size_t desde = 0, hasta = cps.size();
  while (desde < hasta && cps[desde] == U'-') ++desde;
  while (hasta > desde && cps[hasta - 1] == U'-') --hasta;
  if (desde == hasta) return std::nullopt;
  std::string out;
  for (std::size_t k = desde; k < hasta; ++k) texto::anadir_utf8(out, cps[k]);
  return out;
}

Resultado<std::vector<std::string>> tags_of(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(c,
                               "SELECT t.name FROM meeting_tags mt JOIN tags t ON t.id = mt.tag_id"
                               " WHERE mt.meeting_id = ?1 ORDER BY t.name",
                               meeting_id);
  return textos_de(std::move(s));
}

Resultado<std::int64_t> purgar_etiquetas_huerfanas(sqlite3* c) {
  auto r = ejecutar(c, "DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM meeting_tags)");
  if (!r) return error("no se pudieron limpiar las etiquetas sin uso: " + r.error());
  // sqlite3_changes reports the connection's latest write, so no other statement may run between
  // the DELETE and this call.
  return static_cast<std::int64_t>(sqlite3_changes(c));
}

Resultado<std::vector<std::string>> fijar_etiquetas(sqlite3* c, std::int64_t meeting_id,
                                                    const std::vector<std::string>& nombres) {
  auto r = en_transaccion(c, [&]() -> Hecho {
    auto h = ejecutar(c, "DELETE FROM meeting_tags WHERE meeting_id = ?1", meeting_id);
    if (!h) return error("no se pudieron cambiar las etiquetas: " + h.error());
    std::vector<std::string> vistas;
    for (const auto& n : nombres) {
      auto forma = normalizar_etiqueta(n);
      // Names that normalize to nothing are skipped, not rejected; if none is left, the recording
      // ends with no tags.
      if (!forma) continue;
      bool repetida = false;
      for (const auto& v : vistas) repetida = repetida || v == *forma;
      if (repetida) continue;
      vistas.push_back(*forma);
      h = ejecutar(c, "INSERT OR IGNORE INTO tags (name) VALUES (?1)", *forma);
      if (!h) return error("no se pudo crear la etiqueta: " + h.error());
      // The id is looked up by name because the INSERT OR IGNORE above may have added no row.
      h = ejecutar(c, "INSERT INTO meeting_tags (meeting_id, tag_id) SELECT ?1, id FROM tags WHERE name = ?2",
                   meeting_id, *forma);
      if (!h) return error("no se pudo etiquetar la grabación: " + h.error());
    }
    // Purging last lets a tag that was unlinked and linked again keep its row and id.
    auto p = purgar_etiquetas_huerfanas(c);
    if (!p) return error(p.error());
    return hecho();
  });
  if (!r) return error(r.error());
  return tags_of(c, meeting_id);
}

}  // namespace db

/*
 * Reads and rewrites the turns of one meeting, where the value shown is the corrected column if
 * set and the transcribed one otherwise. Both edits first read the affected turns into memory,
 * then write them one by one, so no open SELECT runs over rows being changed. Corrections go to
 * the corrected column and the transcription stays as it was. An error returns at once and nothing
 * here undoes the turns already written, so that is left to the caller.
 */
#include "biblioteca/oradores.hpp"

#include <optional>

#include "biblioteca/sentencia.hpp"
#include "biblioteca/turnos.hpp"
#include "base/texto.hpp"

namespace db {

namespace {

bool alfanumerico(char32_t c) { return texto::es_alfabetico(c) || texto::es_numerico(c); }

}  // namespace

// Turns with neither a corrected nor a transcribed name are left out, so the counts can add up to
// less than the meeting's turns.
Resultado<ListaDeHablantes> speakers_of(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(c,
                               "SELECT coalesce(speaker_corrected, speaker) AS nombre, count(*) AS n FROM turns "
                               "WHERE meeting_id = ?1 AND coalesce(speaker_corrected, speaker) IS NOT NULL "
                               "GROUP BY nombre ORDER BY n DESC",
                               meeting_id);
  if (!s) return error(s.error());
  ListaDeHablantes out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    out.emplace_back(s.valor().texto(0), s.valor().entero(1));
  }
  return out;
}

Resultado<std::int64_t> rename_speaker_en(sqlite3* c, std::int64_t meeting_id, std::string_view desde,
                                          std::string_view hacia) {
  const std::string nombre = texto::recortar_blancos(hacia);
  if (nombre.empty()) return error("el nombre no puede quedar vacío");
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> turnos;
  {
    auto s = Sentencia::preparar(c,
                                 "SELECT id, speaker FROM turns WHERE meeting_id = ?1 AND coalesce(speaker_corrected, "
                                 "speaker) = ?2 ORDER BY ord",
                                 meeting_id, desde);
    if (!s) return error(s.error());
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      turnos.emplace_back(s.valor().entero(0), s.valor().texto_o_nulo(1));
    }
  }
  for (const auto& [id, transcrito] : turnos) {
    // Going back to the transcribed name stores NULL instead of a copy: with speaker "S1" shown as
    // "Ana", renaming "Ana" to "S1" clears the correction. A turn with no transcribed name differs
    // from any name, so it stores the new one.
    std::optional<std::string_view> guardar;
    if (transcrito != nombre) guardar = nombre;
    auto r = ejecutar(c, "UPDATE turns SET speaker_corrected = ?1 WHERE id = ?2", guardar, id);
    if (!r) return error("no se pudo renombrar: " + r.error());
    auto a = anotar_correccion(c, meeting_id, id, Campo::speaker, desde, nombre);
    if (!a) return error(a.error());
  }
  return static_cast<std::int64_t>(turnos.size());
}

// Works on code points, so positions and lengths count characters, not UTF-8 bytes. With "ana" to
// "Eva", "Ana, banana" gives "Eva, banana": the second "ana" follows a "b". The scan jumps past
// each match in the source, so inserted text is never matched again. An empty `desde` copies the
// text.
std::string reemplazar_palabra(std::string_view texto_, std::string_view desde, std::string_view hacia) {
  const std::u32string t = texto::codigos(texto_);
  const std::u32string d = texto::codigos(desde);
  std::vector<std::u32string> d_min;
  d_min.reserve(d.size());
  // Lowercased one by one, since a single code point may become several; the comparison stays
  // aligned with the source.
  for (char32_t ch : d) d_min.push_back(texto::minusculas_de(ch));
  std::string out;
  std::size_t p = 0;
  while (p < t.size()) {
    bool coincide = !d.empty() && p + d.size() <= t.size();
    if (coincide && p > 0 && alfanumerico(t[p - 1])) coincide = false;
    if (coincide && p + d.size() < t.size() && alfanumerico(t[p + d.size()])) coincide = false;
    for (std::size_t k = 0; coincide && k < d.size(); ++k)
      coincide = t[p + k] == d[k] || texto::minusculas_de(t[p + k]) == d_min[k];
    if (coincide) {
      out += hacia;
      p += d.size();
    } else {
      texto::anadir_utf8(out, t[p]);
      ++p;
    }
  }
  return out;
}

Resultado<std::int64_t> replace_in_meeting_en(sqlite3* c, std::int64_t meeting_id, std::string_view desde_,
                                              std::string_view hacia_) {
  const std::string desde = texto::colapsar_blancos(desde_);
  const std::string hacia = texto::colapsar_blancos(hacia_);
  if (desde.empty() || hacia.empty()) return error("hace falta la palabra que cambia y por cuál");
  struct Fila {
    std::int64_t id;
    std::string text;
    std::optional<std::string> corrected;
  };
  std::vector<Fila> filas;
  {
    auto s =
        Sentencia::preparar(c, "SELECT id, text, corrected FROM turns WHERE meeting_id = ?1 ORDER BY ord", meeting_id);
    if (!s) return error(s.error());
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      filas.push_back({s.valor().entero(0), s.valor().texto(1), s.valor().texto_o_nulo(2)});
    }
  }
  std::int64_t cambiados = 0;
  for (const auto& f : filas) {
    // Starts from the shown text, so a replacement builds on earlier corrections instead of
    // discarding them.
    const std::string& mostrado = f.corrected ? *f.corrected : f.text;
    std::string nuevo = reemplazar_palabra(mostrado, desde, hacia);
    // Unchanged turns get no write and don't count; a turn with several matches counts once.
    if (nuevo == mostrado) continue;
    auto r = corregir_texto(c, meeting_id, f.id, f.text, mostrado, nuevo);
    if (!r) return error(r.error());
    ++cambiados;
  }
  return cambiados;
}

}  // namespace db

/*
 * Builds one meeting from its tables, adds the content of a locked one when its bundle is open,
 * and writes titles back. get reads the row first, then takes, notices and derived facts, and
 * stops before the transcript when the meeting is locked. contenido_de calls get and fills that
 * gap from the bundle, and contenido_abierto refuses what is still closed. Meetings listed in
 * borrados_en_curso count as absent for both reading and renaming.
 */
#include "biblioteca/reunion.hpp"
#include "base/json.hpp"

#include "biblioteca/candado.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/biblioteca.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/fallos.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "base/texto.hpp"

namespace db {

namespace {

// Only the four unfinished or failed states pass through; any other text, the empty one of a NULL
// column included, reads as "lista".
std::string estado_de(const std::string& s) {
  if (s == "grabando" || s == "pendiente" || s == "transcribiendo" || s == "fallida") return s;
  return "lista";
}


}  // namespace

// Parses without exceptions and accepts two entry shapes, {"p":0.9,"t":1.5} and the pair
// [0.9,1.5]; both give p 0.9 and t 1.5. One entry of another shape or with a non-number drops the
// whole list, so callers never get a partial one. An empty array gives an empty list, not none.
std::optional<std::vector<confianza::Palabra>> palabras_de_columna(const std::string& columna) {
  nlohmann::json doc = nlohmann::json::parse(columna, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<confianza::Palabra> out;
  for (const auto& el : doc) {
    const nlohmann::json *p = nullptr, *t = nullptr;
    if (el.is_object()) {
      auto ip = el.find("p"), it = el.find("t");
      if (ip == el.end() || it == el.end()) return std::nullopt;
      p = &*ip, t = &*it;
    } else if (el.is_array() && el.size() == 2) {
      p = &el[0], t = &el[1];
    } else {
      return std::nullopt;
    }
    if (!p->is_number() || !t->is_number()) return std::nullopt;
    out.push_back({p->get<double>(), t->get<double>()});
  }
  return out;
}

std::optional<std::string> palabras_en_columna(const std::vector<confianza::Palabra>& words) {
  if (words.empty()) return std::nullopt;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& w : words) a.push_back({{"p", w.p}, {"t", w.t}});
  return a.dump();
}

Turn Turn::de_columnas(std::int64_t id, double start_s, double end_s, std::string text,
                       std::optional<std::string> corrected, std::optional<std::string> speaker,
                       std::optional<std::string> speaker_corrected, std::int64_t edited,
                       const std::optional<std::string>& words) {
  Turn t;
  t.id = id;
  t.start = start_s;
  t.end = end_s;
  // A stored correction marks the turn as edited even when the column says 0; a corrected speaker
  // alone does not.
  t.edited = edited != 0 || corrected.has_value();
  // original is filled only when there is a correction: "ola" corrected to "hola" gives text
  // "hola" and original "ola".
  if (corrected) {
    t.text = std::move(*corrected);
    t.original = std::move(text);
  } else {
    t.text = std::move(text);
  }
  // When no speaker was recognised, a corrected one leaves original_speaker empty, so that field
  // alone does not tell whether the speaker was corrected.
  if (speaker_corrected) {
    t.speaker = std::move(speaker_corrected);
    t.original_speaker = std::move(speaker);
  } else {
    t.speaker = std::move(speaker);
  }
  if (words) t.words = palabras_de_columna(*words);
  return t;
}

void to_json(nlohmann::ordered_json& j, const Turn& t) {
  j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  j["start"] = t.start;
  j["end"] = t.end;
  j["text"] = t.text;
  j["speaker"] = o_nulo(t.speaker);
  j["edited"] = t.edited;
  j["original"] = o_nulo(t.original);
  j["original_speaker"] = o_nulo(t.original_speaker);
  // A missing list becomes null while an empty one becomes [], so the reader can tell them apart.
  if (t.words) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& w : *t.words) a.push_back({{"p", w.p}, {"t", w.t}});
    j["words"] = std::move(a);
  } else {
    j["words"] = nullptr;
  }
}

void to_json(nlohmann::ordered_json& j, const Meeting& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  j["title"] = m.title;
  j["kind"] = m.kind;
  j["started_at"] = m.started_at;
  j["audio_seconds"] = m.audio_seconds;
  j["audio_path"] = o_nulo(m.audio_path);
  j["system_audio_path"] = o_nulo(m.system_audio_path);
  j["discarded"] = m.discarded;
  j["capture_note"] = o_nulo(m.capture_note);
  j["context"] = o_nulo(m.context);
  j["prompt"] = o_nulo(m.prompt);
  j["folder_id"] = o_nulo(m.folder_id);
  j["folder"] = o_nulo(m.folder);
  j["folder_locked"] = m.folder_locked;
  j["tags"] = m.tags;
  j["locked"] = m.locked;
  j["unlocked"] = m.unlocked;
  j["takes"] = m.takes;
  j["turns"] = m.turns;
  j["corrections"] = m.corrections;
  nlohmann::ordered_json avisos = nlohmann::ordered_json::array();
  for (const auto& a : m.avisos) avisos.push_back({{"metodo", a.metodo}, {"at", a.at}, {"desdeToma", a.desde_toma}});
  j["avisos"] = std::move(avisos);
  j["transcript_state"] = m.transcript_state;
  j["transcript_error"] = o_nulo(m.transcript_error);
  j["retranscribiendo"] = m.retranscribiendo;
  j["audio_borrado_el"] = o_nulo(m.audio_borrado_el);
  j["voz_callada"] = m.voz_callada;
}

// Errors in the row, takes, notices, turns or corrections fail the whole read. The date of audio
// deletion, the muted voice and the job error are extras: when their queries fail, the fields keep
// their defaults and the meeting is still returned.
Resultado<Meeting> get(sqlite3* c, std::int64_t id) {
  Meeting m;
  {
    // The LEFT JOIN keeps a meeting without a folder, whose locked flag coalesce turns into 0.
    // Tags come as one text joined by line feeds, char(10). The column numbers read below follow
    // this SELECT list, so a column inserted in the middle shifts them.
    auto s = Sentencia::preparar(
        c,
        "SELECT m.id, m.title, m.kind, m.started_at, m.audio_seconds, m.audio_path, m.discarded, m.capture_note, "
        "m.system_audio_path, m.context, m.prompt, m.folder_id, f.name, "
        "(SELECT group_concat(name, char(10)) FROM (SELECT t.name AS name FROM meeting_tags mt "
        "JOIN tags t ON t.id = mt.tag_id WHERE mt.meeting_id = m.id ORDER BY t.name)), "
        "m.locked, m.transcript_state, EXISTS(SELECT 1 FROM retranscriptions r WHERE r.meeting_id = m.id), "
        "coalesce(f.locked, 0) "
        "FROM meetings m LEFT JOIN folders f ON f.id = m.folder_id "
        "WHERE m.id = ?1 AND m.id NOT IN (SELECT meeting_id FROM borrados_en_curso)",
        id);
    if (!s) return error("no existe esa reunión: " + s.error());
    auto fila = s.valor().paso();
    if (!fila) return error("no existe esa reunión: " + fila.error());
    if (!fila.valor()) return error("no existe esa reunión: la consulta no devolvió ninguna fila");
    auto& st = s.valor();
    m.id = st.entero(0);
    m.title = st.texto(1);
    m.kind = st.texto(2);
    m.started_at = st.entero(3);
    m.audio_seconds = st.real(4);
    m.audio_path = st.texto_o_nulo(5);
    m.discarded = st.entero(6);
    m.capture_note = st.texto_o_nulo(7);
    m.system_audio_path = st.texto_o_nulo(8);
    m.context = st.texto_o_nulo(9);
    m.prompt = st.texto_o_nulo(10);
    m.folder_id = st.entero_o_nulo(11);
    m.folder = st.texto_o_nulo(12);
    m.tags = etiquetas_de_columna(st.texto_o_nulo(13));
    m.locked = st.entero(14) != 0;
    m.transcript_state = estado_de(st.texto(15));
    m.retranscribiendo = st.entero(16) != 0;
    m.folder_locked = st.entero(17) != 0;
  }
  auto tomas = takes_of(c, id);
  if (!tomas) return error(tomas.error());
  m.takes = std::move(tomas.valor());
  {
    auto s = Sentencia::preparar(
        c, "SELECT metodo, at, desde_toma FROM avisos_de_grabacion WHERE meeting_id = ?1 ORDER BY desde_toma, id", id);
    if (!s) return error(s.error());
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      std::string metodo = s.valor().texto(0);
      // Rows with an unknown method are skipped, which keeps metodo within the three values Aviso
      // names.
      if (metodo != "voz" && metodo != "chat" && metodo != "recordatorio_apagado") continue;
      m.avisos.push_back({std::move(metodo), s.valor().entero(1), s.valor().entero(2)});
    }
  }
  {
    // max() without GROUP BY gives one row even when nothing matches, with NULL in it, hence
    // entero_o_nulo.
    auto s = Sentencia::preparar(c, "SELECT max(at) FROM audios_borrados WHERE meeting_id = ?1", id);
    if (s) {
      auto fila = s.valor().paso();
      if (fila && fila.valor()) m.audio_borrado_el = s.valor().entero_o_nulo(0);
    }
  }
  if (retranscripcion::se_calla(c, id)) {
    auto v = consultar_entero(c, "SELECT EXISTS(SELECT 1 FROM takes WHERE meeting_id = ?1 AND muted IS NOT NULL)", id);
    m.voz_callada = v && v.valor() != 0;
  }
  // Of several failed jobs, the one with the lowest take_ord supplies the message.
  if (m.transcript_state == "fallida") {
    auto s = Sentencia::preparar(
        c,
        "SELECT error FROM transcription_jobs WHERE meeting_id = ?1 AND estado = 'fallida' ORDER BY take_ord LIMIT 1",
        id);
    if (s) {
      auto fila = s.valor().paso();
      if (fila && fila.valor()) m.transcript_error = s.valor().texto_o_nulo(0);
    }
  }
  // Returning here keeps the turns and corrections unread. The three texts came with the row above
  // and must be cleared by hand; a further content column in that SELECT would need the same.
  if (m.locked) {
    m.capture_note.reset();
    m.context.reset();
    m.prompt.reset();
    return m;
  }
  {
    auto s =
        Sentencia::preparar(c,
                            "SELECT id, start_s, end_s, text, corrected, speaker, speaker_corrected, edited, words "
                            "FROM turns WHERE meeting_id = ?1 ORDER BY ord",
                            id);
    if (!s) return error(s.error());
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      auto& st = s.valor();
      m.turns.push_back(Turn::de_columnas(st.entero(0), st.real(1), st.real(2), st.texto(3), st.texto_o_nulo(4),
                                          st.texto_o_nulo(5), st.texto_o_nulo(6), st.entero(7), st.texto_o_nulo(8)));
    }
  }
  auto corr = corrections_of(c, id);
  if (!corr) return error(corr.error());
  m.corrections = std::move(corr.valor());
  return m;
}

Resultado<Contenido> contenido_de(Estados& estados, sqlite3* c, std::int64_t id) {
  auto m = get(c, id);
  if (!m) return error(fallos::humanizar(m.error()));
  Contenido out{std::move(m.valor()), std::nullopt};
  auto paquete = candado::de(estados).paquete_si_esta_abierta(c, id, out.meeting.locked);
  if (!paquete) return error(paquete.error());
  // An open bundle replaces the fields get left blank and sets unlocked, the flag
  // contenido_abierto tests. With no bundle, unlocked stays false and the summary is read from the
  // tables.
  if (auto& p = paquete.valor()) {
    out.meeting.turns = p->turnos_en_memoria();
    out.meeting.corrections = p->correcciones;
    out.meeting.capture_note = p->capture_note;
    out.meeting.context = p->context;
    out.meeting.prompt = p->prompt;
    out.meeting.unlocked = true;
    out.resumen = p->resumen;
  } else {
    out.resumen = get_digest(c, id);
  }
  return out;
}

Resultado<Contenido> contenido_abierto(Estados& estados, sqlite3* c, std::int64_t id, std::string_view mensaje) {
  auto r = contenido_de(estados, c, id);
  if (!r) return r;
  // A meeting without a lock has unlocked false too, so both flags are needed to recognise a
  // closed one.
  if (r.valor().meeting.locked && !r.valor().meeting.unlocked) return error(fallos::humanizar(mensaje));
  return r;
}

std::vector<std::string> hablantes_de(const std::vector<Turn>& turns) {
  std::vector<std::string> out;
  for (const auto& t : turns) {
    if (!t.speaker) continue;
    bool visto = false;
    // A linear search keeps the order of appearance: labels A, B, A give A, B.
    for (const auto& h : out) visto = visto || h == *t.speaker;
    if (!visto) out.push_back(*t.speaker);
  }
  return out;
}

std::string titulo_normalizado(std::string_view titulo) { return texto::colapsar_blancos(titulo); }

Resultado<std::string> rename_meeting(sqlite3* c, std::int64_t id, std::string_view titulo) {
  // The checks run on the collapsed title, which is also what gets stored: "  Hola   mundo "
  // counts as 10 characters, and a title of blanks alone is refused as empty.
  std::string t = titulo_normalizado(titulo);
  if (t.empty()) return error("la grabación necesita un título: escribe algo o déjala como estaba");
  if (texto::longitud(t) > LARGO_MAXIMO_DEL_TITULO)
    return error("El título no puede pasar de " + std::to_string(LARGO_MAXIMO_DEL_TITULO) + " caracteres");
  // unsigned char matters: with a signed char the UTF-8 bytes of "ñ", 0xC3 0xB1, would be negative
  // and count as below 0x20.
  for (unsigned char ch : t)
    if (ch < 0x20 || ch == 0x7f) return error("El título no puede llevar caracteres de control");
  auto r = ejecutar(c,
                    "UPDATE meetings SET title = ?1 WHERE id = ?2 AND id NOT IN (SELECT meeting_id FROM borrados_en_curso)",
                    t, id);
  if (!r) return error("no se pudo renombrar: " + r.error());
  // SQLite counts matched rows even when the title is the same, so zero means the meeting is
  // absent or being deleted.
  if (sqlite3_changes(c) == 0) return error(YA_NO_EXISTE);
  return t;
}

}  // namespace db

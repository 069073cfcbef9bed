/*
 * Turns one meeting held in memory into the full text of an export. render picks a builder by
 * format: markdown, texto_plano and json compose the document from the meeting's title, takes,
 * notices, turns and corrections, while subtitulos writes the cues for both SRT and WebVTT. The
 * digest reaches just markdown and json. Markdown and plain text share the helpers for the header,
 * notices, turn times and take dividers, so both word them alike. The one piece of moving state is
 * the position in Divisores, which those two builders create afresh and push forward as they walk
 * the turns in order.
 */
#include "exportar/render.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/reloj.hpp"
#include "base/texto.hpp"

namespace exportar {

namespace {

constexpr const char* CIERRE = "_Transcrito localmente con Nuvaro. El audio nunca salió del equipo._";

// Clamped below at zero, with NaN as zero.
double no_negativo(double x) { return std::isnan(x) || x < 0 ? 0.0 : x; }

// Seconds for JSON: fixed, three decimals, rounded from the exact binary value.
std::string tres_decimales(double x) {
  // The largest finite double has 309 integer digits, so with sign, point and three decimals it
  // needs 314 characters. 400 is therefore enough for any value, which is why r.ec is not checked.
  // to_chars also ignores the locale, so the decimal mark stays a point as JSON requires.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

// The hour and minute of a date text "YYYY-MM-DD HH:MM".
std::string hora_y_minuto(std::int64_t segundos) {
  // Cuts at the last space; a text without one comes back whole.
  const std::string f = format_date(segundos);
  const auto espacio = f.rfind(' ');
  return espacio == std::string::npos ? f : f.substr(espacio + 1);
}

std::string nota_de_correcciones(std::size_t n) {
  if (n == 1) return "1 corrección; el original va en el JSON";
  return std::to_string(n) + " correcciones; el original va en el JSON";
}

// Owner and due date are both optional. With "Ana" and "viernes" the tail is " _(Ana · viernes)_";
// with one of them there is no dot, and with neither the parentheses go too.
std::string linea_de_pendiente(const llm::ActionItem& a) {
  std::string detalles = a.owner;
  if (!a.due.empty()) {
    if (!detalles.empty()) detalles += " · ";
    detalles += a.due;
  }
  if (detalles.empty()) return "- [ ] " + a.task;
  return "- [ ] " + a.task + " _(" + detalles + ")_";
}

void linea(std::string& out, std::string_view texto) {
  out += texto;
  out += '\n';
}

std::string markdown(const db::Meeting& m, const std::optional<llm::Digest>& d) {
  std::string out;
  linea(out, "# " + m.title);
  linea(out, "");
  linea(out, "_" + cabecera(m.started_at, m.audio_seconds) + "_");
  linea(out, "");
  // Each notice gets its own blank line, because Markdown would join consecutive lines into one
  // paragraph.
  for (const auto& c : constancias_de_aviso(m.avisos)) {
    linea(out, "_" + c + "_");
    linea(out, "");
  }
  if (d && !d->summary.empty()) {
    linea(out, "## Resumen");
    linea(out, "");
    linea(out, d->summary);
    linea(out, "");
  }
  if (d && !d->decisions.empty()) {
    linea(out, "## Decisiones");
    linea(out, "");
    for (const auto& x : d->decisions) linea(out, "- " + x);
    linea(out, "");
  }
  if (d && !d->action_items.empty()) {
    linea(out, "## Pendientes");
    linea(out, "");
    for (const auto& a : d->action_items) linea(out, linea_de_pendiente(a));
    linea(out, "");
  }
  linea(out, "## Transcripción");
  linea(out, "");
  // Keeps a reference to m.takes and a position that never goes back, so one instance serves one
  // pass over the turns, and they must come in order of start.
  Divisores divisores(m.takes);
  for (const auto& t : m.turns) {
    for (const auto& div : divisores.antes_de(t.start)) {
      linea(out, "_" + div + "_");
      linea(out, "");
    }
    const std::string hora = "`" + hora_de_turno(t.start) + "`";
    linea(out, t.speaker ? "**" + *t.speaker + "** " + hora : hora);
    linea(out, t.text);
    linea(out, "");
  }
  if (!m.corrections.empty()) {
    linea(out, "_" + nota_de_correcciones(m.corrections.size()) + "_");
    linea(out, "");
  }
  linea(out, "---");
  linea(out, "");
  linea(out, CIERRE);
  return out;
}

// Takes no digest: the summary, decisions and tasks are not part of the plain text.
std::string texto_plano(const db::Meeting& m) {
  std::string out;
  linea(out, m.title);
  // size() would count UTF-8 bytes and draw the underline too long beneath a title with accents,
  // hence texto::longitud.
  linea(out, std::string(texto::longitud(m.title), '='));
  linea(out, cabecera(m.started_at, m.audio_seconds));
  for (const auto& c : constancias_de_aviso(m.avisos)) linea(out, c);
  linea(out, "");
  Divisores divisores(m.takes);
  for (const auto& t : m.turns) {
    for (const auto& div : divisores.antes_de(t.start)) linea(out, div);
    const std::string hora = "[" + hora_de_turno(t.start) + "] ";
    linea(out, t.speaker ? hora + *t.speaker + ": " + t.text : hora + t.text);
  }
  if (!m.corrections.empty()) {
    linea(out, "");
    linea(out, nota_de_correcciones(m.corrections.size()));
  }
  return out;
}

// A member line of the top-level object.
std::string miembro(std::string_view clave, std::string_view valor) {
  return "  \"" + std::string(clave) + "\": " + std::string(valor);
}

// An array member whose elements stand one per line; `vacio_en_linea` writes
// an empty array as "[]" on the member's line instead of an opening and a
// closing line.
std::string lista(std::string_view clave, const std::vector<std::string>& elementos, bool vacio_en_linea) {
  if (elementos.empty() && vacio_en_linea) return miembro(clave, "[]");
  std::string out = miembro(clave, "[") + "\n";
  for (std::size_t i = 0; i < elementos.size(); ++i) {
    out += "    " + elementos[i];
    if (i + 1 < elementos.size()) out += ',';
    out += '\n';
  }
  out += "  ]";
  return out;
}

// Members are collected first and joined at the end, so their order here is the order in the file
// and the comma logic lives in one place. Every text value must pass through quote, since the
// pieces are concatenated by hand.
std::string json(const db::Meeting& m, const std::optional<llm::Digest>& d) {
  std::vector<std::string> miembros;
  miembros.push_back(miembro("version", quote("4")));
  miembros.push_back(miembro("title", quote(m.title)));
  miembros.push_back(miembro("kind", quote(m.kind)));
  miembros.push_back(miembro("startedAt", std::to_string(m.started_at)));
  miembros.push_back(miembro("audioSeconds", tres_decimales(m.audio_seconds)));

  std::vector<std::string> tomas;
  for (const auto& t : m.takes)
    tomas.push_back("{\"ord\": " + std::to_string(t.ord) + ", \"seconds\": " + tres_decimales(t.seconds) +
                    ", \"source\": " + quote(db::texto_de(t.source)) +
                    ", \"startedAt\": " + std::to_string(t.started_at) + "}");
  miembros.push_back(lista("takes", tomas, false));

  std::vector<std::string> avisos;
  for (const auto& a : m.avisos)
    avisos.push_back("{\"metodo\": " + quote(a.metodo) + ", \"at\": " + std::to_string(a.at) +
                     ", \"desdeToma\": " + std::to_string(a.desde_toma) + "}");
  miembros.push_back(lista("avisos", avisos, true));

  std::vector<std::string> turnos;
  for (const auto& t : m.turns) {
    // The object stays open here because the two original fields are appended only when the turn
    // has them. An absent speaker, by contrast, is written as null.
    std::string o = "{\"start\": " + tres_decimales(t.start) + ", \"end\": " + tres_decimales(t.end) +
                    ", \"speaker\": " + (t.speaker ? quote(*t.speaker) : std::string("null")) +
                    ", \"text\": " + quote(t.text) + ", \"edited\": " + (t.edited ? "true" : "false");
    if (t.original) o += ", \"original\": " + quote(*t.original);
    if (t.original_speaker) o += ", \"originalSpeaker\": " + quote(*t.original_speaker);
    turnos.push_back(o + "}");
  }
  miembros.push_back(lista("turns", turnos, false));

  std::vector<std::string> correcciones;
  for (const auto& c : m.corrections)
    correcciones.push_back("{\"turn\": " + std::to_string(c.turn) + ", \"field\": " +
                           quote(c.field == db::Campo::speaker ? "speaker" : "text") +
                           ", \"before\": " + quote(c.before) + ", \"after\": " + quote(c.after) +
                           ", \"at\": " + std::to_string(c.at) + "}");
  miembros.push_back(lista("corrections", correcciones, true));

  // Without a digest the member is left out altogether, not written as null.
  if (d) {
    std::string decisiones = "[";
    for (std::size_t i = 0; i < d->decisions.size(); ++i) {
      if (i) decisiones += ", ";
      decisiones += quote(d->decisions[i]);
    }
    decisiones += "]";
    std::string pendientes = "[";
    for (std::size_t i = 0; i < d->action_items.size(); ++i) {
      const auto& a = d->action_items[i];
      if (i) pendientes += ", ";
      pendientes += "{\"task\": " + quote(a.task) + ", \"owner\": " + quote(a.owner) + ", \"due\": " + quote(a.due) +
                    "}";
    }
    pendientes += "]";
    miembros.push_back(miembro("digest", "{") + "\n    \"summary\": " + quote(d->summary) +
                       ",\n    \"decisions\": " + decisiones + ",\n    \"actionItems\": " + pendientes + "\n  }");
  }

  std::string out = "{\n";
  for (std::size_t i = 0; i < miembros.size(); ++i) {
    out += miembros[i];
    // JSON allows no comma after the last member.
    if (i + 1 < miembros.size()) out += ',';
    out += '\n';
  }
  out += "}\n";
  return out;
}

std::string subtitulos(const db::Meeting& m, bool vtt) {
  std::string out;
  if (vtt) {
    linea(out, "WEBVTT");
    linea(out, "");
  }
  // Counts the cues written, not the turns: a turn without text is skipped before the increment,
  // so SRT numbers run 1, 2, 3 with no gaps. WebVTT cues go out unnumbered.
  std::int64_t numero = 1;
  const char sep = vtt ? '.' : ',';
  for (const auto& t : m.turns) {
    auto cue = cuerpo_de_subtitulo(t);
    if (!cue) continue;
    if (!vtt) linea(out, std::to_string(numero++));
    linea(out, hora_de_subtitulo(t.start, sep) + " --> " + hora_de_subtitulo(t.end, sep));
    linea(out, *cue);
    linea(out, "");
  }
  return out;
}

}  // namespace

std::string duracion_legible(double segundos) {
  // Rounding comes before the unit is chosen, so 59.5 becomes 60 and reads "1 min", never "60 s".
  // Minutes are then cut, not rounded: 119 s is "1 min" and 3659 s is "1 h".
  const auto s = static_cast<std::int64_t>(std::round(no_negativo(segundos)));
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min";
  const std::int64_t h = s / 3600, r = s % 3600;
  if (r < 60) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(r / 60) + " min";
}

std::string cabecera(std::int64_t started_at, double audio_seconds) {
  return format_date(started_at) + " · " + duracion_legible(audio_seconds);
}

// Any method other than "voz" or "chat" takes the last wording, so a new method needs its own
// branch here.
std::vector<std::string> constancias_de_aviso(const std::vector<db::Aviso>& avisos) {
  std::vector<std::string> out;
  for (const auto& a : avisos) {
    const std::string fecha = format_date(a.at);
    if (a.metodo == "voz")
      out.push_back("Aviso de grabación: en voz alta · " + fecha + " · registrado por quien grabó");
    else if (a.metodo == "chat")
      out.push_back("Aviso de grabación: por el chat de la llamada · " + fecha + " · registrado por quien grabó");
    else
      out.push_back("Grabada con el recordatorio de aviso apagado · " + fecha);
  }
  return out;
}

// A take begins where the seconds of all takes with a lower ord end. With takes of 600, 300 and
// 200 s, the second begins at 600 and the third at 900: a turn at 599.9 gets nothing, one at 600
// gets the second take's divider, and one at 950 gets every divider still pending. Takes from
// other sources are passed without a divider. A take after whose beginning no turn starts yields
// none, as nobody asks.
std::vector<std::string> Divisores::antes_de(double inicio) {
  std::vector<std::string> out;
  while (siguiente_ < tomas_.size()) {
    const db::Take& toma = tomas_[siguiente_];
    double desfase = 0;
    for (const auto& t : tomas_)
      if (t.ord < toma.ord) desfase += t.seconds;
    if (inicio < desfase) break;
    if (toma.source == db::Origen::continuacion || toma.source == db::Origen::archivo)
      out.push_back("— Continuación · " + hora_y_minuto(toma.started_at) + " · " + duracion_legible(toma.seconds) +
                    " —");
    ++siguiente_;
  }
  return out;
}

std::string hora_de_turno(double inicio) {
  // The cast drops the fraction, so 3599.9 still reads "59:59" and 3723 reads "1:02:03".
  const auto s = static_cast<std::int64_t>(no_negativo(inicio));
  char buf[64];
  if (s < 3600)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  return buf;
}

std::string hora_de_subtitulo(double segundos, char separador) {
  // Rounds once to whole milliseconds and splits afterwards, so the carry reaches the seconds:
  // 1.9996 gives 2000 ms and "00:00:02,000", where rounding the fraction alone could give 1000 in
  // a three-digit field.
  const auto ms = static_cast<long long>(std::llround(no_negativo(segundos) * 1000.0));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                separador, ms % 1000);
  return buf;
}

std::string quote(std::string_view texto) {
  std::string out = "\"";
  for (const char ch : texto) {
    // char may be signed; without the cast, the bytes of a multibyte UTF-8 letter could be
    // negative, fall below 0x20 and be escaped as control characters. They must pass through
    // unchanged.
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Blank lines must go because in SRT and WebVTT a blank line ends the cue. "Hola \n\n qué tal"
// said by Ana becomes "Ana: Hola", line break, "qué tal".
std::optional<std::string> cuerpo_de_subtitulo(const db::Turn& turno) {
  std::string lineas;
  std::size_t desde = 0;
  const std::string& t = turno.text;
  // desde equals the size for an empty text or after a final line feed; that last piece is empty
  // and is dropped below. Without a further line feed, fin + 1 passes the size and ends the loop.
  while (desde <= t.size()) {
    std::size_t fin = t.find('\n', desde);
    if (fin == std::string::npos) fin = t.size();
    // A carriage return before the line feed is part of the break, and
    // trimming takes it off anyway.
    const std::string l = texto::recortar_blancos(std::string_view(t).substr(desde, fin - desde));
    if (!l.empty()) {
      if (!lineas.empty()) lineas += '\n';
      lineas += l;
    }
    desde = fin + 1;
  }
  if (lineas.empty()) return std::nullopt;
  if (turno.speaker) return *turno.speaker + ": " + lineas;
  return lineas;
}

std::string render(const db::Meeting& m, const std::optional<llm::Digest>& resumen, Formato formato) {
  switch (formato) {
    case Formato::markdown:
      return markdown(m, resumen);
    case Formato::texto:
      return texto_plano(m);
    case Formato::json:
      return json(m, resumen);
    case Formato::srt:
      return subtitulos(m, false);
    case Formato::vtt:
      return subtitulos(m, true);
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new format lacks a case.
  return {};
}

}  // namespace exportar

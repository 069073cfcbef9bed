// The pieces every export layout shares (durations, clock times, JSON quoting,
// cues, dividers, notices) and the layout rules that the reference meeting
// does not reach, on meetings built in memory.
#include <cmath>
#include <limits>

#include "apoyo_export.hpp"

namespace prueba {
namespace {

using exportar::Formato;

// How every markdown rendering ends. The blank line before the rule belongs to the section above
// it, so expected texts add this straight after their own "\n\n".
constexpr const char* CIERRE = "---\n\n_Transcrito localmente con Nuvaro. El audio nunca salió del equipo._\n";

// Leaves takes, turns, notices and corrections empty and the audio length untouched, which is why
// the expected headers read "22:13 · 0 s" in UTC.
db::Meeting reunion_en_memoria(std::string titulo = "R") {
  db::Meeting m;
  m.title = std::move(titulo);
  m.kind = "meeting";
  m.started_at = 1700000000;
  return m;
}

// The end is one second after the start, so a turn at 2 gives a cue from 2 to 3. A test that needs
// another length overwrites it afterwards.
db::Turn turno(double start, std::string texto, std::optional<std::string> hablante = std::nullopt) {
  db::Turn t;
  t.start = start;
  t.end = start + 1;
  t.text = std::move(texto);
  t.speaker = std::move(hablante);
  return t;
}

// The two times serve different ends: segundos places the later takes on the meeting's time line,
// while started_at is the wall clock time a divider shows.
db::Take toma(std::int64_t ord, double segundos, db::Origen origen, std::int64_t started_at = 1700000000) {
  db::Take t;
  t.ord = ord;
  t.seconds = segundos;
  t.source = origen;
  t.started_at = started_at;
  return t;
}

// Seconds are rounded first and the units cut afterwards: 59.5 becomes 60 and reads "1 min", but
// 119 stays "1 min". Zero minutes after an hour are left out, so 3659 is "1 h", and seconds
// disappear from one minute up.
TEST(PiezasDeExportacion, DuracionLegible) {
  // NaN compares false with everything, so a plain "less than zero" check would let it through; it
  // has to read "0 s" like a negative length.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    double segundos;
    const char* texto;
  } casos[] = {{0, "0 s"},          {59.4, "59 s"},     {59.5, "1 min"},  {119, "1 min"},
               {3599.4, "59 min"},  {3600, "1 h"},      {3659, "1 h"},    {3661, "1 h 1 min"},
               {7325, "2 h 2 min"}, {-5, "0 s"},        {nan, "0 s"},     {0.5, "1 s"}};
  for (const auto& c : casos) EXPECT_EQ(exportar::duracion_legible(c.segundos), c.texto) << c.segundos;
}

TEST(PiezasDeExportacion, HorasDeTurnoYDeSubtitulo) {
  // Turn times are cut to the whole second, never rounded up: 3599.9 is still "59:59". The hour
  // appears only from 3600 on, without a leading zero, and negative starts count as zero.
  struct Turno {
    double inicio;
    const char* texto;
  } turnos[] = {{3599.9, "59:59"},  {3600, "1:00:00"},   {-2, "00:00"},
                {309.7, "05:09"},   {3723, "1:02:03"},   {36000, "10:00:00"}};
  for (const auto& c : turnos) EXPECT_EQ(exportar::hora_de_turno(c.inicio), c.texto) << c.inicio;

  // Cue times round to the millisecond before they are split into fields: 59.9996 becomes 60000 ms
  // and carries into the minute, where rounding only the fraction would leave 1000 ms. Hours grow
  // past two digits, as 360000 s shows.
  struct Subtitulo {
    double segundos;
    const char* srt;
    const char* vtt;
  } subtitulos[] = {{61.25, "00:01:01,250", "00:01:01.250"},
                    {3723.045, "01:02:03,045", "01:02:03.045"},
                    {-1, "00:00:00,000", "00:00:00.000"},
                    {59.9996, "00:01:00,000", "00:01:00.000"},
                    {360000, "100:00:00,000", "100:00:00.000"}};
  for (const auto& c : subtitulos) {
    EXPECT_EQ(exportar::hora_de_subtitulo(c.segundos, ','), c.srt) << c.segundos;
    EXPECT_EQ(exportar::hora_de_subtitulo(c.segundos, '.'), c.vtt) << c.segundos;
  }
}

TEST(PiezasDeExportacion, CadenasJson) {
  struct Caso {
    std::string texto;
    std::string literal;
  } casos[] = {
      {"a\tb", "\"a\\tb\""},
      {std::string("x\x01y", 3), "\"x\\u0001y\""},
      {"\x1f", "\"\\u001f\""},
      {"canción 3/4", "\"canción 3/4\""},
      {"\x7f", "\"\x7f\""},
      {"\"cita\" \\ fin", "\"\\\"cita\\\" \\\\ fin\""},
      {"l1\r\nl2", "\"l1\\r\\nl2\""},
      {"", "\"\""},
      {"<b>&amp;</b>", "\"<b>&amp;</b>\""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(exportar::quote(c.texto), c.literal);
    // Parses the table's literal, which the line above has just matched to the output, so a wrong
    // expectation in the table cannot pass unnoticed.
    EXPECT_EQ(json::parse(c.literal).get<std::string>(), c.texto);
  }
}

TEST(PiezasDeExportacion, TextoDeUnaCue) {
  // Each line is trimmed and blank ones dropped, with "\r\n" ending a line too; the speaker goes
  // before the first line only. Text that trims to nothing gives no cue, even with a speaker,
  // instead of a bare "Ana: ". The no-break space is trimmed as well, though it is two bytes in
  // UTF-8.
  struct Caso {
    std::string texto;
    std::optional<std::string> hablante;
    std::optional<std::string> cue;
  } casos[] = {
      {"hola", std::nullopt, "hola"},
      {"hola", "Ana", "Ana: hola"},
      {"  uno  \n\n\t dos\t", std::nullopt, "uno\ndos"},
      {"uno\r\ndos\r\n", "Ana", "Ana: uno\ndos"},
      {" \n\t\n  ", "Ana", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"\u00a0a\u00a0", std::nullopt, "a"},
  };
  for (const auto& c : casos) {
    db::Turn t = turno(0, c.texto, c.hablante);
    EXPECT_EQ(exportar::cuerpo_de_subtitulo(t), c.cue) << c.texto;
  }
}

TEST(PiezasDeExportacion, ConstanciasDeAviso) {
  // The expected clock times are UTC, so this has to exist before anything is formatted. The tests
  // that render only subtitles or JSON do without it, since those carry no clock time.
  EnUtc utc;
  const std::vector<db::Aviso> avisos = {
      {"chat", 1700000000, 1}, {"voz", 1700003600, 2}, {"recordatorio_apagado", 1700007200, 3}};
  // The notices are an hour apart, so the third falls past midnight, on the 15th. It is also the
  // one without "registrado por quien grabó".
  EXPECT_EQ(exportar::constancias_de_aviso(avisos),
            (std::vector<std::string>{
                "Aviso de grabación: por el chat de la llamada · 2023-11-14 22:13 · registrado por quien grabó",
                "Aviso de grabación: en voz alta · 2023-11-14 23:13 · registrado por quien grabó",
                "Grabada con el recordatorio de aviso apagado · 2023-11-15 00:13"}));
  EXPECT_EQ(exportar::cabecera(1700000000, 3661), "2023-11-14 22:13 · 1 h 1 min");
}

TEST(PiezasDeExportacion, DivisoresDeContinuacion) {
  EnUtc utc;
  // Take 2 starts at 10:42 and lasts 125 s; takes are listed by ord.
  const std::vector<db::Take> tomas = {toma(1, 100, db::Origen::grabacion),
                                       toma(2, 125, db::Origen::continuacion, 1700044920),
                                       toma(3, 50, db::Origen::pausa), toma(4, 3600, db::Origen::archivo, 1700050000),
                                       toma(5, 10, db::Origen::continuacion)};
  // Keeps its place between calls, so the starts must be asked for in ascending order. Adding up
  // the lengths, the five takes begin at 0, 100, 225, 275 and 3875 s.
  exportar::Divisores d(tomas);
  using V = std::vector<std::string>;
  EXPECT_EQ(d.antes_de(0), V{});
  EXPECT_EQ(d.antes_de(99.9), V{});
  // A turn starting exactly where the take begins already gets the divider. It is given once: the
  // call for 150, inside the same take, returns nothing.
  EXPECT_EQ(d.antes_de(100), V{"— Continuación · 10:42 · 2 min —"});
  EXPECT_EQ(d.antes_de(150), V{});
  // Past the pause and the imported file at once: only the file divides.
  EXPECT_EQ(d.antes_de(300), V{"— Continuación · 12:06 · 1 h —"});
  // Take 5 begins at 3875 s; a transcript that ends before it never shows it.
  EXPECT_EQ(d.antes_de(3800), V{});
}

TEST(PiezasDeExportacion, ElPrimerTurnoNuncaLlevaDivisor) {
  EnUtc utc;
  db::Meeting m = reunion_en_memoria();
  // Both takes begin at 0 because the first has no length. The first gives no divider although it
  // is marked as a continuation; the second gives its own, ahead of the only turn.
  m.takes = {toma(1, 0, db::Origen::continuacion), toma(2, 0, db::Origen::archivo, 1700044920)};
  m.turns = {turno(0, "a")};
  const std::string txt = exportar::render(m, std::nullopt, Formato::texto);
  EXPECT_EQ(txt, "R\n=\n2023-11-14 22:13 · 0 s\n\n— Continuación · 10:42 · 0 s —\n[00:00] a\n");
}

TEST(PiezasDeExportacion, PendientesConDuenoYFecha) {
  EnUtc utc;
  db::Meeting m = reunion_en_memoria();
  llm::Digest d;
  // Owner and date share one pair of parentheses, joined by " · " only when both are there; with
  // neither, the parentheses go too. The empty summary and decisions leave no heading behind.
  d.action_items = {{"solo dueño", "Ana", ""}, {"solo fecha", "", "lunes"}, {"ambos", "Ana", "lunes"}, {"nada", "", ""}};
  const std::string md = exportar::render(m, d, Formato::markdown);
  EXPECT_EQ(md,
            "# R\n\n_2023-11-14 22:13 · 0 s_\n\n## Pendientes\n\n"
            "- [ ] solo dueño _(Ana)_\n- [ ] solo fecha _(lunes)_\n- [ ] ambos _(Ana · lunes)_\n- [ ] nada\n\n"
            "## Transcripción\n\n" +
                std::string(CIERRE));
}

// Markdown cannot tell an empty digest from none, but JSON must: the key is there with empty
// values in the first case and absent in the second.
TEST(PiezasDeExportacion, ResumenVacio) {
  EnUtc utc;
  db::Meeting m = reunion_en_memoria();
  const llm::Digest vacio;
  EXPECT_EQ(exportar::render(m, vacio, Formato::markdown), exportar::render(m, std::nullopt, Formato::markdown));
  const std::string j = exportar::render(m, vacio, Formato::json);
  // Searched from "corrections" to the final brace, which also fixes the digest as the last key
  // and the comma that "corrections" gains before it.
  EXPECT_NE(j.find("  \"corrections\": [],\n"
                   "  \"digest\": {\n"
                   "    \"summary\": \"\",\n"
                   "    \"decisions\": [],\n"
                   "    \"actionItems\": []\n"
                   "  }\n"
                   "}\n"),
            std::string::npos)
      << j;
  EXPECT_EQ(exportar::render(m, std::nullopt, Formato::json).find("digest"), std::string::npos);
}

TEST(PiezasDeExportacion, NotaDeCorrecciones) {
  EnUtc utc;
  // A null nota means no note is expected at all: zero corrections must not print "0
  // correcciones".
  struct Caso {
    std::size_t n;
    const char* nota;
  } casos[] = {{0, nullptr}, {1, "1 corrección; el original va en el JSON"}, {3, "3 correcciones; el original va en el JSON"}};
  for (const auto& c : casos) {
    db::Meeting m = reunion_en_memoria();
    m.turns = {turno(5, "t")};
    // The same correction n times over: the note counts records, not the distinct turns they
    // touch.
    m.corrections.assign(c.n, db::Correccion{0, db::Campo::text, "a", "b", 1});
    const std::string md = exportar::render(m, std::nullopt, Formato::markdown);
    const std::string txt = exportar::render(m, std::nullopt, Formato::texto);
    // Stops before the closing lines because the note goes between the transcript and them in
    // markdown; in plain text it comes last, after a blank line.
    const std::string md_sin = "# R\n\n_2023-11-14 22:13 · 0 s_\n\n## Transcripción\n\n`00:05`\nt\n\n";
    const std::string txt_sin = "R\n=\n2023-11-14 22:13 · 0 s\n\n[00:05] t\n";
    if (!c.nota) {
      EXPECT_EQ(md, md_sin + CIERRE);
      EXPECT_EQ(txt, txt_sin);
    } else {
      EXPECT_EQ(md, md_sin + "_" + c.nota + "_\n\n" + CIERRE) << c.n;
      EXPECT_EQ(txt, txt_sin + "\n" + c.nota + "\n") << c.n;
    }
  }
}

TEST(PiezasDeExportacion, SubrayadoPorCaracteres) {
  EnUtc utc;
  // Characters are counted, not bytes or UTF-16 units: "Ñandú" has 7 bytes and gets 5 signs, and
  // the emoji counts as one. An empty title keeps its two empty lines.
  struct Caso {
    const char* titulo;
    std::size_t iguales;
  } casos[] = {{"Ñandú", 5}, {"", 0}, {"a b", 3}, {"año 🎙", 5}};
  for (const auto& c : casos) {
    const std::string txt = exportar::render(reunion_en_memoria(c.titulo), std::nullopt, Formato::texto);
    EXPECT_EQ(txt, std::string(c.titulo) + "\n" + std::string(c.iguales, '=') + "\n2023-11-14 22:13 · 0 s\n\n")
        << c.titulo;
  }
}

TEST(PiezasDeExportacion, SubtitulosSaltanTurnosEnBlanco) {
  db::Meeting m = reunion_en_memoria();
  // Turns one and three are blank and use up no cue number, so "fin" is cue 2 and not 4. Its
  // start, 3700 s, is 01:01:40.
  m.turns = {turno(0, "  \n "), turno(2, "uno\ndos", "Ana"), turno(3661.5, "\n"), turno(3700, "fin")};
  EXPECT_EQ(exportar::render(m, std::nullopt, Formato::srt),
            "1\n00:00:02,000 --> 00:00:03,000\nAna: uno\ndos\n\n"
            "2\n01:01:40,000 --> 01:01:41,000\nfin\n\n");
  EXPECT_EQ(exportar::render(m, std::nullopt, Formato::vtt),
            "WEBVTT\n\n00:00:02.000 --> 00:00:03.000\nAna: uno\ndos\n\n"
            "01:01:40.000 --> 01:01:41.000\nfin\n\n");
  // A meeting with nothing but blank turns renders like one without turns.
  m.turns = {turno(0, " "), turno(1, "\r\n")};
  EXPECT_EQ(exportar::render(m, std::nullopt, Formato::srt), "");
  EXPECT_EQ(exportar::render(m, std::nullopt, Formato::vtt), "WEBVTT\n\n");
}

TEST(PiezasDeExportacion, NadaSeEscapaFueraDelJson) {
  EnUtc utc;
  // The title holds a real tab: markdown writes it as it is, and the JSON checked below must turn
  // it into \t.
  db::Meeting m = reunion_en_memoria("*a*\t<b>");
  m.turns = {turno(1, "_x_ `y` \"z\" \\", "**Eva**")};
  // The speaker's own asterisks meet the ones the layout adds for bold, hence four on each side.
  EXPECT_EQ(exportar::render(m, std::nullopt, Formato::markdown),
            "# *a*\t<b>\n\n_2023-11-14 22:13 · 0 s_\n\n## Transcripción\n\n****Eva**** `00:01`\n_x_ `y` \"z\" \\\n\n" +
                std::string(CIERRE));
  const std::string j = exportar::render(m, std::nullopt, Formato::json);
  EXPECT_NE(j.find("  \"title\": \"*a*\\t<b>\",\n"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"start\": 1.000, \"end\": 2.000, \"speaker\": \"**Eva**\", \"text\": \"_x_ `y` \\\"z\\\" \\\\\", "
                   "\"edited\": false}"),
            std::string::npos)
      << j;
}

TEST(PiezasDeExportacion, SegundosEnJsonConTresDecimales) {
  db::Meeting m = reunion_en_memoria();
  m.audio_seconds = 12.5;
  // 1e-9 must come out as 0.000, never in exponent form.
  m.takes = {toma(1, 0.0005, db::Origen::grabacion), toma(2, 1e-9, db::Origen::pausa)};
  m.turns = {turno(2.0004999, "a")};
  // Replaces the end that turno set. Its seven digits before the point would turn into an exponent
  // under a stream's default precision of six.
  m.turns[0].end = 1234567.8915;
  const std::string j = exportar::render(m, std::nullopt, Formato::json);
  // The comma is part of the search, so that a fourth decimal would not match.
  EXPECT_NE(j.find("\"audioSeconds\": 12.500,"), std::string::npos) << j;
  // Rounded from the stored binary value: 0.0005 lies a little above the half
  // and 1234567.8915 a little below it.
  EXPECT_NE(j.find("{\"ord\": 1, \"seconds\": 0.001,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"ord\": 2, \"seconds\": 0.000,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"start\": 2.000, \"end\": 1234567.891,"), std::string::npos) << j;
}

}  // namespace
}  // namespace prueba

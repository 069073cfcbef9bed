// Every export format of one stored meeting, byte for byte, and the preview
// command that serves them to the export sheet.
#include <cmath>

#include "apoyo_export.hpp"
#include "base/fallos.hpp"

namespace prueba {
namespace {

using exportar::Formato;

// Reads the meeting back from the library before rendering, so a loss in storing or reading it
// shows up here as well as a change in a layout.
TEST_F(Exportacion, CadaFormatoDeLaReunionDeReferencia) {
  const auto id = reunion_de_referencia();
  const db::Contenido c = contenido(id);
  // Without the digest every layout would lose its summary part, and five long text differences
  // would hide the one cause.
  ASSERT_TRUE(c.resumen.has_value());
  struct Caso {
    Formato formato;
    const char* archivo;
  } casos[] = {{Formato::markdown, "reunion.md"},
               {Formato::texto, "reunion.txt"},
               {Formato::json, "reunion.json"},
               {Formato::srt, "reunion.srt"},
               {Formato::vtt, "reunion.vtt"}};
  for (const auto& caso : casos) {
    EXPECT_EQ(exportar::render(c.meeting, c.resumen, caso.formato), golden(caso.archivo)) << caso.archivo;
  }
}

// Parses the rendering instead of comparing bytes: the quotes in the reference title and the
// backslash in its corrected turn must come back exactly as stored.
TEST_F(Exportacion, ElJsonSeLeeComoJsonYConservaLosTextos) {
  const auto id = reunion_de_referencia();
  const db::Contenido c = contenido(id);
  const json doc = json::parse(exportar::render(c.meeting, c.resumen, Formato::json));
  EXPECT_EQ(doc["title"], c.meeting.title);
  // Has to stop the test on a mismatch, because indexing a const json array past its end in the
  // loop below is undefined behaviour.
  ASSERT_EQ(doc["turns"].size(), c.meeting.turns.size());
  for (std::size_t i = 0; i < c.meeting.turns.size(); ++i) EXPECT_EQ(doc["turns"][i]["text"], c.meeting.turns[i].text);
  EXPECT_EQ(doc["digest"]["summary"], c.resumen->summary);
}

TEST_F(Exportacion, ReunionVaciaEnCadaFormato) {
  // 1700000000 is 2023-11-14 22:13:20 UTC; the layouts show it to the minute and drop the 20
  // seconds.
  const auto id = reunion("Vacía", 1700000000);
  const db::Contenido c = contenido(id);
  // A meeting never summarised reads back as no digest at all, not as an empty one. The JSON below
  // depends on it: an empty digest would add a "digest" key.
  EXPECT_FALSE(c.resumen.has_value());
  EXPECT_EQ(exportar::render(c.meeting, c.resumen, Formato::markdown),
            "# Vacía\n\n_2023-11-14 22:13 · 0 s_\n\n## Transcripción\n\n---\n\n"
            "_Transcrito localmente con Nuvaro. El audio nunca salió del equipo._\n");
  // Five signs for "Vacía": the underline counts characters, and counting bytes would give six
  // because "í" takes two in UTF-8.
  EXPECT_EQ(exportar::render(c.meeting, c.resumen, Formato::texto), "Vacía\n=====\n2023-11-14 22:13 · 0 s\n\n");
  // Whitespace is part of what is checked: empty takes and turns keep their brackets on separate
  // lines, while empty avisos and corrections close on the same one.
  EXPECT_EQ(exportar::render(c.meeting, c.resumen, Formato::json),
            "{\n"
            "  \"version\": \"4\",\n"
            "  \"title\": \"Vacía\",\n"
            "  \"kind\": \"meeting\",\n"
            "  \"startedAt\": 1700000000,\n"
            "  \"audioSeconds\": 0.000,\n"
            "  \"takes\": [\n"
            "  ],\n"
            "  \"avisos\": [],\n"
            "  \"turns\": [\n"
            "  ],\n"
            "  \"corrections\": []\n"
            "}\n");
  // SRT has no header, so no turns means an empty file; WebVTT still needs its signature line.
  EXPECT_EQ(exportar::render(c.meeting, c.resumen, Formato::srt), "");
  EXPECT_EQ(exportar::render(c.meeting, c.resumen, Formato::vtt), "WEBVTT\n\n");
}

// Compares with the same goldens as the direct rendering, so the preview cannot drift from it. The
// mixed-case names show that letter case is ignored on the way in.
TEST_F(Exportacion, VistaPreviaPorElDespachador) {
  const auto id = reunion_de_referencia();
  struct Caso {
    const char* nombre;
    const char* archivo;
  } casos[] = {{"md", "reunion.md"},     {"MD", "reunion.md"},     {"Markdown", "reunion.md"},
               {"txt", "reunion.txt"},   {"TEXT", "reunion.txt"},  {"json", "reunion.json"},
               {"srt", "reunion.srt"},   {"Vtt", "reunion.vtt"}};
  for (const auto& caso : casos) {
    auto r = llamar("preview_export", {{"id", id}, {"format", caso.nombre}});
    ASSERT_TRUE(r.ok) << caso.nombre << ": " << r.error;
    ASSERT_TRUE(r.valor.is_string()) << caso.nombre;
    EXPECT_EQ(r.valor.get<std::string>(), golden(caso.archivo)) << caso.nombre;
  }
}

TEST_F(Exportacion, VistaPreviaRechazaLoQueNoPuedeMostrar) {
  const auto id = reunion("Con candado");
  {
    auto g = base().conn();
    // Only the flag is set. The inner block ends the life of g before any command is dispatched,
    // so none runs while the test holds the connection.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET locked = 1 WHERE id = ?1", id).ok());
  }
  // Names are not trimmed, and the error repeats them as received: " md" gives two spaces after
  // the colon, and an empty name leaves the message ending in its space.
  struct Caso {
    json args;
    std::string error;
  } casos[] = {
      {{{"id", id}, {"format", " md"}}, "formato desconocido:  md"},
      {{{"id", id}, {"format", "txt "}}, "formato desconocido: txt "},
      {{{"id", id}, {"format", "pdf"}}, "formato desconocido: pdf"},
      {{{"id", id}, {"format", ""}}, "formato desconocido: "},
      // The format is checked before the meeting is looked at.
      {{{"id", 999}, {"format", "PDF"}}, "formato desconocido: PDF"},
      {{{"id", id}, {"format", "md"}}, "Desbloquea para ver"},
  };
  for (const auto& caso : casos) {
    auto r = llamar("preview_export", caso.args);
    EXPECT_FALSE(r.ok) << caso.args.dump();
    EXPECT_EQ(r.error, caso.error) << caso.args.dump();
  }
  // A valid format gets past the first check, so this unknown id reaches the lookup and fails
  // there with another error.
  auto falta = llamar("preview_export", {{"id", 999}, {"format", "md"}});
  EXPECT_FALSE(falta.ok);
  EXPECT_NE(falta.error.find("no existe esa reunión"), std::string::npos) << falta.error;
  // Missing or mistyped arguments stop at the dispatcher.
  EXPECT_FALSE(llamar("preview_export", {{"id", id}}).ok);
  EXPECT_FALSE(llamar("preview_export", {{"id", "1"}, {"format", "md"}}).ok);
}

// A locked meeting whose lock is open this run: its content comes from the
// bundle, never from the (emptied) tables.
class CandadoAbierto : public candado::Candados {
 public:
  candado::Paquete paquete;
  // An unlocked meeting gets a successful result holding no bundle, which is not an error. A
  // locked one gets a copy of paquete, whatever its id.
  Resultado<std::optional<candado::Paquete>> paquete_si_esta_abierta(sqlite3*, std::int64_t, bool bloqueada) override {
    if (!bloqueada) return std::optional<candado::Paquete>();
    return std::optional<candado::Paquete>(paquete);
  }
};

// The meeting row is locked and has no turns of its own, so "Eva: Secreto" in the cue can only
// have come from the bundle.
TEST_F(Exportacion, VistaPreviaDeUnaReunionConCandadoAbierto) {
  auto candados = std::make_shared<CandadoAbierto>();
  candados->paquete.turnos.push_back({0, 61.25, 62.5, "Secreto", std::nullopt, "Eva", std::nullopt, 0, std::nullopt});
  // Cast to the interface so that it is registered as candado::Candados; the derived class is
  // local to this file and no other code could ask for it.
  estados.registrar(std::static_pointer_cast<candado::Candados>(candados));
  const auto id = reunion("Privada");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET locked = 1 WHERE id = ?1", id).ok());
  }
  auto r = llamar("preview_export", {{"id", id}, {"format", "srt"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, "1\n00:01:01,250 --> 00:01:02,500\nEva: Secreto\n\n");
}

// Nothing to show is still a successful answer, unlike the refusals above.
TEST_F(Exportacion, VistaPreviaDeUnaReunionSinTurnos) {
  const auto id = reunion("Sin turnos");
  auto r = llamar("preview_export", {{"id", id}, {"format", "vtt"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, "WEBVTT\n\n");
}

// The extension follows from the format and not from the name typed: "MarkDown" parses to markdown
// and gives "md".
TEST(FormatoDeExport, NombresYExtensiones) {
  struct Caso {
    const char* nombre;
    Formato formato;
    const char* extension;
  } casos[] = {{"md", Formato::markdown, "md"}, {"markdown", Formato::markdown, "md"},
               {"MarkDown", Formato::markdown, "md"}, {"txt", Formato::texto, "txt"},
               {"Text", Formato::texto, "txt"},      {"JSON", Formato::json, "json"},
               {"srt", Formato::srt, "srt"},         {"VTT", Formato::vtt, "vtt"}};
  for (const auto& c : casos) {
    auto f = exportar::formato_de_export(c.nombre);
    ASSERT_TRUE(f.ok()) << c.nombre;
    EXPECT_EQ(f.valor(), c.formato) << c.nombre;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(exportar::extension_de(f.valor()), c.extension) << c.nombre;
  }
  // Near misses must fail whole: inner or trailing whitespace, a trailing dot, and "texto", which
  // is the enumerator's name but not an accepted one.
  for (const char* nombre : {"m d", "md\n", "txt\t", "texto", "webvtt", "vtt."}) {
    auto f = exportar::formato_de_export(nombre);
    ASSERT_FALSE(f.ok()) << nombre;
    EXPECT_EQ(f.error().mensaje(), std::string("formato desconocido: ") + nombre);
  }
}

}  // namespace
}  // namespace prueba

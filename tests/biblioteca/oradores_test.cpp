// Speakers and whole-word replacement over every turn of a meeting.
#include "biblioteca/oradores.hpp"

#include "apoyo_reuniones.hpp"

namespace prueba {
namespace {

// Covers edits that reach over a whole meeting: replacing a word in its turns, and listing,
// renaming and merging speakers. The first test calls the replacement function directly and the
// last one the function that collects speaker names; the rest go through the commands. An edit
// keeps the transcribed value and stores the new one in a corrected column, plus a row in
// corrections, and a value equal to the transcribed one clears the column. For locked meetings the
// same edits act on the open package and are refused when it is closed.
TEST(ReemplazarPalabra, PalabrasEnterasSinDistinguirMayusculas) {
  // Letters with accents and digits count as part of a word, so ana is not found in anaé or ana2,
  // nor 2024 in 12024. Case is ignored, also for accented letters, but accents are not: jose is
  // not José. Inner spaces must match exactly. Inserted text is not searched again, so gato can
  // become gato montés without growing forever.
  struct Caso {
    std::string texto, desde, hacia, esperado;
  } casos[] = {
      {"ana dijo que Ana y ANA vienen", "ana", "Ana María", "Ana María dijo que Ana María y Ana María vienen"},
      {"Ana habló con Anabel y con Mariana", "Ana", "Eva", "Eva habló con Anabel y con Mariana"},
      {"vino ana. ¿Y ana?", "ana", "Eva", "vino Eva. ¿Y Eva?"},
      {"termina con ana", "ana", "Eva", "termina con Eva"},
      {"ana2 y anaé no", "ana", "Eva", "ana2 y anaé no"},
      {"José Pérez y JOSÉ PÉREZ y jose perez", "josé pérez", "Pepe", "Pepe y Pepe y jose perez"},
      {"ÁRBOL y árbol y ÁrBoL", "árbol", "pino", "pino y pino y pino"},
      {"el  gato y el gato", "el gato", "la gata", "el  gato y la gata"},
      {"gato gato", "gato", "gato montés", "gato montés gato montés"},
      {"nada que ver", "perro", "can", "nada que ver"},
      {"año 2024 y 12024", "2024", "dos mil", "año dos mil y 12024"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(db::reemplazar_palabra(c.texto, c.desde, c.hacia), c.esperado) << c.texto << " / " << c.desde;
}

TEST_F(Biblioteca, ReemplazarEnLaReunion) {
  const auto id = reunion();
  turnos(id, {{"hablamos con pérez", "A"}, {"PÉREZ no vino", "B"}, {"Perezoso el lunes", "A"}, {"nada", "B"}});
  // Both texts are trimmed and runs of spaces inside the new one shrink to one, so López  Díaz is
  // stored with a single space. Perezoso has no accent and is a longer word, so that turn stays
  // untouched.
  EXPECT_EQ(ok("replace_in_meeting", {{"id", id}, {"from", "  Pérez "}, {"to", "López  Díaz"}}), 2);
  EXPECT_EQ(texto("SELECT corrected FROM turns WHERE ord = 0"), "hablamos con López Díaz");
  EXPECT_EQ(texto("SELECT corrected FROM turns WHERE ord = 1"), "López Díaz no vino");
  EXPECT_EQ(texto("SELECT corrected FROM turns WHERE ord = 2"), std::nullopt);
  EXPECT_EQ(entero("SELECT count(*) FROM corrections WHERE field = 'text'"), 2);
  EXPECT_EQ(texto("SELECT before FROM corrections ORDER BY id LIMIT 1"), "hablamos con pérez");

  // Nothing found: 0 and nothing written.
  EXPECT_EQ(ok("replace_in_meeting", {{"id", id}, {"from", "zanahoria"}, {"to", "x"}}), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM corrections"), 2);

  // Back to what the transcript had: corrected is cleared where it matches.
  EXPECT_EQ(ok("replace_in_meeting", {{"id", id}, {"from", "lópez díaz"}, {"to", "pérez"}}), 2);
  EXPECT_EQ(texto("SELECT corrected FROM turns WHERE ord = 0"), std::nullopt);
  EXPECT_EQ(texto("SELECT corrected FROM turns WHERE ord = 1"), "pérez no vino");

  // Either text being blank once trimmed is refused, and a line break counts as blank.
  for (const auto& args :
       {json{{"id", id}, {"from", "  "}, {"to", "x"}}, json{{"id", id}, {"from", "x"}, {"to", "\n"}}})
    EXPECT_EQ(falla("replace_in_meeting", args), "hace falta la palabra que cambia y por cuál");
}

TEST_F(Biblioteca, HablantesRenombrarYFusionar) {
  const auto id = reunion();
  turnos(id, {{"a", "SPEAKER_1"}, {"b", "SPEAKER_2"}, {"c", "SPEAKER_1"}, {"d", "SPEAKER_1"}, {"e", std::nullopt}});
  // The turn without a speaker is left out, so the counts add up to 4 and not 5.
  EXPECT_EQ(ok("list_speakers", {{"id", id}}), json::parse(R"([["SPEAKER_1",3],["SPEAKER_2",1]])"));
  // The new name is trimmed before it is stored, and one correction is logged for each of the
  // three turns.
  EXPECT_EQ(ok("rename_speaker", {{"id", id}, {"from", "SPEAKER_1"}, {"to", "  Ana  "}}), 3);
  EXPECT_EQ(
      entero("SELECT count(*) FROM corrections WHERE field = 'speaker' AND before = 'SPEAKER_1' AND after = 'Ana'"), 3);
  EXPECT_EQ(ok("list_speakers", {{"id", id}}), json::parse(R"([["Ana",3],["SPEAKER_2",1]])"));
  // Case-sensitive and untrimmed "from": nothing shows it.
  EXPECT_EQ(ok("rename_speaker", {{"id", id}, {"from", "ana"}, {"to", "Eva"}}), 0);
  // Merge: SPEAKER_2 becomes Ana too.
  EXPECT_EQ(ok("rename_speaker", {{"id", id}, {"from", "SPEAKER_2"}, {"to", "Ana"}}), 1);
  EXPECT_EQ(ok("list_speakers", {{"id", id}}), json::parse(R"([["Ana",4]])"));
  // Back to the transcribed label clears the corrected speaker of those turns.
  EXPECT_EQ(ok("rename_speaker", {{"id", id}, {"from", "Ana"}, {"to", "SPEAKER_1"}}), 4);
  // All four turns now show SPEAKER_1, but one was transcribed as SPEAKER_2 and lost that label in
  // the merge. It keeps its corrected value, while the other three match their original and are
  // cleared.
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE speaker_corrected IS NOT NULL"), 1);
  const json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["turns"][0]["original_speaker"], nullptr);
  EXPECT_EQ(m["turns"][1]["speaker"], "SPEAKER_1");
  EXPECT_EQ(m["turns"][1]["original_speaker"], "SPEAKER_2");

  // Counted beforehand to show that the rejected name, blank after trimming, logs nothing.
  const auto antes = entero("SELECT count(*) FROM corrections");
  EXPECT_EQ(falla("rename_speaker", {{"id", id}, {"from", "SPEAKER_1"}, {"to", " \t "}}),
            "el nombre no puede quedar vacío");
  EXPECT_EQ(entero("SELECT count(*) FROM corrections"), antes);
}

TEST_F(Biblioteca, HablantesDeReunionesConCandado) {
  const auto abierta = reunion();
  turnos(abierta, {{"a", "B"}, {"b", "A"}, {"c", "A"}, {"d", "B"}, {"e", "C"}});
  const auto cerrada = reunion();
  turnos(cerrada, {{"a", "X"}});
  bloquear(abierta, true);
  bloquear(cerrada, false);
  // Equal counts keep the order of first appearance.
  EXPECT_EQ(ok("list_speakers", {{"id", abierta}}), json::parse(R"([["B",2],["A",2],["C",1]])"));
  // Reading the speakers of a closed meeting gives an empty list, not an error; the edits further
  // down do fail.
  EXPECT_EQ(ok("list_speakers", {{"id", cerrada}}), json::array());

  EXPECT_EQ(ok("rename_speaker", {{"id", abierta}, {"from", "A"}, {"to", "Ana"}}), 2);
  EXPECT_EQ(ok("list_speakers", {{"id", abierta}}), json::parse(R"([["B",2],["Ana",2],["C",1]])"));
  // Just the first turn has the text a. The speaker labels are not searched, and the meeting stays
  // locked while its package is edited.
  EXPECT_EQ(ok("replace_in_meeting", {{"id", abierta}, {"from", "a"}, {"to", "uno"}}), 1);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(abierta)), 1);
  EXPECT_EQ(candados->paquetes[abierta].turnos[0].corrected, "uno");

  const std::string cerrada_txt = "Ábrela para editar: tiene candado y está cerrada";
  EXPECT_EQ(falla("rename_speaker", {{"id", cerrada}, {"from", "X"}, {"to", "Y"}}), cerrada_txt);
  EXPECT_EQ(falla("replace_in_meeting", {{"id", cerrada}, {"from", "a"}, {"to", "b"}}), cerrada_txt);
  EXPECT_EQ(falla("rename_speaker", {{"id", 9090}, {"from", "X"}, {"to", "Y"}}),
            "Esa grabación ya no existe: puede que se haya borrado desde otra ventana.");
}

// The retranscription row stays for all four cases, so in the last two both obstacles hold at once
// and the read-only message must win.
TEST_F(Biblioteca, EdicionesEnBloqueSeNieganAlRetranscribirOEnSoloLectura) {
  const auto id = reunion();
  turnos(id, {{"hola", "A"}});
  struct Caso {
    std::string cmd;
    bool solo_lectura;
    std::string error;
  } casos[] = {
      {"rename_speaker", false,
       "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla"},
      {"replace_in_meeting", false,
       "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla"},
      {"rename_speaker", true, "Solo lectura: quítalo en Ajustes para corregir"},
      {"replace_in_meeting", true, "Solo lectura: quítalo en Ajustes para corregir"},
  };
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 1)", id).ok());
  }
  for (const auto& c : casos) {
    {
      auto g = base().conn();
      ASSERT_TRUE(db::set_setting(g, "soloLectura", c.solo_lectura ? "true" : "false").ok());
    }
    const json args = c.cmd == "rename_speaker" ? json{{"id", id}, {"from", "A"}, {"to", "B"}}
                                                : json{{"id", id}, {"from", "hola"}, {"to", "adiós"}};
    EXPECT_EQ(falla(c.cmd, args), c.error) << c.cmd;
  }
  // Checked after the loop, so one look covers the four refusals: nothing logged and no turn
  // altered.
  EXPECT_EQ(entero("SELECT count(*) FROM corrections"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE corrected IS NOT NULL OR speaker_corrected IS NOT NULL"), 0);
}

}  // namespace
}  // namespace prueba

namespace prueba {
namespace {

// Names come out once each, in order of first appearance. B and b would be different people, as A
// and a are here, and turns without a speaker are skipped.
TEST(HablantesDe, EnOrdenDeAparicion) {
  auto turno = [](std::optional<std::string> h) {
    db::Turn t;
    t.speaker = std::move(h);
    return t;
  };
  EXPECT_EQ(db::hablantes_de({turno("B"), turno(std::nullopt), turno("A"), turno("B"), turno("a")}),
            (std::vector<std::string>{"B", "A", "a"}));
  EXPECT_TRUE(db::hablantes_de({}).empty());
}

}  // namespace
}  // namespace prueba

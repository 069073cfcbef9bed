/*
 * Exercises replacing a meeting's transcript with a newly recognised one. A request row in
 * retranscriptions and the new turns in staged_turns wait beside the current transcript until
 * rt::sustituir swaps them in within a transaction. The fixture writes those rows directly with
 * SQL, in the order old turns, request, staged turns, swap, and reads tables back as joined text
 * to compare the state before and after. Other tests cover the flags of a pending request, a swap
 * that fails halfway, and the JSON bundle that carries a pending request out of the tables and
 * back.
 */
#include "biblioteca/apoyo_cola.hpp"
#include "biblioteca/ajustes.hpp"
#include "grabacion/llamada.hpp"
#include "biblioteca/retranscripcion.hpp"

namespace prueba {
namespace {

namespace rt = retranscripcion;

class Retranscripcion : public Cola {
 protected:
  // Recognised turns with the names the user gave them.
  std::int64_t con_nombres(std::int64_t m, const std::vector<std::pair<std::string, std::optional<std::string>>>& turnos) {
    // Turns are numbered from 0 and the number doubles as the start second, each lasting one
    // second. They all say 'viejo', so a later search can tell whether old text is left. Returns
    // the next free ord.
    auto g = base().conn();
    std::int64_t ord = 0;
    for (const auto& [etiqueta, nombre] : turnos) {
      EXPECT_TRUE(db::ejecutar(g,
                               "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker, speaker_corrected) "
                               "VALUES (?1, ?2, ?3, ?3 + 1, 'viejo', ?4, ?5)",
                               m, ord, double(ord), etiqueta, nombre)
                      .ok());
      // A named turn also gets its entry in the corrections log. The rowid is read before this
      // insert runs and refers to the turn just added; after it, the same call would return the
      // correction's id.
      if (nombre)
        EXPECT_TRUE(db::ejecutar(g,
                                 "INSERT INTO corrections (meeting_id, turn_id, field, before, after, at) VALUES "
                                 "(?1, ?2, 'speaker', ?3, ?4, 1)",
                                 m, std::int64_t(sqlite3_last_insert_rowid(g)), etiqueta, *nombre)
                        .ok());
      ++ord;
    }
    return ord;
  }
  // Leaves a request pending without going through the code that normally asks for one. A null
  // model or prompt is stored as NULL, and the two are treated differently by the swap.
  void pedir(std::int64_t m, bool dos_voces, std::optional<std::string> modelo, std::optional<std::string> prompt,
             std::int64_t descartados = 7, bool tu_voz = false) {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO retranscriptions (meeting_id, requested_at, discarded, two_voices, model, "
                             "prompt, unmute) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6)",
                             m, descartados, dos_voces, modelo, prompt, tu_voz)
                    .ok());
  }
  // Adds one second of staged speech. Take and start time are given by hand so that tests can
  // insert turns out of order.
  void preparado(std::int64_t m, std::int64_t ord, double t, const std::string& texto, const std::string& hablante,
                 std::optional<std::string> words = std::nullopt) {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO staged_turns (meeting_id, take_ord, start_s, end_s, text, speaker, words) "
                             "VALUES (?1, ?2, ?3, ?3 + 1, ?4, ?5, ?6)",
                             m, ord, t, texto, hablante, words)
                    .ok());
  }
  // The swap runs inside a transaction opened here, so an error it returns has to undo whatever it
  // had already changed.
  Hecho sustituir(std::int64_t m) {
    auto g = base().conn();
    return db::en_transaccion(g, [&](sqlite3* c) { return rt::sustituir(c, m); });
  }
  // Reads just the first column, so queries glue their columns together with ||. One NULL would
  // turn the whole joined text into NULL, hence the coalesce around columns that may be empty. A
  // failed step ends the list early.
  std::vector<std::string> filas(const std::string& sql) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g, sql);
    EXPECT_TRUE(s.ok()) << sql;
    std::vector<std::string> out;
    while (s.ok()) {
      auto f = s.valor().paso();
      if (!f || !f.valor()) break;
      out.push_back(s.valor().texto(0));
    }
    return out;
  }
};

TEST_F(Retranscripcion, TheSwapReplacesTheTranscriptAndKeepsTheNamesMostTurnsHad) {
  const auto m = reunion();
  {
    auto g = base().conn();
    // Starting values that differ from the expected ones, so that each change the swap makes can
    // be seen: kind, prompt and discarded must move, while the model must stay.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET kind = 'note', model = 'viejo', prompt = 'p0', discarded = 99 WHERE id = ?1", m).ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO digests (meeting_id, summary, created_at) VALUES (?1, 'resumen', 1)", m).ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO marks (meeting_id, at_seconds) VALUES (?1, 3.5)", m).ok());
  }
  // "Ellos": Ana on five turns, Bea on two. "Tú": Yo and Mí on three each.
  con_nombres(m, {{"Ellos", "Ana"}, {"Ellos", "Ana"}, {"Ellos", "Bea"}, {"Ellos", "Ana"}, {"Ellos", "Ana"},
                  {"Ellos", "Bea"}, {"Ellos", "Ana"}, {"Tú", "Yo"}, {"Tú", "Mí"}, {"Tú", "Yo"}, {"Tú", "Mí"},
                  {"Tú", "Yo"}, {"Tú", "Mí"}, {"Otro", "Olga"}, {"Tú", std::nullopt}});
  toma(m, 1);
  toma(m, 2);
  encolar(m, {1, 2});
  // Both takes are marked as finished before the swap is tried.
  poner(m, 1, "lista");
  poner(m, 2, "lista");
  {
    auto g = base().conn();
    // Filled in so that the swap has something to clear; otherwise the check for NULL at the end
    // would pass by itself.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE transcription_jobs SET estado_previo = 'lista', error_previo = 'x' WHERE meeting_id = ?1", m).ok());
  }
  pedir(m, true, std::nullopt, "nuevo prompt");
  // Staged out of order: take 2 first.
  preparado(m, 2, 30, "segunda toma", "Ellos", R"([{"w":"x","p":0.9}])");
  preparado(m, 1, 1, "hola", "Tú");
  preparado(m, 1, 2, "qué tal", "Ellos");
  preparado(m, 2, 31, "adiós", "Tú");

  auto r = sustituir(m);
  ASSERT_TRUE(r.ok()) << r.error();

  // Turns are renumbered by take and then by time: inserted as (2, 30), (1, 1), (1, 2), (2, 31),
  // they come out as hola, qué tal, segunda toma, adiós, with ord 0 to 3. "Ellos" becomes Ana by 5
  // to 2, and the 3 to 3 tie for "Tú" goes to Mí. A restored name does not mark the turn as
  // edited.
  EXPECT_EQ(filas("SELECT ord || '|' || text || '|' || speaker || '|' || coalesce(speaker_corrected, '-') || '|' || "
                  "coalesce(words, '-') || '|' || edited FROM turns WHERE meeting_id = " + std::to_string(m) + " ORDER BY ord"),
            (std::vector<std::string>{"0|hola|Tú|Mí|-|0", "1|qué tal|Ellos|Ana|-|0",
                                      R"(2|segunda toma|Ellos|Ana|[{"w":"x","p":0.9}]|0)", "3|adiós|Tú|Mí|-|0"}));
  // The corrections log holds only the names put back.
  EXPECT_EQ(filas("SELECT field || ':' || before || '>' || after FROM corrections WHERE meeting_id = " +
                  std::to_string(m) + " ORDER BY id"),
            (std::vector<std::string>{"speaker:Ellos>Ana", "speaker:Ellos>Ana", "speaker:Tú>Mí", "speaker:Tú>Mí"}));
  // Two voices turn the note into a meeting, the null model keeps 'viejo', the prompt is the
  // requested one, and discarded goes from 99 to the request's 7.
  EXPECT_EQ(filas("SELECT kind || '|' || model || '|' || prompt || '|' || discarded FROM meetings WHERE id = " + std::to_string(m)),
            (std::vector<std::string>{"meeting|viejo|nuevo prompt|7"}));
  // The summary was made from the old text, so it goes; the mark is tied to a moment of the audio
  // and stays.
  EXPECT_EQ(entero("SELECT count(*) FROM digests"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM marks"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM staged_turns"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM retranscriptions"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM transcription_jobs WHERE estado_previo IS NOT NULL OR error_previo IS NOT NULL"), 0);
  // The search index follows the new text.
  EXPECT_EQ(entero("SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'viejo'"), 0);
  // The index ignores accents: "adios" finds the turn that says "adiós".
  EXPECT_EQ(entero("SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'adios'"), 1);
}

TEST_F(Retranscripcion, KindModelAndPromptAfterTheSwap) {
  struct Caso {
    const char* kind_antes;
    bool dos_voces;
    std::optional<std::string> modelo;
    std::optional<std::string> prompt;
    const char* esperado;
  };
  // The second case shows the difference between the two nulls: a null model keeps the old one,
  // while a null prompt erases 'antes'. The third shows that a request without two voices does not
  // turn a meeting back into a note.
  const std::vector<Caso> casos = {
      {"note", true, "large-v3", "p", "meeting|large-v3|p"},
      {"note", false, std::nullopt, std::nullopt, "note|viejo|-"},
      {"meeting", false, "base", "q", "meeting|base|q"},
  };
  for (const auto& c : casos) {
    // A new meeting for each case, so nothing from the previous swap can influence the next.
    const auto m = reunion();
    {
      auto g = base().conn();
      ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET kind = ?1, model = 'viejo', prompt = 'antes' WHERE id = ?2", c.kind_antes, m).ok());
    }
    pedir(m, c.dos_voces, c.modelo, c.prompt);
    ASSERT_TRUE(sustituir(m).ok());
    EXPECT_EQ(filas("SELECT kind || '|' || model || '|' || coalesce(prompt, '-') FROM meetings WHERE id = " + std::to_string(m)),
              std::vector<std::string>{c.esperado});
  }
}

TEST_F(Retranscripcion, AskingForYourVoiceRemovesTheMutedCallNotesAndStretches) {
  const auto m = reunion();
  toma(m, 1, "grabacion", 100);
  toma(m, 2, "pausa", 50);
  const std::vector<llamada::Tramo> t1 = {{10, 20}}, t2 = {{5, 8}};
  // The note for take 2 is built with 100, the same figure given to take 1 above, and the one for
  // take 1 with 0. Changing one figure without the other would make the texts stop matching the
  // takes.
  const auto n1 = *llamada::nota(t1, 0), n2 = *llamada::nota(t2, 100);
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE takes SET muted = ?1 WHERE meeting_id = ?2 AND ord = 1", nlohmann::json(t1).dump(), m).ok());
    ASSERT_TRUE(db::ejecutar(g, "UPDATE takes SET muted = ?1 WHERE meeting_id = ?2 AND ord = 2", nlohmann::json(t2).dump(), m).ok());
    // The notes sit between words that do not belong to them. Those words must survive, with a
    // single space where the two notes were.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET capture_note = ?1 WHERE id = ?2", "Antes. " + n1 + " " + n2 + " Después.", m).ok());
  }
  pedir(m, false, std::nullopt, std::nullopt, 0, /*tu_voz=*/true);
  {
    auto g = base().conn();
    // Asking for the voice and muting are opposites: once the request has the flag, se_calla must
    // be false.
    EXPECT_TRUE(rt::con_tu_voz(g, m));
    EXPECT_FALSE(rt::se_calla(g, m));
  }
  ASSERT_TRUE(sustituir(m).ok());
  EXPECT_EQ(filas("SELECT capture_note FROM meetings WHERE id = " + std::to_string(m)),
            std::vector<std::string>{"Antes. Después."});
  // The stretches go as well as the notes, so the takes no longer say that anything was muted.
  EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE muted IS NOT NULL"), 0);
}

TEST_F(Retranscripcion, RemovingTheCallNotesAnswersTheTakesErrorAsItIs) {
  const auto m = reunion();
  toma(m, 1, "grabacion", 100);
  auto g = base().conn();
  // A temporary view shadows the takes table, so reading the takes fails.
  ASSERT_TRUE(db::ejecutar_lote(g, "CREATE TEMP VIEW takes AS SELECT 1 AS x").ok());
  auto r = rt::quitar_las_notas(g, m);
  // Dropped before the checks, so a failing assertion does not leave the real table hidden.
  ASSERT_TRUE(db::ejecutar_lote(g, "DROP VIEW temp.takes").ok());
  ASSERT_FALSE(r.ok());
  // SQLite's message alone, without the prefix that a failed swap puts before its own errors.
  EXPECT_EQ(r.error(), "no such column: ord");
}

TEST_F(Retranscripcion, AFailedSwapLeavesEverythingAsItWas) {
  const auto m = reunion();
  // One turn with a name and one without, so exactly one correction exists and must still be there
  // afterwards.
  con_nombres(m, {{"Ellos", "Ana"}, {"Tú", std::nullopt}});
  pedir(m, true, "m", "p");
  preparado(m, 1, 0, "nuevo", "Ellos");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO digests (meeting_id, summary, created_at) VALUES (?1, 'r', 1)", m).ok());
    // Makes deleting the summary fail in the middle of the swap. A temp trigger is seen only by
    // the connection that created it, so this relies on sustituir working on that same connection.
    ASSERT_TRUE(db::ejecutar_lote(g, "CREATE TEMP TRIGGER no_borrar BEFORE DELETE ON digests BEGIN SELECT RAISE(ABORT, 'disco lleno'); END").ok());
  }
  auto r = sustituir(m);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se pudo sustituir la transcripción: disco lleno");
  // The old turns, the staged one, the request and the correction must all remain, so the swap can
  // be tried again.
  EXPECT_EQ(filas("SELECT text FROM turns WHERE meeting_id = " + std::to_string(m) + " ORDER BY ord"),
            (std::vector<std::string>{"viejo", "viejo"}));
  EXPECT_EQ(entero("SELECT count(*) FROM staged_turns"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM retranscriptions"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM corrections"), 1);
}

TEST_F(Retranscripcion, FlagsOfThePendingRequest) {
  const auto m = reunion();
  // Connections are taken in short blocks because pedir takes its own.
  auto g0 = [&] { return base().conn(); };
  {
    auto g = g0();
    EXPECT_FALSE(rt::en_curso(g, m));
    EXPECT_FALSE(rt::con_tu_voz(g, m));
    // With no request and the setting untouched, muting is on.
    EXPECT_TRUE(rt::se_calla(g, m));
  }
  pedir(m, false, std::nullopt, std::nullopt);
  auto g = g0();
  EXPECT_TRUE(rt::en_curso(g, m));
  // The request was inserted without repair_call, so this checks the column's default before it is
  // set to 1.
  EXPECT_FALSE(rt::reparar_llamada(g, m));
  ASSERT_TRUE(db::ejecutar(g, "UPDATE retranscriptions SET repair_call = 1 WHERE meeting_id = ?1", m).ok());
  EXPECT_TRUE(rt::reparar_llamada(g, m));
  ASSERT_TRUE(rt::devolver_tu_voz(g, m, true).ok());
  EXPECT_TRUE(rt::con_tu_voz(g, m));
  EXPECT_FALSE(rt::se_calla(g, m));
  // The request's flag is taken back first, so that the setting alone is responsible for se_calla
  // being false below.
  ASSERT_TRUE(rt::devolver_tu_voz(g, m, false).ok());
  ASSERT_TRUE(db::set_setting(g, "silencioEnLaLlamada", "false").ok());
  EXPECT_FALSE(rt::se_calla(g, m));
}

TEST_F(Retranscripcion, APendingRequestSurvivesLockingAndOpeningInTheSameOrder) {
  const auto m = reunion();
  pedir(m, false, std::nullopt, "Nombres: Ana, Bea");
  // Take 2 goes in first, so the bundle can come out right only if it is sorted by take and time
  // and not by insertion.
  preparado(m, 2, 9, "dos", "Ellos");
  preparado(m, 1, 1, "uno", "Tú", R"([{"w":"uno","p":0.5}])");
  preparado(m, 1, 2, "uno bis", "Ellos");
  std::string bundle;
  {
    auto g = base().conn();
    // Two levels: ok() says the query worked, and the value is still null when the meeting has no
    // request.
    auto e = rt::en_curso_de(g, m);
    ASSERT_TRUE(e.ok());
    ASSERT_TRUE(e.valor());
    ASSERT_EQ(e.valor()->preparados.size(), 3u);
    EXPECT_EQ(e.valor()->preparados[0].text, "uno");
    EXPECT_EQ(e.valor()->preparados[2].take_ord, 2);
    bundle = rt::a_json(e.valor()).dump();
    // Locking: staged turns leave the tables and the prompt is blanked.
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM staged_turns WHERE meeting_id = ?1", m).ok());
    ASSERT_TRUE(db::ejecutar(g, "UPDATE retranscriptions SET prompt = NULL WHERE meeting_id = ?1", m).ok());
  }
  // Fixes the key order and the number format: the seconds are written as 1.0 and not 1, while
  // take_ord stays an integer.
  EXPECT_EQ(bundle.rfind(R"({"prompt":"Nombres: Ana, Bea","preparados":[{"take_ord":1,"start":1.0,"end":2.0,"text":"uno")", 0), 0u) << bundle;
  auto leido = rt::de_texto(bundle);
  ASSERT_TRUE(leido.ok()) << leido.error();
  auto g = base().conn();
  ASSERT_TRUE(rt::devolver_lo_preparado(g, m, *leido.valor()).ok());
  auto otra_vez = rt::en_curso_de(g, m);
  ASSERT_TRUE(otra_vez.ok());
  // Comparing the dumped text catches a change in order, in words or in the prompt at once.
  // Without a request the bundle is a plain null.
  EXPECT_EQ(rt::a_json(otra_vez.valor()).dump(), bundle);
  EXPECT_EQ(rt::a_json(std::nullopt).dump(), "null");
}

TEST_F(Retranscripcion, ReadingTheBundleValue) {
  struct Caso {
    std::string texto;
    std::string error;  // empty: it reads
  };
  // The prompt may be missing and unknown keys are ignored, but preparados is required and a
  // repeated key is an error at both levels. In the last case the closing brace is character 17
  // and the space 18, so the stray x is reported at column 19, counting from 1.
  const std::vector<Caso> casos = {
      {R"({"prompt":null})", "missing field `preparados`"},
      {R"({"preparados":[{"take_ord":1,"start":0,"end":1,"text":"a"}]})", ""},
      {R"({"prompt":"a","preparados":[],"otro":1})", ""},
      {R"({"prompt":"a","prompt":"b","preparados":[]})", "duplicate field `prompt`"},
      {R"({"preparados":[{"take_ord":1,"start":0,"end":1,"text":"a","text":"b"}]})", "duplicate field `text`"},
      {R"({"preparados":[{"take_ord":1,"start":0,"text":"a"}]})", "missing field `end`"},
      {R"(5)", "invalid type: integer `5`, expected struct EnCurso"},
      {R"({"preparados":["x"]})", "invalid type: string \"x\", expected struct Preparado"},
      {R"({"preparados":[{"take_ord":"1","start":0,"end":1,"text":"a"}]})", "invalid type: string \"1\", expected i64"},
      {R"({"preparados":[]} x)", "trailing characters at line 1 column 19"},
  };
  for (const auto& c : casos) {
    auto r = rt::de_texto(c.texto);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.texto << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.texto;
      EXPECT_EQ(r.error(), c.error) << c.texto;
    }
  }
  // Absent optional fields read as null instead of failing, and whole numbers are accepted for the
  // seconds, as with the end of 1 here.
  auto r = rt::de_texto(R"({"preparados":[{"take_ord":1,"start":0.5,"end":1,"text":"a"}]})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valor()->prompt, std::nullopt);
  EXPECT_EQ(r.valor()->preparados[0].words, std::nullopt);
  EXPECT_EQ(r.valor()->preparados[0].speaker, std::nullopt);
  EXPECT_EQ(r.valor()->preparados[0].start, 0.5);
}

}  // namespace
}  // namespace prueba

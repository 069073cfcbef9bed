// Recording rows: capture notes, context, rows still recording, and merging a
// continuation into the meeting it continues.
#include "biblioteca/grabacion.hpp"

#include "apoyo_reuniones.hpp"
#include "biblioteca/marcas.hpp"

namespace prueba {
namespace {

// A take with no system audio. Tests that need that second path write the take out in full.
db::NuevaToma toma(const std::string& mic, double segundos, db::Origen o = db::Origen::pausa) {
  return {fs::path(mic), std::nullopt, segundos, 1700000000, o, {}};
}

TEST_F(Biblioteca, ContinuacionSePegaConSusMarcasYAvisos) {
  const auto t = reunion("anterior");
  const auto c = reunion("continuación");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::fijar_tomas(
                    g, t, {toma("/n/1.wav", 100, db::Origen::grabacion), toma("/n/2.wav", 150), toma("/n/3.wav", 50)})
                    .ok());
    // The link goes from the continuation to the meeting it continues, which is what
    // la_que_continua reads back.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET continues = ?1 WHERE id = ?2", t, c).ok());
    ASSERT_TRUE(db::fijar_tomas(g, c, {toma("/n/c1.wav", 20, db::Origen::continuacion), toma("/n/c2.wav", 10)}).ok());
    ASSERT_TRUE(db::fijar_marcas(g, c, {12}).ok());
    ASSERT_TRUE(
        db::ejecutar(g, "INSERT INTO avisos_de_grabacion (meeting_id, metodo, at, desde_toma) VALUES (?1, 'voz', 5, 1)",
                     c)
            .ok());
    EXPECT_EQ(db::la_que_continua(g, c), t);
    // The continuation comes first and the receiving meeting second. The call runs inside a
    // transaction because it changes several tables, and it returns the numbers the moved takes
    // were given.
    auto ords = db::en_transaccion(g.get(), [&] { return db::pasar_tomas(g, c, t); });
    ASSERT_TRUE(ords.ok()) << ords.error();
    // The meeting already holds takes 1 to 3, so the continuation's 1 and 2 are renumbered 4 and
    // 5.
    EXPECT_EQ(ords.valor(), (std::vector<std::int64_t>{4, 5}));
  }
  const json m = ok("get_meeting", {{"id", t}});
  // 100 + 150 + 50 from the meeting plus 20 + 10 from the continuation.
  EXPECT_EQ(m["audio_seconds"], 330.0);
  EXPECT_EQ(m["audio_path"], "/n/1.wav");
  ASSERT_EQ(m["takes"].size(), 5u);
  EXPECT_EQ(m["takes"][3]["ord"], 4);
  EXPECT_EQ(m["takes"][3]["micPath"], "/n/c1.wav");
  EXPECT_EQ(m["takes"][3]["source"], "continuacion");
  EXPECT_EQ(m["takes"][4]["ord"], 5);
  // Only the take number is shifted, 1 + 3 = 4; the warning's at keeps its 5.
  EXPECT_EQ(m["avisos"], json::parse(R"([{"metodo":"voz","at":5,"desdeToma":4}])"));
  const json marcas = ok("list_marks", {{"id", t}});
  ASSERT_EQ(marcas.size(), 1u);
  // Marks count from the start of the whole meeting, so the mark at 12 moves past the 300 seconds
  // already there.
  EXPECT_EQ(marcas[0]["atSeconds"], 312.0);
  // Just the moved takes are queued for transcription; the meeting's own three must not be queued
  // again. The inner query fixes the order in which group_concat joins them.
  EXPECT_EQ(texto("SELECT group_concat(take_ord) FROM (SELECT take_ord FROM transcription_jobs WHERE meeting_id = " +
                  std::to_string(t) + " AND estado = 'en cola' ORDER BY take_ord)"),
            "4,5");
  EXPECT_EQ(falla("get_meeting", {{"id", c}}),
            fallos::humanizar("no existe esa reunión: la consulta no devolvió ninguna fila"));
}

TEST_F(Biblioteca, ContinuacionEnReunionSinTomas) {
  const auto t = reunion("vacía");
  const auto c = reunion("continuación");
  auto g = base().conn();
  // This first take carries a system audio path so that the test can see it reach the meeting's
  // row.
  ASSERT_TRUE(db::fijar_tomas(g, c,
                              {{fs::path("/n/a.wav"), fs::path("/n/a-sis.wav"), 20, 1, db::Origen::continuacion, {}},
                               toma("/n/b.wav", 10)})
                  .ok());
  ASSERT_TRUE(db::save_marks(g, c, {3}).ok());
  // With no takes in the receiving meeting there is nothing to shift by: the takes stay 1 and 2
  // and the mark stays at 3. The meeting's row, which had no audio yet, gets both paths from the
  // first take and a length of 20 + 10.
  auto ords = db::en_transaccion(g.get(), [&] { return db::pasar_tomas(g, c, t); });
  ASSERT_TRUE(ords.ok()) << ords.error();
  EXPECT_EQ(ords.valor(), (std::vector<std::int64_t>{1, 2}));
  auto tomas = db::takes_of(g, t);
  ASSERT_EQ(tomas.valor().size(), 2u);
  auto s =
      db::Sentencia::preparar(g, "SELECT audio_path, system_audio_path, audio_seconds FROM meetings WHERE id = ?1", t);
  ASSERT_TRUE(s.valor().paso().valor());
  EXPECT_EQ(s.valor().texto(0), "/n/a.wav");
  EXPECT_EQ(s.valor().texto(1), "/n/a-sis.wav");
  EXPECT_DOUBLE_EQ(s.valor().real(2), 30);
  EXPECT_DOUBLE_EQ(db::marks_of(g, t).valor().at(0).at_seconds, 3);
  EXPECT_FALSE(db::existe_grabacion(g, c));
}

TEST_F(Biblioteca, UnaContinuacionQueFallaNoDejaNadaAMedias) {
  const auto t = reunion("anterior");
  const auto c = reunion("continuación");
  auto g = base().conn();
  ASSERT_TRUE(db::fijar_tomas(g, t, {toma("/n/1.wav", 60, db::Origen::grabacion)}).ok());
  ASSERT_TRUE(db::fijar_tomas(g, c, {toma("/n/c.wav", 5, db::Origen::continuacion)}).ok());
  ASSERT_TRUE(db::save_marks(g, c, {1}).ok());
  // Queueing is the last step before the continuation's row goes.
  ASSERT_TRUE(db::ejecutar_lote(g,
                                "CREATE TEMP TRIGGER sin_cola BEFORE INSERT ON transcription_jobs "
                                "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END")
                  .ok());
  // The trigger aborts the insert into the queue, so the failure arrives after takes and marks
  // have been moved. What follows holds only if the transaction undoes those earlier writes.
  auto r = db::en_transaccion(g.get(), [&] { return db::pasar_tomas(g, c, t); });
  ASSERT_FALSE(r.ok());
  // The step's own prefix is followed by the text SQLite raised in the trigger.
  EXPECT_EQ(r.error(), "no se pudo encolar la transcripción: disco lleno");
  // The continuation keeps its take and its mark, and the meeting keeps one take of 60 seconds; a
  // half-done merge would show two takes or 65 seconds.
  EXPECT_EQ(db::takes_of(g, c).valor().size(), 1u);
  EXPECT_EQ(db::takes_of(g, t).valor().size(), 1u);
  EXPECT_EQ(db::marks_of(g, c).valor().size(), 1u);
  EXPECT_DOUBLE_EQ(db::duracion_total(g, t).valor(), 60);
}

TEST_F(Biblioteca, NotasDeCapturaYContexto) {
  const auto id = reunion();
  auto g = base().conn();
  // Reads the column afresh on each call, so every check sees what is stored at that point.
  auto nota = [&] {
    auto s = db::Sentencia::preparar(g, "SELECT capture_note FROM meetings WHERE id = ?1", id);
    EXPECT_TRUE(s.valor().paso().valor());
    return s.valor().texto_o_nulo(0);
  };
  ASSERT_TRUE(db::add_capture_note(g, id, "Sin audio del sistema.").ok());
  ASSERT_TRUE(db::add_capture_note(g, id, "Micrófono cambiado.").ok());
  EXPECT_EQ(nota(), "Sin audio del sistema. Micrófono cambiado.");
  ASSERT_TRUE(db::add_capture_note_una_vez(g, id, "Sin audio del sistema.").ok());
  // The fragment sits inside the first note, so the check looks for the text anywhere in the
  // stored string and does not compare whole notes.
  ASSERT_TRUE(db::add_capture_note_una_vez(g, id, "audio del").ok());
  EXPECT_EQ(nota(), "Sin audio del sistema. Micrófono cambiado.");
  // The plain version does no such check and appends the repeated note.
  ASSERT_TRUE(db::add_capture_note(g, id, "Micrófono cambiado.").ok());
  EXPECT_EQ(nota(), "Sin audio del sistema. Micrófono cambiado. Micrófono cambiado.");
  // Run on the spot to get the id of a row inserted without a capture note. The id must be read
  // from the same connection, before another insert replaces it.
  const auto otra = [&] {
    EXPECT_TRUE(db::ejecutar(g, "INSERT INTO meetings (title, started_at) VALUES ('x', 1)").ok());
    return sqlite3_last_insert_rowid(g);
  }();
  // With no earlier note the text is stored alone, with no joining space in front.
  ASSERT_TRUE(db::add_capture_note_una_vez(g, otra, "Primera.").ok());
  EXPECT_EQ(prueba::entero(g, "SELECT count(*) FROM meetings WHERE capture_note = 'Primera.'"), 1);

  struct Caso {
    std::optional<std::string> dado;
    // The context is trimmed at both ends, and one left blank is stored as NULL, the same as none
    // given.
    std::optional<std::string> guardado;
  } casos[] = {{"  temas del lunes \n", "temas del lunes"}, {" \t ", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : casos) {
    // All cases write to the same row, so the second also shows that a blank context clears the
    // text stored by the first.
    ASSERT_TRUE(db::guardar_contexto_de_grabacion(g, id, c.dado).ok());
    auto s = db::Sentencia::preparar(g, "SELECT context FROM meetings WHERE id = ?1", id);
    ASSERT_TRUE(s.valor().paso().valor());
    EXPECT_EQ(s.valor().texto_o_nulo(0), c.guardado);
  }
  ASSERT_TRUE(db::cerrar_grabacion(g, id, "Nota · hoy", "note").ok());
  EXPECT_EQ(prueba::entero(g, "SELECT count(*) FROM meetings WHERE title = 'Nota · hoy' AND kind = 'note'"), 1);

  std::optional<std::string> en_memoria;
  // A missing note leaves the value unset; later ones are joined with a space, as in the stored
  // column.
  db::anotar(en_memoria, std::nullopt);
  EXPECT_EQ(en_memoria, std::nullopt);
  db::anotar(en_memoria, "A");
  db::anotar(en_memoria, "B");
  EXPECT_EQ(en_memoria, "A B");
}

TEST_F(Biblioteca, GrabacionesEnCursoYLaQueContinua) {
  const auto a = reunion("a", "grabando");
  reunion("b", "lista");
  const auto c = reunion("c", "grabando");
  auto g = base().conn();
  // Only rows in the state 'grabando' are listed, so b is left out.
  EXPECT_EQ(db::grabaciones_en_curso(g), (std::vector<std::int64_t>{a, c}));
  EXPECT_EQ(db::la_que_continua(g, a), std::nullopt);
  // An id with no row gives the same empty answer as a recording that continues nothing.
  EXPECT_EQ(db::la_que_continua(g, 999), std::nullopt);
}

}  // namespace
}  // namespace prueba

// Takes and the audio paths the library references.
#include "apoyo_reuniones.hpp"

namespace prueba {
namespace {

// Checks what adding takes does to the meeting row and the takes table, and how the library lists,
// finds and renames the audio paths held in both. SetUp must run the base fixture's SetUp first,
// because reunion() needs the open library to create the meeting that all four tests share through
// id. The tests call the db functions directly on one connection and then read the rows back,
// partly with raw SQL, so they depend on the column layout as well as on the results.
class Tomas : public Biblioteca {
 protected:
  std::int64_t id = 0;
  void SetUp() override {
    Biblioteca::SetUp();
    id = reunion();
  }
};

TEST_F(Tomas, AnadirTomasMantieneLaFilaDeLaReunion) {
  auto g = base().conn();
  auto t1 =
      db::add_take(g, id, {fs::path("/n/1.wav"), fs::path("/n/1-s.wav"), 60, 10, db::Origen::grabacion, {{3, 7.5}}});
  ASSERT_TRUE(t1.ok()) << t1.error();
  EXPECT_EQ(t1.valor().ord, 1);
  auto t2 = db::add_take(g, id, {fs::path("/n/2.wav"), std::nullopt, 30.5, 20, db::Origen::pausa, {}});
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(t2.valor().ord, 2);
  // The meeting row keeps the paths of take 1 after take 2 is added, while audio_seconds is the
  // sum of both: 60 + 30.5 = 90.5.
  auto s =
      db::Sentencia::preparar(g, "SELECT audio_path, system_audio_path, audio_seconds FROM meetings WHERE id = ?1", id);
  ASSERT_TRUE(s.valor().paso().valor());
  EXPECT_EQ(s.valor().texto(0), "/n/1.wav");
  EXPECT_EQ(s.valor().texto(1), "/n/1-s.wav");
  EXPECT_DOUBLE_EQ(s.valor().real(2), 90.5);
  s = db::Sentencia::preparar(g, "SELECT muted FROM takes WHERE meeting_id = ?1 ORDER BY ord", id);
  ASSERT_TRUE(s.valor().paso().valor());
  EXPECT_EQ(s.valor().texto(0), R"([{"desde":3.0,"hasta":7.5}])");
  ASSERT_TRUE(s.valor().paso().valor());
  // Take 2 was given an empty list of spans, which is stored as NULL and not as an empty JSON
  // array.
  EXPECT_TRUE(s.valor().es_nulo(0));
  // Drops the SELECT, which has not been stepped to its end, before the same connection is used
  // for the updates below.
  s = db::Sentencia();

  EXPECT_EQ(db::silenciado_de(g, id, 1), (std::vector<llamada::Tramo>{{3, 7.5}}));
  EXPECT_TRUE(db::silenciado_de(g, id, 2).empty());
  // There is no take 9: an unknown take reads as having no silenced spans, not as an error.
  EXPECT_TRUE(db::silenciado_de(g, id, 9).empty());
  // Cut-off JSON in the column also reads as no spans, so a damaged row does not stop the caller.
  ASSERT_TRUE(db::ejecutar(g, "UPDATE takes SET muted = '[{\"desde\":1' WHERE ord = 2").ok());
  EXPECT_TRUE(db::silenciado_de(g, id, 2).empty());
  // Spans are accepted as positional pairs too: [1,2] means desde 1, hasta 2.
  ASSERT_TRUE(db::ejecutar(g, "UPDATE takes SET muted = '[[1,2]]' WHERE ord = 2").ok());
  EXPECT_EQ(db::silenciado_de(g, id, 2), (std::vector<llamada::Tramo>{{1, 2}}));

  // Ordered by take, with mic before system; take 2 has no system file and so gives a single
  // entry.
  EXPECT_EQ(db::audio_paths_of(g, id),
            (std::vector<db::Pista>{{"mic", "/n/1.wav", 1}, {"system", "/n/1-s.wav", 1}, {"mic", "/n/2.wav", 2}}));
  EXPECT_EQ(db::rutas_de_las_tomas(db::takes_of(g, id).valor()),
            (std::vector<std::string>{"/n/1.wav", "/n/1-s.wav", "/n/2.wav"}));

  // Setting an empty list of takes must also reset what the meeting row derives from them: both
  // paths go back to NULL and the seconds to 0.
  auto vacia = db::fijar_tomas(g, id, {});
  ASSERT_TRUE(vacia.ok());
  EXPECT_TRUE(vacia.valor().empty());
  EXPECT_EQ(prueba::entero(g,
                           "SELECT count(*) FROM meetings WHERE audio_path IS NULL AND system_audio_path IS NULL "
                           "AND audio_seconds = 0"),
            1);
}

// Adding a take to a deleted meeting must give the message meant for the user and leave no orphan
// row in takes.
TEST_F(Tomas, TomaParaUnaReunionBorrada) {
  auto g = base().conn();
  ASSERT_TRUE(db::ejecutar(g, "DELETE FROM meetings WHERE id = ?1", id).ok());
  auto r = db::add_take(g, id, {fs::path("/n/x.wav"), std::nullopt, 1, 1, db::Origen::grabacion, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Esa grabación ya no existe: puede que se haya borrado desde otra ventana.");
  EXPECT_EQ(prueba::entero(g, "SELECT count(*) FROM takes"), 0);
}

TEST_F(Tomas, RutasQueLaBibliotecaReferencia) {
  auto g = base().conn();
  ASSERT_TRUE(
      db::add_take(g, id, {fs::path("/n/a.wav"), fs::path("/n/a-s.wav"), 1, 1, db::Origen::grabacion, {}}).ok());
  ASSERT_TRUE(db::add_take(g, id, {fs::path("/n/b.wav"), std::nullopt, 1, 1, db::Origen::pausa, {}}).ok());
  // This meeting is both locked and being recorded, so sin_candado and fuera_de_grabacion each
  // have a reason to leave its path out. Its path sits in the meeting row and, below, in a take,
  // yet todas lists it once.
  ASSERT_TRUE(db::ejecutar(g,
                           "INSERT INTO meetings (title, started_at, transcript_state, locked, audio_path) "
                           "VALUES ('en curso', 1, 'grabando', 1, '/n/viva.wav')")
                  .ok());
  const auto viva = sqlite3_last_insert_rowid(g);
  ASSERT_TRUE(
      db::insertar_toma(g, viva, 1, {fs::path("/n/viva.wav"), std::nullopt, 1, 1, db::Origen::grabacion, {}}).ok());

  struct Caso {
    db::CuyasRutas cuales;
    std::vector<std::string> rutas;
  } casos[] = {
      {db::CuyasRutas::todas, {"/n/a-s.wav", "/n/a.wav", "/n/b.wav", "/n/viva.wav"}},
      {db::CuyasRutas::sin_candado, {"/n/a-s.wav", "/n/a.wav", "/n/b.wav"}},
      {db::CuyasRutas::fuera_de_grabacion, {"/n/a-s.wav", "/n/a.wav", "/n/b.wav"}},
  };
  for (const auto& c : casos) {
    auto r = db::rutas_de_audio(g, c.cuales);
    ASSERT_TRUE(r.ok()) << r.error();
    auto v = r.valor();
    // Sorted so that the comparison does not depend on the order of the query.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, c.rutas);
  }

  EXPECT_EQ(db::grabaciones_con_audio(g, "/n/a.wav"), (std::vector<std::int64_t>{id}));
  // The meeting row holds take 1's path, so b.wav is found through the takes table alone.
  EXPECT_EQ(db::grabaciones_con_audio(g, "/n/b.wav"), (std::vector<std::int64_t>{id}));
  EXPECT_TRUE(db::grabaciones_con_audio(g, "/n/nadie.wav").empty());

  // Take 1's path is held by the meeting row and the take: it counts once.
  EXPECT_EQ(db::reemplazar_ruta_de_audio(g, "/n/a.wav", "/n/a.wav.kqv").valor(), 1);
  EXPECT_EQ(db::reemplazar_ruta_de_audio(g, "/n/a-s.wav", "/n/a-s.wav.kqv").valor(), 1);
  EXPECT_EQ(db::reemplazar_ruta_de_audio(g, "/n/b.wav", "/n/b.wav.kqv").valor(), 1);
  EXPECT_EQ(db::reemplazar_ruta_de_audio(g, "/n/nadie.wav", "/n/x").valor(), 0);
  EXPECT_EQ(prueba::entero(g,
                           "SELECT count(*) FROM meetings WHERE audio_path = '/n/a.wav.kqv' AND "
                           "system_audio_path = '/n/a-s.wav.kqv'"),
            1);
}

TEST_F(Tomas, RutaQueNoEsUtf8SeGuardaConReemplazo) {
  auto g = base().conn();
  // A lone 0xE9 byte followed by a dot is not valid UTF-8. It is stored as U+FFFD, the bytes EF BF
  // BD, so the stored path no longer names the same file on disk.
  const std::string cruda = std::string("/n/caf") + char(0xE9) + ".wav";
  auto t = db::add_take(g, id, {fs::path(cruda), std::nullopt, 1, 1, db::Origen::archivo, {}});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.valor().mic_path, "/n/caf\xEF\xBF\xBD.wav");
  EXPECT_EQ(db::takes_of(g, id).valor().at(0).mic_path, "/n/caf\xEF\xBF\xBD.wav");
  EXPECT_EQ(db::takes_of(g, id).valor().at(0).source, db::Origen::archivo);
}

}  // namespace
}  // namespace prueba

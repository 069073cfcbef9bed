// A recording that continues an open locked meeting joins it inside the lock:
// its marks and capture note go into the bundle in the same transaction as
// the merge, never as plain rows of the locked meeting.
#include "candados/apoyo_candados.hpp"

#include "grabacion/comandos.hpp"

namespace prueba {
namespace {

TEST_F(Candados, UnaContinuacionEntraEnElCandadoSinDejarNadaEnClaro) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  puertas().abrir_grabacion(id);
  const fs::path nueva = audio() / "continuacion.wav";
  std::ofstream(nueva, std::ios::binary) << bytes_de_audio(4096, 9);
  {
    // The continuation's own row, as a stopped recording leaves it.
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO meetings (title, kind, started_at, transcript_state, continues, capture_note) "
                             "VALUES ('Continuación', 'meeting', 1700000100, 'grabando', ?1, 'nota de la continuación')",
                             id)
                    .ok());
    const std::int64_t fila = sqlite3_last_insert_rowid(g);
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) VALUES (?1, 1, "
                             "?2, 1, 1700000100, 'continuacion')",
                             fila, nueva.string())
                    .ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO marks (meeting_id, at_seconds, note) VALUES (?1, 0.75, 'marca nueva')", fila)
                    .ok());
    auto r = encolar_o_pasar(estados, g, fila);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.valor().first, id);
  }
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 1);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM marks"), 0);
  EXPECT_EQ(texto("SELECT capture_note FROM meetings"), "(null)");
  EXPECT_EQ(entero("SELECT count(*) FROM transcription_jobs WHERE take_ord = 2 AND estado = 'en cola'"), 1);
  auto p = abrir(id);
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p.valor().marcas.size(), 2u);
  EXPECT_EQ(p.valor().marcas[1].note, "marca nueva");
  EXPECT_DOUBLE_EQ(p.valor().marcas[1].at_seconds, 1.75);  // after the meeting's first second
  ASSERT_TRUE(p.valor().capture_note);
  EXPECT_NE(p.valor().capture_note->find("nota de la continuación"), std::string::npos);
  // The new take waits for its job with its audio as it was.
  EXPECT_EQ(archivos(), (std::vector<std::string>{"continuacion.wav", "r1-t1.wav.kqv"}));
}

}  // namespace
}  // namespace prueba

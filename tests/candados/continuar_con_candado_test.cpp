// A recording that continues a locked meeting joins it inside the lock: its
// marks and capture note go into the bundle in the same transaction as the
// merge, never as plain rows of the locked meeting. Background work like this
// needs the library's key, not the meeting's own door: it still joins when
// that door closed meanwhile (sleep, a restart), and only a closed locked
// folder stops it.
#include "candados/apoyo_candados.hpp"

#include "grabacion/comandos.hpp"

namespace prueba {
namespace {

class Continuar : public Candados {
 protected:
  void continuar_con_candado(bool abierta_antes);
};

TEST_F(Continuar, UnaContinuacionEntraEnElCandadoSinDejarNadaEnClaro) { continuar_con_candado(true); }

TEST_F(Continuar, UnaContinuacionEntraAunqueSuPuertaSeCerroAlDormir) { continuar_con_candado(false); }

void Continuar::continuar_con_candado(bool abierta_antes) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  if (abierta_antes) puertas().abrir_grabacion(id);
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

// Which keys background work gets for a locked meeting, by where it lies.
TEST_F(Candados, LasLlavesDeLaGrabacionNoPreguntanSiLaReunionSeAbrio) {
  const vault::Secreto llave_de_carpeta{std::vector<unsigned char>(32, 0x3C).data(), 32};
  sql("INSERT INTO folders (id, name, created_at, locked) VALUES (5, 'Privada', 0, 1)");
  const auto suelta = reunion();
  const auto en_carpeta = reunion(1, 4096, 5);
  ASSERT_TRUE(poner(suelta).ok());
  auto llaves = [&](std::int64_t id) {
    auto g = base().conn();
    auto l = candado::de(estados).llaves_de_la_grabacion(g, id);
    if (!l) return std::string("ninguna");
    return std::string(l->carpeta ? "datos y carpeta" : "datos");
  };
  struct Caso {
    const char* que;
    std::function<void()> preparar;
    std::string suelta, en_carpeta;
  };
  const std::vector<Caso> casos = {
      {"nada abierto", [] {}, "datos", "ninguna"},
      {"la carpeta abierta", [&] { puertas().abrir(5, llave_de_carpeta); }, "datos", "datos y carpeta"},
      {"la carpeta cerrada otra vez", [&] { puertas().cerrar(5); }, "datos", "ninguna"},
      {"sin la clave de la biblioteca",
       [&] {
         puertas().abrir(5, llave_de_carpeta);
         cifrado::cifrado_de(estados).olvidar();
       },
       "ninguna", "ninguna"},
  };
  for (const auto& c : casos) {
    c.preparar();
    EXPECT_EQ(llaves(suelta), c.suelta) << c.que;
    EXPECT_EQ(llaves(en_carpeta), c.en_carpeta) << c.que;
  }
}

}  // namespace
}  // namespace prueba

// A take never goes on "recording" without audio: the cut rule, sleep and
// wake; and the recordings the app left in "grabando" when it ended.
#include <sys/stat.h>

#include <cstring>

#include "audio/pistas.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/apoyo_grabacion.hpp"
#include "grabacion/cortadas.hpp"
#include "grabacion/cortes.hpp"

namespace prueba {
namespace {

using M = sueno::PausaSola::Motivo;

class Cortes : public Grabadora {
 protected:
  void SetUp() override {
    Grabadora::SetUp();
    sin_sistema();
    ok("start_recording");
    esperar(0.5);
  }
  // Applies the rule at `crecio` seconds of sleep since the take opened.
  bool cortar(double crecio) {
    auto g = estados.obtener<Sessions>().bloquear();
    return cortes::pausar_la_sesion_si_se_corto(*g, g->dormido_al_abrir + crecio);
  }
  std::optional<sueno::PausaSola> pausa() {
    auto g = estados.obtener<Sessions>().bloquear();
    return g->pausa_sola;
  }
  std::string nota() {
    auto g = estados.obtener<Sessions>().bloquear();
    return g->capture_note.value_or("");
  }
  bool viva() {
    auto g = estados.obtener<Sessions>().bloquear();
    return g->recording.has_value();
  }
  void corte_del_microfono(double gap, double asleep) {
    auto g = estados.obtener<Sessions>().bloquear();
    auto sh = g->recording->shared();
    std::lock_guard l(sh->m_corte);
    sh->corte = recorder::Corte{gap, asleep};
  }
};

TEST_F(Cortes, UnSuenoDeMenosDeUnSegundoNoEsCorte) {
  EXPECT_FALSE(cortar(0.99));
  EXPECT_TRUE(viva());
  EXPECT_FALSE(pausa());
  EXPECT_TRUE(cortar(1.0));
  EXPECT_FALSE(viva());
  auto p = pausa();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->motivo, M::Sueno);
  EXPECT_EQ(p->segundos, 1.0);
  EXPECT_EQ(p->texto(), "Se pausó al cerrar la laptop (dormida 1 s)");
  EXPECT_NE(nota().find("La grabación se pausó sola porque el equipo se durmió sin avisar a la app (dormido 1 s): "
                        "ese rato no se grabó."),
            std::string::npos)
      << nota();
  // Already paused: left alone.
  EXPECT_FALSE(cortar(50));
  // The take closed so far is kept; resume opens the next one and clears the reason.
  ok("resume_recording");
  EXPECT_TRUE(viva());
  EXPECT_FALSE(pausa());
  auto g = estados.obtener<Sessions>().bloquear();
  EXPECT_EQ(g->tomas.size(), 1u);
  EXPECT_EQ(g->abiertas, 2u);
}

TEST_F(Cortes, UnCongelamientoDelMicrofonoPausaComoCongelada) {
  corte_del_microfono(40, 0.5);
  EXPECT_TRUE(cortar(0));
  auto p = pausa();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->motivo, M::Congelado);
  EXPECT_EQ(p->segundos, 40.0);
  EXPECT_EQ(p->texto(), "Se pausó porque la grabación se quedó congelada 40 s");
  EXPECT_NE(nota().find("La grabación se pausó sola porque se quedó congelada 40 s: ese rato no se grabó."),
            std::string::npos);
}

TEST_F(Cortes, UnaHoraDormidaSeMideDesdeAntesDeDormir) {
  corte_del_microfono(3600, 3600);
  double lectura;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    lectura = g->dormido_al_abrir + 10;
    ASSERT_TRUE(cortes::pausar_la_sesion_si_se_corto(*g, lectura));
  }
  auto p = pausa();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->motivo, M::Sueno);
  EXPECT_DOUBLE_EQ(p->dormido_al_pausar, lectura - 3600);
}

TEST_F(Cortes, DormirAnunciadoYDespertar) {
  cortes::al_dormir(estados);
  EXPECT_FALSE(viva());
  auto p = pausa();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->texto(), "Se pausó al cerrar la laptop");
  EXPECT_EQ(nota(), "");
  EXPECT_EQ(estados_de_la_barra.back(), 2);
  {
    // As if the machine slept 7500 s since then.
    auto g = estados.obtener<Sessions>().bloquear();
    g->pausa_sola->dormido_al_pausar -= 7500;
  }
  cortes::al_despertar(estados);
  p = pausa();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->texto(), "Se pausó al cerrar la laptop (dormida 2 h 5 min)");
  EXPECT_FALSE(viva());
  EXPECT_EQ(nota(), "");
  // A pause by the user is no business of sleep or wake.
  ok("resume_recording");
  ok("pause_recording");
  cortes::al_dormir(estados);
  cortes::al_despertar(estados);
  EXPECT_FALSE(pausa());
}

// The watcher, started as the app starts it: with nothing recording it sleeps
// until a take opens, and that take is watched from then on.
class VigiaDeCortes : public Cortes {
 protected:
  void SetUp() override {
    Grabadora::SetUp();
    sin_sistema();
  }
};

TEST_F(VigiaDeCortes, UnaTomaQueSeAbreMientrasDuermeSeVigila) {
  cortes::vigilar_los_cortes(estados);
  esperar(1.5);  // its first check found nothing to watch
  ok("start_recording");
  corte_del_microfono(40, 0.5);
  for (int i = 0; i < 50 && !pausa(); ++i) esperar(0.1);
  auto p = pausa();
  ASSERT_TRUE(p) << "la vigilancia no vio la toma nueva";
  EXPECT_EQ(p->motivo, M::Congelado);
  EXPECT_FALSE(viva());
  // The watcher outlives this test's states: it is left asleep, with nothing
  // recording.
  ok("stop_recording");
  esperar(1.5);
}

// ------------------------------------------------------------ cut recordings

class Cortadas : public Grabadora {
 protected:
  // A meeting left in "grabando" with one take per pair of files.
  std::int64_t cortada(const std::vector<std::pair<std::optional<fs::path>, std::optional<fs::path>>>& tomas,
                       double segundos_de_la_primera = 0) {
    auto g = base().conn();
    EXPECT_TRUE(db::ejecutar(g,
                             "INSERT INTO meetings (title, kind, started_at, audio_seconds, transcript_state) "
                             "VALUES ('x', 'note', 1700000000, 0, 'grabando')")
                    .ok());
    const std::int64_t id = sqlite3_last_insert_rowid(g);
    for (std::size_t i = 0; i < tomas.size(); ++i) {
      db::NuevaToma t;
      t.mic_path = tomas[i].first;
      t.sys_path = tomas[i].second;
      t.seconds = i == 0 ? segundos_de_la_primera : 0;
      t.started_at = 1700000000;
      EXPECT_TRUE(db::add_take(g, id, t).ok());
    }
    return id;
  }
  // A WAV whose header was never rewritten: the sizes read 0, the bytes are there.
  void SetUp() override {
    Grabadora::SetUp();
    fs::create_directories(notas);
  }
  fs::path sin_cabecera(const std::string& nombre, double segundos) {
    const fs::path p = notas / nombre;
    apoyo::toma_grabada(p, segundos);
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t cero = 0;
    f.seekp(40);
    f.write(reinterpret_cast<const char*>(&cero), 4);
    return p;
  }
  fs::path solo_cabecera(const std::string& nombre) {
    const fs::path p = notas / nombre;
    apoyo::toma_grabada(p, 0);
    return p;
  }
  std::string estado(std::int64_t id) {
    return texto("SELECT transcript_state FROM meetings WHERE id = " + std::to_string(id)).value_or("");
  }
};

TEST_F(Cortadas, SeMidenSeTitulanYVuelvenALaCola) {
  const auto mic = sin_cabecera("nota-5.wav", 3.0);
  ASSERT_EQ(audio::wav_seconds(mic), 0.0);
  // The app ended in the middle of writing a sample: half of one is there.
  { std::ofstream(mic, std::ios::binary | std::ios::app).put('\x01'); }
  const auto sys = sin_cabecera("sistema-5.wav", 2.0);
  const auto mic2 = sin_cabecera("nota-5-toma2.wav", 1.5);
  const auto id = cortada({{mic, sys}, {mic2, std::nullopt}});
  cortadas::retomar_las_grabaciones_cortadas(estados);
  EXPECT_EQ(estado(id), "pendiente");
  auto g = base().conn();
  auto m = db::get(g, id);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m.valor().kind, "meeting");
  EXPECT_EQ(m.valor().title.rfind("Reunión · ", 0), 0u) << m.valor().title;
  ASSERT_EQ(m.valor().takes.size(), 2u);
  EXPECT_NEAR(m.valor().takes[0].seconds, 3.0, 0.01);
  EXPECT_NEAR(m.valor().takes[1].seconds, 1.5, 0.01);
  EXPECT_EQ(m.valor().capture_note.value_or(""), cortadas::NOTA_CORTADA);
  EXPECT_EQ(db::consultar_entero(g, "SELECT COUNT(*) FROM transcription_jobs WHERE meeting_id = ?1", id).valor_o(0),
            2);
}

// A stop on a full disk whose save fails before the row is written: the stop
// says so in the person's words, without the database's own text, and once
// there is room again the pass settles the recording with the notes its stop
// gathered and one that says the disk was full, never that the app closed
// while it recorded. The stop's notes wait in memory when the row cannot take
// them either, and in the row when it still can (they outlive the app then).
// A take its file cut (a full disk; here, a file size limit) says so in the
// meeting's row as soon as the watcher sees it: the stop does not say it a
// second time, and a recording the app then left without stopping comes back
// with that cause, never with "the app closed without stopping it".
TEST_F(Cortadas, UnaTomaQueCortoSuArchivoLoDiceEnLaFilaYAlVolverNoCulpaAlCierre) {
  sin_sistema();
  for (const bool detenida : {true, false}) {
    SCOPED_TRACE(detenida ? "detenida" : "la app terminó sin detenerla");
    ok("start_recording");
    esperar(0.5);
    std::int64_t id = 0;
    fs::path archivo;
    std::shared_ptr<recorder::Shared> sh;
    {
      auto g = estados.obtener<Sessions>().bloquear();
      id = *g->meeting_id;
      archivo = *g->recording->path();
      sh = g->recording->shared();
    }
    {
      DiscoLleno lleno(fs::file_size(archivo) + 4000);
      for (int i = 0; i < 600 && !sh->failed; ++i) esperar(0.01);
      ASSERT_TRUE(sh->failed.load());
    }
    cortes::revisar_una_vez(estados);
    cortes::revisar_una_vez(estados);
    const std::string sql = "SELECT capture_note FROM meetings WHERE id = " + std::to_string(id);
    const std::string nota = texto(sql).value_or("");
    EXPECT_EQ(nota.rfind("no se pudo seguir escribiendo el audio a los ", 0), 0u) << nota;
    EXPECT_TRUE(nota.ends_with(": File too large (os error 27).")) << nota;
    if (detenida) {
      ok("stop_recording");
    } else {
      estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>());
      cortadas::retomar_las_grabaciones_cortadas(estados);
    }
    EXPECT_EQ(estado(id), "pendiente");
    EXPECT_EQ(texto(sql).value_or(""), nota);
  }
}

TEST_F(Cortadas, UnaParadaConElDiscoLlenoLoDiceYLaNotaTambien) {
  sin_sistema();
  struct Caso {
    const char* nombre;
    const char* columnas;  // what the full disk refuses
    bool en_memoria;       // the app keeps the stop's notes (it did not restart)
  } casos[] = {
      {"la fila aún admite la nota", " OF title", false},
      {"la fila no admite nada", "", true},
  };
  for (const auto& c : casos) {
    if (c.en_memoria) estados.crear<cortadas::SinGuardar>();
    ok("start_recording");
    esperar(0.4);
    {
      auto g = estados.obtener<Sessions>().bloquear();
      g->capture_note = "El micrófono se desconectó un momento.";
    }
    {
      auto g = base().conn();
      const std::string sql = std::string("CREATE TRIGGER lleno BEFORE UPDATE") + c.columnas +
                              " ON meetings BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";
      ASSERT_TRUE(db::ejecutar_lote(g, sql.c_str()).ok());
    }
    EXPECT_EQ(falla("stop_recording"),
              "No queda espacio en el disco y la grabación no se pudo guardar. Su audio está a salvo: libera "
              "espacio y se guardará sola la próxima vez que abras Nuvaro o su pantalla principal.")
        << c.nombre;
    {
      auto g = base().conn();
      ASSERT_TRUE(db::ejecutar_lote(g, "DROP TRIGGER lleno").ok());
    }
    cortadas::retomar_las_grabaciones_cortadas(estados);
    const auto id = entero("SELECT max(id) FROM meetings");
    EXPECT_EQ(estado(id), "pendiente") << c.nombre;
    EXPECT_EQ(texto("SELECT capture_note FROM meetings WHERE id = " + std::to_string(id)),
              "El micrófono se desconectó un momento. Al detenerla no se pudo guardar porque el disco estaba lleno: "
              "se guardó después, con lo que alcanzó a grabarse.")
        << c.nombre;
  }
}

TEST_F(Cortadas, UnaPistaSinBytesSeBorraYLaReunionSinAudioTambien) {
  const auto vacia = solo_cabecera("nota-6.wav");
  ASSERT_EQ(fs::file_size(vacia), 44u);
  const auto id = cortada({{vacia, std::nullopt}});
  cortadas::retomar_las_grabaciones_cortadas(estados);
  EXPECT_FALSE(fs::exists(vacia));
  EXPECT_EQ(entero("SELECT COUNT(*) FROM meetings WHERE id = " + std::to_string(id)), 0);
}

TEST_F(Cortadas, UnaTomaConLargoGuardadoLoConservaYSoloMicEsNota) {
  const auto mic = sin_cabecera("nota-7.wav", 1.0);
  const auto id = cortada({{mic, std::nullopt}}, 9.0);
  cortadas::retomar_las_grabaciones_cortadas(estados);
  auto g = base().conn();
  auto m = db::get(g, id);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.valor().kind, "note");
  EXPECT_EQ(m.valor().title.rfind("Nota · ", 0), 0u);
  EXPECT_DOUBLE_EQ(m.valor().takes[0].seconds, 9.0);
  // No take was left unmeasured: the app did not end in the middle of one.
  EXPECT_FALSE(m.valor().capture_note);
}

TEST_F(Cortadas, LaGrabacionEnCursoNoSeToca) {
  ok("start_recording");
  esperar(0.3);
  std::int64_t propia;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    propia = g->meeting_id.value_or(-1);
  }
  // A file in flight keeps its meeting out too.
  const auto mic = sin_cabecera("nota-8.wav", 1.0);
  const auto id = cortada({{mic, std::nullopt}});
  auto reclamo = estados.obtener<EnProceso>().reclamar({mic.string()});
  cortadas::retomar_las_grabaciones_cortadas(estados);
  EXPECT_EQ(estado(propia), "grabando");
  EXPECT_EQ(estado(id), "grabando");
  reclamo.soltar();
  cortadas::retomar_las_grabaciones_cortadas(estados);
  EXPECT_EQ(estado(id), "pendiente");
  EXPECT_EQ(estado(propia), "grabando");
}


// An encrypted take the app was writing when it ended: the working file of
// the streaming writer, 70 s of tone after a header whose sizes read 0.
fs::path cifrada_cortada(const fs::path& p, const vault::Secreto& clave, double segundos) {
  auto w = vault::EscritorPorTrozos::crear(clave.bytes(), p);
  EXPECT_TRUE(w.ok());
  // 16 kHz mono 16-bit, sizes 0.
  const unsigned char cabecera[44] = {'R', 'I', 'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                      ' ', 16,  0,   0,   0,    1,    0, 1, 0,   0x80, 0x3e, 0,  0,   0,   0x7d,
                                      0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a', 0,  0,   0,   0};
  std::vector<unsigned char> b(cabecera, cabecera + 44);
  b.resize(44 + std::size_t(segundos * 16000) * 2, 0);
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) b[i + 1] = (i / 64) % 2 ? 0x20 : 0xe0;
  EXPECT_TRUE(w.valor().escribir(b).ok());
  return p;  // dropped unfinished
}

vault::Secreto clave_de_prueba() {
  vault::Secreto k(32);
  for (std::size_t i = 0; i < 32; ++i) k.data()[i] = static_cast<unsigned char>(3 * i + 1);
  return k;
}

TEST_F(Cortadas, UnaTomaCifradaCortadaSeCierraHastaSuUltimoRegistroEnteroYSeMide) {
  const auto clave = clave_de_prueba();
  const auto mic = cifrada_cortada(notas / "nota-9.wav.kqv", clave, 70);
  ASSERT_TRUE(vault::abierto(mic));
  const auto id = cortada({{mic, std::nullopt}});

  // Locked: nothing can be finished, nothing is touched.
  const auto antes = fs::file_size(mic);
  cortadas::retomar_las_grabaciones_cortadas(estados);
  EXPECT_EQ(estado(id), "grabando");
  EXPECT_EQ(fs::file_size(mic), antes);

  cifrado::cifrado_de(estados).recordar(clave);
  cortadas::retomar_las_grabaciones_cortadas(estados);
  EXPECT_EQ(estado(id), "pendiente");
  EXPECT_FALSE(vault::abierto(mic));
  auto a = vault::ArchivoPorTrozos::abrir(clave.bytes(), mic);
  ASSERT_TRUE(a.ok()) << a.error();
  // Two whole 1 MiB records survive; the part still in memory is gone.
  EXPECT_EQ(a.valor().largo(), 2u * vault::kTrozo);
  auto inicio = a.valor().leer_rango(0, 44);
  ASSERT_TRUE(inicio.ok());
  EXPECT_NEAR(audio::wav_seconds_de_bytes(inicio.valor()).value_or(0), (2.0 * vault::kTrozo - 44) / 32000, 0.001);
  auto g = base().conn();
  auto m = db::get(g, id);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m.valor().takes.size(), 1u);
  EXPECT_EQ(m.valor().takes[0].mic_path.value_or(""), mic.string());
  EXPECT_NEAR(m.valor().takes[0].seconds, (2.0 * vault::kTrozo - 44) / 32000, 0.001);
}

TEST_F(Cortadas, UnaTomaCifradaSinRegistrosEnterosSeBorraComoUnaVacia) {
  const auto clave = clave_de_prueba();
  cifrado::cifrado_de(estados).recordar(clave);
  const auto mic = cifrada_cortada(notas / "nota-10.wav.kqv", clave, 5);
  const auto id = cortada({{mic, std::nullopt}});
  cortadas::retomar_las_grabaciones_cortadas(estados);
  EXPECT_FALSE(fs::exists(mic));
  EXPECT_EQ(entero("SELECT COUNT(*) FROM meetings WHERE id = " + std::to_string(id)), 0);
}

}  // namespace
}  // namespace prueba

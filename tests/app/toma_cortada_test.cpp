// A take on an encrypted library whose app is killed (kill -9) while it
// records: its microphone and system tracks are encrypted streams that keep
// every whole record, a quarter second of audio each, and both roads back
// (the pass over cut recordings when a meeting row stood for the take, the
// offer of loose recordings when none did) finish and measure the system
// stream as they do the microphone's, through the command the main page calls
// at start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/recuperar.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/apoyo_grabacion.hpp"
#include "grabacion/apoyo_wav.hpp"

namespace prueba {
namespace {

enum class Camino { con_su_fila, suelta };

class TomaCortada : public Grabadora, public ::testing::WithParamInterface<Camino> {};

// Whole records of a stream with records of `c` plain bytes, on disk now.
std::uint64_t registros(const fs::path& p, std::uint64_t c) {
  std::error_code ec;
  const auto t = fs::file_size(p, ec);
  return ec || t < vault::kCabecera ? 0 : (t - vault::kCabecera) / (c + 16);
}

std::vector<unsigned char> bytes_de(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST_P(TomaCortada, LasDosPistasCifradasVuelvenHastaSuUltimoCuartoDeSegundo) {
  const auto clave = cifrar_la_biblioteca();
  recuperar::registrar_comandos_de_recuperacion(despachador);
  // What the other side of the call said: 4.1 s at 48 kHz, handed over by the
  // capture tool at once.
  const auto wav = carpeta.ruta() / "otro-lado.wav";
  apoyo::escribir_wav(wav, apoyo::tono(4.1, 440.0, 0.3f, 48000), 48000);
  const auto enviado = bytes_de(wav);
  ::setenv("KQTAP_WAV", wav.c_str(), 1);
  enganches->ruta_de_kqtap = [] {
    return std::optional<fs::path>(fs::path(NUVARO_SOURCE_DIR) / "tests/grabacion/kqtap_copia.sh");
  };
  fs::create_directories(notas);
  const fs::path mic = notas / "nota-1700000000.wav.kqv";
  const fs::path sys = notas / "sistema-1700000000.wav.kqv";
  constexpr std::uint64_t C_MIC = vault::kTrozoDeFlujo;  // a quarter second at 16 kHz
  constexpr std::uint64_t C_SYS = 48000 * 2 / 4;         // a quarter second at 48 kHz

  // The recording runs in a process of its own, as the app does, started from
  // this one with none of its threads running.
  microfono.parar();
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    microfono.alimentar(apoyo::tono(1.0, 440.0, 0.3f));
    Estados e;
    e.registrar(enganches);
    cifrado::cifrado_de(e).recordar(clave);
    Session s = Session::nueva(1700000000, std::nullopt);
    auto a = abrir_toma(e, s, notas, true);
    if (!a || !s.sistema) ::_exit(3);
    if (s.sistema->path() != sys) ::_exit(4);
    while (true) ::pause();
  }
  int estado = 0;
  bool terminada = false;
  const bool a_medias = esperar_que([&] {
    if (::waitpid(app, &estado, WNOHANG) == app) return terminada = true;
    return registros(sys, C_SYS) == enviado.size() / C_SYS && registros(mic, C_MIC) >= 4;
  });
  if (!terminada) {
    ::kill(app, SIGKILL);
    ASSERT_EQ(::waitpid(app, &estado, 0), app);
  }
  ASSERT_FALSE(terminada && WIFEXITED(estado) && WEXITSTATUS(estado) == 3) << "la toma no se abrió con las dos pistas";
  ASSERT_FALSE(terminada && WIFEXITED(estado) && WEXITSTATUS(estado) == 4)
      << "la pista del sistema no se escribe como " << sys;
  ASSERT_TRUE(a_medias && WIFSIGNALED(estado)) << "estado " << estado;

  // What the kill left: both streams as they were being written, every whole
  // record on disk, nothing in plain.
  EXPECT_EQ(apoyo::en_claro(notas), std::vector<std::string>{});
  EXPECT_TRUE(vault::abierto(mic));
  EXPECT_TRUE(vault::abierto(sys));
  const std::uint64_t largo_mic = registros(mic, C_MIC) * C_MIC;
  const std::uint64_t largo_sys = registros(sys, C_SYS) * C_SYS;
  const double s_mic = double((largo_mic - 44) / 2) / 16000;
  const double s_sys = double((largo_sys - 44) / 2) / 48000;
  // The tool handed over all of it: the app lost at most the quarter second
  // it had not sealed yet.
  EXPECT_GT(s_sys, 4.1 - 0.25);

  if (GetParam() == Camino::con_su_fila) {
    // The meeting row the start made, its take not measured yet.
    std::int64_t id;
    {
      auto g = base().conn();
      ASSERT_TRUE(db::ejecutar(g,
                               "INSERT INTO meetings (title, kind, started_at, audio_seconds, transcript_state) "
                               "VALUES ('x', 'meeting', 1700000000, 0, 'grabando')")
                      .ok());
      id = sqlite3_last_insert_rowid(g);
      db::NuevaToma t;
      t.mic_path = mic;
      t.sys_path = sys;
      t.started_at = 1700000000;
      ASSERT_TRUE(db::add_take(g, id, t).ok());
    }
    EXPECT_EQ(ok("pending_recoveries"), json::array());
    auto g = base().conn();
    auto m = db::get(g, id);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m.valor().transcript_state, "pendiente");
    ASSERT_EQ(m.valor().takes.size(), 1u);
    EXPECT_EQ(m.valor().takes[0].mic_path, std::optional<std::string>(mic.string()));
    EXPECT_EQ(m.valor().takes[0].sys_path, std::optional<std::string>(sys.string()));
    EXPECT_NEAR(m.valor().takes[0].seconds, std::max(s_mic, s_sys), 1e-6);
  } else {
    // No row stood for it: the family is offered, both tracks measured.
    auto r = ok("pending_recoveries");
    ASSERT_EQ(r.size(), 1u) << r.dump();
    EXPECT_EQ(r[0]["path"], mic.string());
    EXPECT_EQ(r[0]["takes"], 1);
    EXPECT_NEAR(r[0]["seconds"].get<double>(), std::max(s_mic, s_sys), 1e-6);
  }

  // Both finished up to their last whole record, their WAV sizes filled in;
  // the system track is what the tool sent, up to there.
  EXPECT_EQ(apoyo::en_claro(notas), std::vector<std::string>{});
  for (const auto& [p, largo] : {std::pair{mic, largo_mic}, std::pair{sys, largo_sys}}) {
    SCOPED_TRACE(p.filename().string());
    EXPECT_FALSE(vault::abierto(p));
    auto a = vault::ArchivoPorTrozos::abrir(clave.bytes(), p);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_EQ(a.valor().largo(), largo);
    auto claro = a.valor().leer_rango(0, largo);
    ASSERT_TRUE(claro.ok()) << claro.error();
    const auto& b = claro.valor();
    EXPECT_EQ(std::uint32_t(b[40] | b[41] << 8 | b[42] << 16 | b[43] << 24), largo - 44);
    if (p == sys) {
      EXPECT_TRUE(std::equal(b.begin() + 8, b.begin() + 40, enviado.begin() + 8));
      EXPECT_TRUE(std::equal(b.begin() + 44, b.end(), enviado.begin() + 44));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Caminos, TomaCortada, ::testing::Values(Camino::con_su_fila, Camino::suelta),
                         [](const auto& i) { return i.param == Camino::con_su_fila ? "con_su_fila" : "suelta"; });

}  // namespace
}  // namespace prueba

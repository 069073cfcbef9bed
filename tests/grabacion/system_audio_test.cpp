#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <thread>

#include "apoyo/audio.hpp"
#include "apoyo/biblioteca.hpp"
#include "audio/pistas.hpp"
#include "base/fallos.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/audio_del_sistema.hpp"
#include "grabacion/sistema/seguimiento.hpp"

using namespace system_audio;
namespace fs = std::filesystem;

namespace {

const fs::path FALSO = fs::path(NUVARO_SOURCE_DIR) / "tests" / "fakes" / "kqtap_falso.sh";

Limites cortos() {
  Limites l;
  l.arranque = std::chrono::milliseconds(200);
  l.espera_tras_fallo = std::chrono::milliseconds(500);
  l.cierre = std::chrono::milliseconds(400);
  l.cierre_al_soltar = std::chrono::milliseconds(300);
  return l;
}

// For the tests about what the tool reports rather than about its limits:
// the start waits for the tool's first answer, a tool that stops at once when
// asked is never taken for a stuck one, however long a loaded machine takes
// to run it, and a status line stays fresh while the test reads it.
Limites sin_prisa() {
  Limites l = cortos();
  l.arranque = std::chrono::seconds(60);
  l.cierre = std::chrono::seconds(60);
  l.linea_vieja = std::chrono::minutes(10);
  return l;
}

// The track's path: the tool's WAV file, or on an encrypted library the
// stream the app writes.
fs::path salida(const std::string& nombre, bool cifrada = false) {
  auto d = fs::path(NUVARO_TEST_TMP) / "system_audio" / nombre;
  fs::remove_all(d);
  return d / "notas" / (cifrada ? "sistema-1.wav.kqv" : "sistema-1.wav");
}

const vault::Secreto& clave_de_datos() {
  static const vault::Secreto k = [] {
    vault::Secreto c(32);
    for (std::size_t i = 0; i < c.size(); ++i) c.data()[i] = static_cast<unsigned char>(5 * i + 9);
    return c;
  }();
  return k;
}

Resultado<SystemCapture> lanzar(const char* guion, const fs::path& out, const Limites& l = sin_prisa(),
                                bool cifrada = false) {
  ::setenv("KQTAP_GUION", guion, 1);
  return start_con(FALSO, out, l, cifrada ? &clave_de_datos() : nullptr);
}

// The plain bytes of a finished encrypted track.
std::vector<unsigned char> descifrada(const fs::path& p) {
  auto a = vault::ArchivoPorTrozos::abrir(clave_de_datos().bytes(), p);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  if (!a.ok()) return {};
  auto b = a.valor().leer_rango(0, a.valor().largo());
  EXPECT_TRUE(b.ok());
  return b.ok() ? b.valor() : std::vector<unsigned char>{};
}

// Both forms of the track: the tool's WAV file, and the encrypted stream an
// encrypted library gets.
class EnLosDosModos : public ::testing::TestWithParam<bool> {
 protected:
  bool cifrada() const { return GetParam(); }
  fs::path out(const std::string& nombre) const { return salida(nombre + (cifrada() ? "-cifrada" : ""), cifrada()); }
  Resultado<SystemCapture> lanzar(const char* guion, const fs::path& o, const Limites& l = sin_prisa()) const {
    return ::lanzar(guion, o, l, cifrada());
  }
};

// The limit only stops a hang: no timing is asserted.
template <class F>
bool esperar_que(F&& pred, int ms = 30000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

bool vive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Captura, UnStartedTardioSeAnotaDespues) {
  auto out = salida("tarde");
  auto t0 = std::chrono::steady_clock::now();
  Limites l = sin_prisa();
  l.arranque = cortos().arranque;  // shorter than the tool takes to start
  auto r = lanzar("tarde", out, l);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_FALSE(r.valor().status().started);
  ASSERT_TRUE(esperar_que([&] { return r.valor().status().started; }));
  EXPECT_EQ(r.valor().status().device, std::optional<std::string>("Altavoces"));
  // No rate reported yet: the tool's own 48 kHz, 2 bytes a sample.
  EXPECT_EQ(r.valor().bytes_por_segundo(), 96'000);
  auto [pista, nota] = std::move(r.valor()).stop(0);
  EXPECT_FALSE(pista);  // an empty file is discarded
  EXPECT_FALSE(nota);
  EXPECT_FALSE(fs::exists(out));
}

TEST_P(EnLosDosModos, UnErrorDeLaHerramientaFallaElArranque) {
  auto out = this->out("error");
  auto r = lanzar("error", out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se pudo capturar «Altavoces»: acceso denegado");
  EXPECT_FALSE(fs::exists(out));
}

TEST(Captura, UnaHerramientaQueSaleSinDecirNada) {
  auto r = lanzar("mudo", salida("mudo"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "kqtap terminó sin llegar a capturar");
}

TEST(Captura, SinHerramienta) {
  auto r = start_con(fs::path(NUVARO_TEST_TMP) / "no-existe" / "kqtap", salida("sin"), cortos());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), sidecar::mensaje_no_arranca("kqtap", ENOENT));
}

struct CasoSinFrames {
  const char* nombre;
  const char* fin;
  const char* rate;
  std::optional<std::string> nota;
  bool cifrada = false;
  // "perdidas": the frames arrive, but the tool's writer loses them.
  const char* guion = "sin-frames";
};

class SinFrames : public ::testing::TestWithParam<CasoSinFrames> {};

TEST_P(SinFrames, NotaDeLosRatosSinAudio) {
  const auto& c = GetParam();
  ::setenv("KQTAP_FIN", c.fin, 1);
  ::setenv("KQTAP_RATE", c.rate, 1);
  auto out = salida(c.nombre, c.cifrada);
  auto r = lanzar(c.guion, out, sin_prisa(), c.cifrada);
  ASSERT_TRUE(r.ok()) << r.error();
  auto& cap = r.valor();
  ASSERT_TRUE(esperar_que([&] {
    std::lock_guard l(cap.tracker()->m);
    return cap.tracker()->t.ultima_cuenta && cap.tracker()->t.segundos == std::atof(c.fin);
  }));
  {
    std::lock_guard l(cap.tracker()->m);
    EXPECT_EQ(cap.tracker()->t.ultima_cuenta->frames, std::string(c.guion) == "perdidas" ? 1008000u : 100u);
  }
  // The track is written at the rate the tool reports, mono, 16 bits.
  EXPECT_EQ(cap.bytes_por_segundo(), std::atof(c.rate) * 2);
  EXPECT_TRUE(SE_OYO_EL_SISTEMA);
  auto [pista, nota] = std::move(cap).stop(0);
  ASSERT_TRUE(pista);
  EXPECT_EQ(pista->ruta, out);
  EXPECT_EQ(nota, c.nota);
  if (c.cifrada) {
    // Nothing of it in plain beside it; finished, its WAV sizes filled in,
    // measured from them.
    EXPECT_EQ(apoyo::en_claro(out.parent_path()), std::vector<std::string>{});
    EXPECT_FALSE(vault::abierto(out));
    const auto b = descifrada(out);
    ASSERT_EQ(b.size(), 9000u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(b[4] | b[5] << 8 | b[6] << 16, 9000 - 8);
    EXPECT_EQ(b[40] | b[41] << 8 | b[42] << 16, 9000 - 44);
    EXPECT_DOUBLE_EQ(pista->segundos, (9000 - 44) / 2 / 48000.0);
  }
  ::unsetenv("KQTAP_FIN");
  ::unsetenv("KQTAP_RATE");
}

INSTANTIATE_TEST_SUITE_P(
    Tramos, SinFrames,
    ::testing::Values(
        CasoSinFrames{"nueve", "21", "48000",
                      "La grabación no recibió el audio de la llamada del 00:12 al 00:21: lo que dijo la otra persona "
                      "en ese rato no está en el audio ni en la transcripción."},
        CasoSinFrames{"nueve-cifrada", "21", "48000",
                      "La grabación no recibió el audio de la llamada del 00:12 al 00:21: lo que dijo la otra persona "
                      "en ese rato no está en el audio ni en la transcripción.",
                      true},
        CasoSinFrames{"siete", "19", "48000", std::nullopt},
        CasoSinFrames{"modo-llamada", "21", "16000", std::nullopt},
        // Audio the tool received and could not write in time (a disk that
        // stopped) is not in the track either: the same stretch and note,
        // also in call mode.
        CasoSinFrames{"perdida", "21", "48000",
                      "La grabación no recibió el audio de la llamada del 00:12 al 00:21: lo que dijo la otra persona "
                      "en ese rato no está en el audio ni en la transcripción.",
                      false, "perdidas"},
        CasoSinFrames{"perdida-cifrada", "21", "48000",
                      "La grabación no recibió el audio de la llamada del 00:12 al 00:21: lo que dijo la otra persona "
                      "en ese rato no está en el audio ni en la transcripción.",
                      true, "perdidas"},
        CasoSinFrames{"perdida-en-modo-llamada", "21", "16000",
                      "La grabación no recibió el audio de la llamada del 00:12 al 00:21: lo que dijo la otra persona "
                      "en ese rato no está en el audio ni en la transcripción.",
                      false, "perdidas"},
        CasoSinFrames{"siete-perdidos", "19", "48000", std::nullopt, false, "perdidas"}),
    [](const auto& i) {
      std::string n = i.param.nombre;
      for (auto& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

struct CasoDelEstado {
  const char* guion;
  const char* problema;
};

class EstadoSinAudio : public ::testing::TestWithParam<CasoDelEstado> {};

TEST_P(EstadoSinAudio, ElEstadoDuranteElRato) {
  ::setenv("KQTAP_FIN", "21", 1);
  auto r = lanzar(GetParam().guion, salida(std::string("estado-") + GetParam().guion));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(esperar_que([&] {
    std::lock_guard l(r.valor().tracker()->m);
    return r.valor().tracker()->t.segundos == 21;
  }));
  auto s = r.valor().status();
  EXPECT_TRUE(s.alive);
  EXPECT_EQ(s.problem, std::optional<std::string>(GetParam().problema));
  EXPECT_EQ(s.permission, "granted");
  ::unsetenv("KQTAP_FIN");
}

INSTANTIATE_TEST_SUITE_P(
    Captura, EstadoSinAudio,
    ::testing::Values(CasoDelEstado{"sin-frames",
                                    "la grabación dejó de recibir el audio de la llamada hace 9 s: se está perdiendo lo "
                                    "que dice la otra persona; da clic en Pausar y luego en Reanudar para volver a "
                                    "capturarlo"},
                      // Pausing would not help: the disk is what stopped.
                      CasoDelEstado{"perdidas",
                                    "el audio de la llamada no se está guardando desde hace 9 s: el disco no responde "
                                    "a tiempo y lo que dice la otra persona queda en silencio"}),
    [](const auto& i) { return std::string(i.param.guion) == "perdidas" ? "perdidas" : "sin_frames"; });

TEST(Captura, CortesYCambiosDeSalida) {
  auto r = lanzar("cortes", salida("cortes"));
  ASSERT_TRUE(r.ok());
  auto& t = r.valor().tracker();
  ASSERT_TRUE(esperar_que([&] {
    std::lock_guard l(t->m);
    return t->t.salida == std::optional<std::string>("AirPods");
  }));
  {
    std::lock_guard l(t->m);
    ASSERT_TRUE(t->t.corte);
    EXPECT_EQ(*t->t.corte, std::make_pair(12.5, 600.0));
  }
  EXPECT_EQ(r.valor().status().problem,
            std::optional<std::string>("cambiaste a «AirPods» y no se pudo seguir grabando desde ahí (sin permiso): se "
                                       "está perdiendo lo que dice la otra persona"));
  EXPECT_FALSE(r.valor().status().notice);
}

TEST(Captura, ModoLlamadaYFalloDeEscritura) {
  auto r = lanzar("llamada", salida("llamada"));
  ASSERT_TRUE(r.ok());
  auto& t = r.valor().tracker();
  ASSERT_TRUE(esperar_que([&] {
    std::lock_guard l(t->m);
    return t->t.fallo_escritura.has_value();
  }));
  {
    std::lock_guard l(t->m);
    EXPECT_EQ(t->t.aviso, salida_en_modo_llamada(std::string("AirPods")));
  }
  auto s = r.valor().status();
  EXPECT_EQ(s.problem, std::optional<std::string>(
                           "el audio de la llamada dejó de guardarse a los 2 min: no se pudo escribir en el disco. Lo "
                           "grabado hasta ahí está a salvo; si el disco está lleno, libera espacio antes de parar"));
  EXPECT_EQ(s.notice,
            std::optional<std::string>("cambiaste a «AirPods»: se sigue grabando el audio del sistema desde ahí"));
  EXPECT_EQ(salida_en_modo_llamada(std::nullopt).rfind("la salida pasó a modo llamada: ", 0), 0u);
}

TEST_P(EnLosDosModos, UnaHerramientaQueIgnoraSigtermSeMataAlCerrar) {
  auto out = this->out("sordo");
  Limites l = sin_prisa();
  l.cierre = cortos().cierre;
  auto r = lanzar("sordo", out, l);
  ASSERT_TRUE(r.ok());
  const pid_t pid = r.valor().pid();
  auto t0 = std::chrono::steady_clock::now();
  auto [pista, nota] = std::move(r.valor()).stop(0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
  EXPECT_FALSE(vive(pid));
  ASSERT_TRUE(pista);
  EXPECT_EQ(pista->ruta, out);
  EXPECT_EQ(nota, std::optional<std::string>(
                      "El audio del sistema se cerró mal: la pista puede estar incompleta al final."));
  // A stream ends with the tool, killed or not: what it handed over is kept.
  if (cifrada()) EXPECT_EQ(descifrada(out).size(), 9000u);
}

TEST(Captura, SoltarLaCapturaTerminaElProceso) {
  pid_t pid;
  {
    auto r = lanzar("sordo", salida("soltar"));
    ASSERT_TRUE(r.ok());
    pid = r.valor().pid();
    ASSERT_TRUE(vive(pid));
  }
  EXPECT_FALSE(vive(pid));
  // Only our own child was reaped: an unrelated child is left alone.
  pid_t otro = ::fork();
  if (otro == 0) {
    ::execl("/bin/sleep", "sleep", "0.3", nullptr);
    ::_exit(127);
  }
  {
    auto r = lanzar("tarde", salida("soltar2"));
    ASSERT_TRUE(r.ok());
  }
  int st = 0;
  EXPECT_EQ(::waitpid(otro, &st, 0), otro);
}

TEST_P(EnLosDosModos, UnaPistaVaciaSeDescarta) {
  auto out = this->out("vacio");
  auto r = lanzar("vacio", out);
  ASSERT_TRUE(r.ok());
  auto [pista, nota] = std::move(r.valor()).stop(0);
  EXPECT_FALSE(pista);
  EXPECT_FALSE(nota);
  EXPECT_FALSE(fs::exists(out));
}

// The disk estimate follows the file, which keeps the rate it was opened at
// when the output turns to call mode.
TEST_P(EnLosDosModos, ElEspacioQueOcupaLaPistaSigueAlArchivo) {
  auto out = this->out("otra-tasa");
  auto r = lanzar("otra-tasa", out);
  ASSERT_TRUE(r.ok()) << r.error();
  auto& cap = r.valor();
  ASSERT_TRUE(esperar_que([&] {
    std::lock_guard l(cap.tracker()->m);
    return cap.tracker()->t.segundos == 2;
  }));
  // An encrypted stream's header reaches the app on its own thread.
  EXPECT_TRUE(esperar_que([&] { return cap.bytes_por_segundo() == 96'000; }, 5000)) << cap.bytes_por_segundo();
}

// A record of the encrypted track that could not be written is not in the
// file, nor in the seconds the take stores for it.
TEST(Captura, UnRegistroQueNoSeEscribioNoSeCuenta) {
  constexpr std::uint64_t trozo = 24'000;  // a quarter second at 48 kHz, 16 bits
  ::setenv("KQTAP_BYTES", std::to_string(18 * trozo + trozo / 2).c_str(), 1);
  auto out = salida("registro-fallido", true);
  fs::create_directories(out.parent_path());
  std::optional<system_audio::PistaGuardada> pista;
  {
    // Room for the file's header and 17 records, not for the 18th.
    prueba::DiscoLleno lleno(vault::kCabecera + 17 * (trozo + 16) + 100);
    auto r = lanzar("largo", out, sin_prisa(), true);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(esperar_que([&] { return r.valor().status().problem.has_value(); }));
    pista = std::move(r.valor()).stop(0).first;
  }
  ::unsetenv("KQTAP_BYTES");
  ASSERT_TRUE(pista);
  // Finished as the recording's save finishes it, the file holds 4.25 s.
  auto largo = vault::rematar_por_trozos(clave_de_datos().bytes(), out, [](std::uint64_t l, unsigned char* i, std::size_t n) {
    audio::ajustar_cabecera_wav(i, n, l);
  });
  ASSERT_TRUE(largo.ok()) << largo.error();
  ASSERT_EQ(largo.valor(), 17 * trozo);
  EXPECT_EQ(descifrada(out).size(), 17 * trozo);
  EXPECT_DOUBLE_EQ(pista->segundos, double((17 * trozo - 44) / 2) / 48'000);
}

TEST(Captura, ArchivoDesaparecido) {
  auto out = salida("desaparecido");
  auto r = lanzar("tarde", out);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.valor().status().started);
  fs::remove(out);
  auto [pista, nota] = std::move(r.valor()).stop(0);
  EXPECT_FALSE(pista);
  EXPECT_EQ(nota, std::optional<std::string>(
                      "El audio del sistema se perdió: el archivo de la pista desapareció durante la grabación."));
}

INSTANTIATE_TEST_SUITE_P(Captura, EnLosDosModos, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "cifrada" : "en_claro"; });

TEST(Captura, VariosRatosSeEnumeran) {
  SinEntrega s;
  s.cerrar(10, 20);
  s.cerrar(60, 90);
  s.cerrar(3720, 3729);
  s.cerrar(100, 107.9);
  ASSERT_EQ(s.tramos.size(), 3u);
  EXPECT_EQ(nota_de_tramos(s.tramos, 0),
            "La grabación no recibió el audio de la llamada del 00:10 al 00:20, del 01:00 al 01:30 y del 1:02:00 al "
            "1:02:09: lo que dijo la otra persona en esos ratos no está en el audio ni en la transcripción.");
  // A last delivery between two stretches it could not write does not make
  // them two, and a stretch inside one second does not end where it starts.
  EXPECT_EQ(nota_de_tramos({{15.3, 26.6}, {26.7, 26.8}}, 0),
            "La grabación no recibió el audio de la llamada del 00:15 al 00:26: lo que dijo la otra persona en ese "
            "rato no está en el audio ni en la transcripción.");
  EXPECT_EQ(nota_de_tramos({{5, 9}, {30.2, 30.6}}, 0),
            "La grabación no recibió el audio de la llamada del 00:05 al 00:09 y del 00:30 al 00:31: lo que dijo la "
            "otra persona en esos ratos no está en el audio ni en la transcripción.");
  EXPECT_EQ(reloj_de_pista(3720), "1:02:00");
  EXPECT_EQ(reloj_de_pista(-3), "00:00");
}

}  // namespace

namespace {

// What the app makes of the tool's own words about its track: its gaps
// ("gap" events, with their cause) and how long its writer has been in one
// write ("stalled"), fed to a tracker as its reader thread does, and the
// status the recording page reads at a given moment.
struct LineaDelTap {
  double en;  // seconds after the first line
  std::string json;
};

struct CasoDeLaHerramienta {
  const char* nombre;
  std::vector<LineaDelTap> lineas;
  bool cifrada = false;
  // The app's own encrypted stream: one of its writes lasted (true), or is
  // in progress since that many seconds before the status is read.
  bool flujo_se_atasco = false;
  std::optional<double> flujo_escribiendo;
  double estado_en = 0;  // when the status is read, after the first line
  std::optional<std::string> problema;
  std::vector<std::pair<double, double>> tramos = {}, del_disco = {};
};

class LoQueDiceLaHerramienta : public ::testing::TestWithParam<CasoDeLaHerramienta> {};

TEST_P(LoQueDiceLaHerramienta, ElEstadoYLosRatosQueLeFaltanALaPista) {
  const auto& c = GetParam();
  const Instante t0 = Reloj::now();
  auto en = [&](double s) { return t0 + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(s)); };
  Tracker t;
  t.con_flujo = c.cifrada;
  t.desde = t.ultima_linea = t.ultimo_sonido = t0;
  for (const auto& l : c.lineas) {
    t.aplicar_linea(l.json, en(l.en));
    if (c.flujo_se_atasco) t.flujo_se_atasco = true;
  }
  if (c.flujo_escribiendo) t.atasco_del_flujo = en(c.estado_en - *c.flujo_escribiendo);
  const auto s = estado_de(t, en(c.estado_en), std::chrono::milliseconds(2000));
  EXPECT_EQ(s.problem, c.problema);
  EXPECT_EQ(t.sin_entrega.tramos, c.tramos);
  EXPECT_EQ(t.sin_entrega.del_disco, c.del_disco);
}

const std::string ARRANCO = R"({"event":"started","output":"Altavoces"})";
std::string estado_del_tap(double segundos, std::uint64_t frames, std::uint64_t perdidos, double atascada) {
  return "{\"seconds\":" + std::to_string(segundos) + ",\"frames\":" + std::to_string(frames) +
         ",\"dropped\":" + std::to_string(perdidos) + ",\"rate\":48000,\"padded\":0,\"level\":0.5,\"stalled\":" +
         std::to_string(atascada) + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Captura, LoQueDiceLaHerramienta,
    ::testing::Values(
        // A plain library's tool writes its own file: its writer held up a
        // second is the disk, said while it waits in memory, and once what
        // arrives no longer fits.
        CasoDeLaHerramienta{"disco_que_espera",
                            {{0, ARRANCO}, {1, estado_del_tap(1, 48000, 0, 0)}, {2, estado_del_tap(2, 96000, 0, 1.2)}},
                            false, false, std::nullopt, 2.3,
                            "el disco no responde: hace 1 s que no se guarda el audio de la llamada y lo que dice la otra "
                            "persona espera en memoria"},
        CasoDeLaHerramienta{"disco_que_pierde",
                            {{0, ARRANCO}, {6, estado_del_tap(6, 288000, 0, 5.1)}, {7, estado_del_tap(7, 336000, 48000, 6.1)}},
                            false, false, std::nullopt, 7.2,
                            "el disco no responde: hace 6 s que no se guarda el audio de la llamada y lo que dice la otra "
                            "persona ya no cabe en memoria: ese rato quedará en silencio en la grabación"},
        CasoDeLaHerramienta{"una_escritura_normal",
                            {{0, ARRANCO}, {1, estado_del_tap(1, 48000, 0, 0.01)}}, false, false, std::nullopt, 1.5,
                            std::nullopt},
        // On an encrypted library the tool waits for the app: what counts is
        // the app's own write of the stream.
        CasoDeLaHerramienta{"cifrada_la_herramienta_espera_a_la_app",
                            {{0, ARRANCO}, {12, estado_del_tap(12, 576000, 0, 3)}}, true, false, std::nullopt, 12.5,
                            std::nullopt},
        CasoDeLaHerramienta{"cifrada_el_disco_de_la_app",
                            {{0, ARRANCO}, {1, estado_del_tap(1, 48000, 0, 0)}}, true, false, 1.5, 1.8,
                            "el disco no responde: hace 1 s que no se guarda el audio de la llamada y lo que dice la otra "
                            "persona espera en memoria"},
        // A tool whose lines stop (SIGSTOP) is said to stand still before it
        // counts as gone.
        CasoDeLaHerramienta{"detenida",
                            {{0, ARRANCO}, {1, estado_del_tap(1, 48000, 0, 0)}}, false, false, std::nullopt, 2.6,
                            "la captura del audio de la llamada está detenida desde hace 1 s: si no vuelve a responder "
                            "pronto, se perderá lo que dice la otra persona"},
        CasoDeLaHerramienta{"todavia_no", {{0, ARRANCO}, {1, estado_del_tap(1, 48000, 0, 0)}}, false, false,
                            std::nullopt, 2.4, std::nullopt},
        // Its gaps: the audio its file's disk did not take; the audio the
        // app's stream did not take while one of its writes lasted; what
        // nobody took otherwise; and time without audio while the tool
        // stood still, a second or more.
        CasoDeLaHerramienta{"hueco_del_disco",
                            {{0, ARRANCO},
                             {10, estado_del_tap(10, 480000, 0, 4)},
                             {11, estado_del_tap(11, 528000, 48000, 5)},
                             {16, R"({"event":"gap","from":10.2,"to":15.05,"cause":"disk"})"},
                             {16, estado_del_tap(16, 768000, 288000, 0)}},
                            false, false, std::nullopt, 16.2, std::nullopt, {}, {{10.2, 15.05}}},
        CasoDeLaHerramienta{"cifrada_hueco_de_la_app_atascada",
                            {{0, ARRANCO}, {16, R"({"event":"gap","from":10.2,"to":15.05,"cause":"reader"})"}},
                            true, true, std::nullopt, 16.2, std::nullopt, {}, {{10.2, 15.05}}},
        CasoDeLaHerramienta{"cifrada_hueco_de_la_app_parada",
                            {{0, ARRANCO}, {16, R"({"event":"gap","from":10.2,"to":15.05,"cause":"reader"})"}},
                            true, false, std::nullopt, 16.2, std::nullopt, {{10.2, 15.05}}},
        CasoDeLaHerramienta{"sin_audio",
                            {{0, ARRANCO},
                             {5, R"({"event":"gap","from":3.0,"to":3.6,"cause":"held"})"},
                             {9, R"({"event":"gap","from":5.5,"to":8.5,"cause":"held"})"},
                             {9, R"({"event":"gap","from":8.5,"to":9.0,"cause":"unknown"})"}},
                            false, false, std::nullopt, 9.2, std::nullopt, {{5.5, 8.5}}}),
    [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace

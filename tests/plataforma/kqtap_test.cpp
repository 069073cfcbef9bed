// The system-audio tool against the test's own sound server when it is held
// up: stopped by the system (a loaded machine, a debugger), killed mid-take,
// or kept waiting by whoever reads its track. The tracks it leaves are
// measured: their lengths against the wall clock, and where a tone played
// into both the microphone and the system output lands in each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cifrado/formatos.hpp"
#include "grabacion/audio_del_sistema.hpp"
#include "grabacion/microfono.hpp"
#include "plataforma/servidor_de_audio.hpp"

extern char** environ;

namespace {

using namespace servidor_de_audio;
using Reloj = std::chrono::steady_clock;

double desde(Reloj::time_point a, Reloj::time_point b = Reloj::now()) {
  return std::chrono::duration<double>(b - a).count();
}

void dormir(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

const vault::Secreto& clave() {
  static const vault::Secreto k = [] {
    vault::Secreto c(32);
    for (std::size_t i = 0; i < c.size(); ++i) c.data()[i] = static_cast<unsigned char>(3 * i + 7);
    return c;
  }();
  return k;
}

struct Pista {
  std::uint32_t rate = 0;
  std::vector<std::int16_t> x;
  double segundos() const { return rate ? double(x.size()) / rate : 0; }
};

Pista de_bytes(const std::vector<unsigned char>& b) {
  Pista p;
  if (b.size() < 44) return p;
  std::memcpy(&p.rate, b.data() + 24, 4);
  p.x.resize((b.size() - 44) / 2);
  std::memcpy(p.x.data(), b.data() + 44, p.x.size() * 2);
  return p;
}

Pista leer_pista(const fs::path& ruta, bool cifrada) {
  std::vector<unsigned char> b;
  if (cifrada) {
    auto a = vault::ArchivoPorTrozos::abrir(clave().bytes(), ruta);
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
    if (!a.ok()) return {};
    auto r = a.valor().leer_rango(0, a.valor().largo());
    if (r.ok()) b = r.valor();
  } else {
    std::ifstream f(ruta, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(f), {});
  }
  return de_bytes(b);
}

// Second of the track at which a tone begins, from `desde_s` on: the first
// 10 ms block whose RMS is above 0.1.
std::optional<double> comienzo_del_tono(const Pista& p, double desde_s) {
  const std::size_t bloque = p.rate / 100;
  if (bloque == 0) return std::nullopt;
  for (std::size_t i = std::size_t(std::max(0.0, desde_s) * p.rate) / bloque * bloque; i + bloque <= p.x.size();
       i += bloque) {
    double e = 0;
    for (std::size_t k = 0; k < bloque; ++k) e += double(p.x[i + k]) * p.x[i + k] / (32767.0 * 32767.0);
    if (std::sqrt(e / double(bloque)) > 0.1) return double(i) / p.rate;
  }
  return std::nullopt;
}

// A 48 kHz mono 16-bit WAV of `largo` s, silent but for 0.4 s tones of 440 Hz
// at amplitude 0.5 beginning at each second of `tonos`. One playback holds
// them all: the start of a new playback may reach a capture a fragment late.
fs::path rafagas(const std::string& nombre, double largo, const std::vector<double>& tonos) {
  constexpr std::uint32_t rate = 48000;
  std::vector<std::int16_t> x(std::size_t(largo * rate), 0);
  for (double t : tonos)
    for (std::size_t i = std::size_t(t * rate); i < std::size_t((t + 0.4) * rate) && i < x.size(); ++i)
      x[i] = std::int16_t(0.5 * 32767 * std::sin(2 * M_PI * 440 * double(i) / rate));
  return escribir_wav(nombre, rate, x);
}

// How far apart a tone may land in the two tracks. This server's
// microphone re-reads the monitor the system track records, one delivery
// (0.1 s) behind it; a track placed where it does not belong is off by the
// time its capture took to start, most of a second.
constexpr double DESFASE_MAXIMO = 0.15;

class KqtapDetenido : public ServidorDeAudio, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override { correr({"pactl", "set-default-sink", "altavoz"}); }
};

// Stopped for 5 s mid-take, the tool catches up with what the sound server
// kept for it: the system track stays the take's length, and what plays
// after the stop is where the microphone has it.
TEST_P(KqtapDetenido, LaPistaDelSistemaSigueAlineadaTrasUnaParada) {
  const bool cifrada = GetParam();
  // The system output is the sink the microphone hears: one playback reaches
  // both tracks at once.
  ASSERT_EQ(correr({"pactl", "set-default-sink", "micsink"}), 0);
  // A tone before the stop, and one 1.5 s after it ends.
  auto sonido = rafagas("rafagas.wav", 9, {0.5, 7.5});
  auto dir = raiz() / (cifrada ? "parada-cifrada" : "parada");
  fs::remove_all(dir);
  const auto antes = Reloj::now();
  auto mic = recorder::start_to_disk(dir / "nota-1.wav", std::nullopt, std::nullopt);
  ASSERT_TRUE(mic.ok()) << mic.error();
  auto sys = system_audio::start_con(KQTAP_BIN, dir / (cifrada ? "sistema-1.wav.kqv" : "sistema-1.wav"), {},
                                     cifrada ? &clave() : nullptr, mic.valor().started_activo());
  ASSERT_TRUE(sys.ok()) << sys.error();
  const auto abierta = Reloj::now();
  auto& cap = sys.valor();
  ASSERT_TRUE(cap.status().started);
  // Both deliver audio, the system capture for a second by now (a sink that
  // nobody played into may take that long to start).
  ASSERT_TRUE(esperar_a([&] {
    std::lock_guard l(cap.tracker()->m);
    const auto& c = cap.tracker()->t.ultima_cuenta;
    return mic.valor().shared()->input_frames.load() > 0 && c && c->rate && c->frames > *c->rate;
  }));
  const pid_t suena = lanzar({"paplay", "--device=micsink", sonido.string()});
  ASSERT_GT(suena, 0);
  const auto empieza = Reloj::now();
  dormir(1.5);

  ASSERT_EQ(::kill(cap.pid(), SIGSTOP), 0);
  const auto parada = Reloj::now();
  // The page hears of it long before the stop ends.
  EXPECT_TRUE(esperar_a([&] { return !cap.status().alive; }, std::chrono::seconds(10)));
  EXPECT_LT(desde(parada), 4.0);
  dormir(5 - desde(parada));
  ASSERT_EQ(::kill(cap.pid(), SIGCONT), 0);
  int st = 0;
  ASSERT_EQ(::waitpid(suena, &st, 0), suena);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_LT(desde(empieza), 12.0) << "paplay tardó demasiado";
  dormir(0.5);

  const auto cierre = Reloj::now();
  auto [pista, nota] = std::move(cap).stop(0);
  auto [fin, ruta_mic] = std::move(mic.valor()).stop_to_disk();
  const double fuera = desde(antes);
  const double dentro = desde(abierta, cierre);
  ASSERT_TRUE(fin.ok()) << fin.error();
  ASSERT_TRUE(pista);
  const Pista s = leer_pista(pista->ruta, cifrada);
  const Pista m = leer_pista(ruta_mic, false);
  SCOPED_TRACE("sistema " + std::to_string(s.segundos()) + " s, micrófono " + std::to_string(m.segundos()) +
               " s, toma " + std::to_string(dentro) + "–" + std::to_string(fuera) + " s");
  duracion_cabal(s.segundos(), dentro, fuera);
  duracion_cabal(m.segundos(), dentro, fuera);
  EXPECT_NEAR(pista->segundos, s.segundos(), 0.01);

  auto a_sys = comienzo_del_tono(s, 0), a_mic = comienzo_del_tono(m, 0);
  ASSERT_TRUE(a_sys && a_mic);
  auto b_sys = comienzo_del_tono(s, *a_sys + 1), b_mic = comienzo_del_tono(m, *a_mic + 1);
  ASSERT_TRUE(b_sys && b_mic);
  // At the same second of one track as of the other, before the stop and after it.
  EXPECT_NEAR(*a_sys, *a_mic, DESFASE_MAXIMO) << "antes de la parada";
  EXPECT_NEAR(*b_sys, *b_mic, DESFASE_MAXIMO)
      << "después de la parada: sistema " << *b_sys << " s, micrófono " << *b_mic << " s";
}

// Started well after the microphone (a slow machine), then killed in the
// middle of the take: its first audio is placed where the microphone has it,
// another tool goes on with the same track at once, what plays after that is
// where the microphone has it too, and the time without it is the note's
// stretch.
TEST_P(KqtapDetenido, MuertaAMitadDeLaTomaOtraSigueLaMismaPista) {
  const bool cifrada = GetParam();
  ASSERT_EQ(correr({"pactl", "set-default-sink", "micsink"}), 0);
  auto sonido = rafagas("rafagas-muerte.wav", 6, {0.5, 4.5});
  auto dir = raiz() / (cifrada ? "muerte-cifrada" : "muerte");
  fs::remove_all(dir);
  const fs::path ruta = dir / (cifrada ? "sistema-1.wav.kqv" : "sistema-1.wav");
  auto mic = recorder::start_to_disk(dir / "nota-1.wav", std::nullopt, std::nullopt);
  ASSERT_TRUE(mic.ok()) << mic.error();
  dormir(0.7);
  auto sys = system_audio::start_con(KQTAP_BIN, ruta, {}, cifrada ? &clave() : nullptr, mic.valor().started_activo());
  ASSERT_TRUE(sys.ok()) << sys.error();
  auto& cap = sys.valor();
  ASSERT_TRUE(esperar_a([&] {
    std::lock_guard l(cap.tracker()->m);
    const auto& c = cap.tracker()->t.ultima_cuenta;
    return mic.valor().shared()->input_frames.load() > 0 && c && c->frames > 0;
  }));
  const pid_t suena = lanzar({"paplay", "--device=micsink", sonido.string()});
  ASSERT_GT(suena, 0);
  dormir(2);

  const pid_t primera = cap.pid();
  ASSERT_EQ(::kill(primera, SIGKILL), 0);
  const auto muerte = Reloj::now();
  ASSERT_TRUE(esperar_a([&] { return cap.pid() != primera; }, std::chrono::seconds(5))) << "no se volvió a abrir";
  EXPECT_LT(desde(muerte), 1.0) << "tardó en volver a abrirse";
  EXPECT_TRUE(esperar_a([&] { return cap.status().alive && cap.status().started; }, std::chrono::seconds(5)));
  int st = 0;
  ASSERT_EQ(::waitpid(suena, &st, 0), suena);
  dormir(0.5);
  EXPECT_TRUE(cap.status().alive);

  auto [pista, nota] = std::move(cap).stop(0);
  auto [fin, ruta_mic] = std::move(mic.valor()).stop_to_disk();
  ASSERT_TRUE(fin.ok()) << fin.error();
  ASSERT_TRUE(pista);
  EXPECT_EQ(pista->ruta, ruta);
  const Pista s = leer_pista(ruta, cifrada);
  const Pista m = leer_pista(ruta_mic, false);
  EXPECT_NEAR(pista->segundos, s.segundos(), 0.01);
  EXPECT_NEAR(s.segundos(), m.segundos(), 1.6) << "sistema " << s.segundos() << " s, micrófono " << m.segundos() << " s";
  auto a_sys = comienzo_del_tono(s, 0), a_mic = comienzo_del_tono(m, 0);
  ASSERT_TRUE(a_sys && a_mic);
  auto b_sys = comienzo_del_tono(s, *a_mic + 1), b_mic = comienzo_del_tono(m, *a_mic + 1);
  ASSERT_TRUE(b_sys && b_mic);
  EXPECT_NEAR(*a_sys, *a_mic, DESFASE_MAXIMO)
      << "antes de la muerte: sistema " << *a_sys << " s, micrófono " << *a_mic << " s";
  EXPECT_NEAR(*b_sys, *b_mic, DESFASE_MAXIMO) << "después: sistema " << *b_sys << " s, micrófono " << *b_mic << " s";
  ASSERT_TRUE(nota);
  EXPECT_TRUE(std::regex_search(*nota, std::regex("^La grabación no recibió el audio de la llamada del 00:0[2-4] al 00:0[3-5]: ")))
      << *nota;
}

INSTANTIATE_TEST_SUITE_P(Biblioteca, KqtapDetenido, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "cifrada" : "en_claro"; });

// The tool started as the app starts it on an encrypted library
// (`kqtap --fd 3`), its track read here, and its report lines.
struct Herramienta {
  pid_t pid = -1;
  int pista = -1, salida = -1;
  Reloj::time_point lanzada;

  std::mutex m;
  std::vector<std::pair<Reloj::time_point, nlohmann::json>> lineas;
  std::vector<unsigned char> bytes;
  std::atomic<bool> leer{true};
  std::thread lector, informes;

  bool lanzar() {
    int t[2], o[2];
    if (::pipe2(t, O_CLOEXEC) != 0 || ::pipe2(o, O_CLOEXEC) != 0) return false;
    if (t[1] == 3) {
      t[1] = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
      ::close(3);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, t[1], 3);
    std::string bin = KQTAP_BIN, opcion = "--fd", fd = "3";
    char* argv[] = {bin.data(), opcion.data(), fd.data(), nullptr};
    lanzada = Reloj::now();
    const int rc = ::posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(t[1]);
    ::close(o[1]);
    pista = t[0];
    salida = o[0];
    if (rc != 0) return false;
    lector = std::thread([this] {
      std::vector<unsigned char> b(65536);
      while (true) {
        if (!leer) {
          dormir(0.01);
          continue;
        }
        const ssize_t r = ::read(pista, b.data(), b.size());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::lock_guard l(m);
        bytes.insert(bytes.end(), b.begin(), b.begin() + r);
      }
    });
    informes = std::thread([this] {
      std::string pendiente;
      char b[4096];
      ssize_t r;
      while ((r = ::read(salida, b, sizeof b)) > 0 || (r < 0 && errno == EINTR)) {
        if (r < 0) continue;
        pendiente.append(b, std::size_t(r));
        std::size_t pos;
        while ((pos = pendiente.find('\n')) != std::string::npos) {
          auto j = nlohmann::json::parse(pendiente.substr(0, pos), nullptr, false);
          pendiente.erase(0, pos + 1);
          std::lock_guard l(m);
          lineas.emplace_back(Reloj::now(), std::move(j));
        }
      }
    });
    return true;
  }
  std::optional<Reloj::time_point> arrancada() {
    std::lock_guard l(m);
    for (auto& [t, j] : lineas)
      if (j.is_object() && j.value("event", "") == "started") return t;
    return std::nullopt;
  }
  // Seconds from SIGTERM to the tool's exit; none when it did not end in `limite` s.
  std::optional<double> terminar(double limite) {
    const auto t = Reloj::now();
    ::kill(pid, SIGTERM);
    while (desde(t) < limite) {
      int st;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return desde(t);
      }
      dormir(0.02);
    }
    return std::nullopt;
  }
  ~Herramienta() {
    leer = true;
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int st;
      ::waitpid(pid, &st, 0);
    }
    if (lector.joinable()) lector.join();
    if (informes.joinable()) informes.join();
    if (pista >= 0) ::close(pista);
    if (salida >= 0) ::close(salida);
  }
};

// Whoever reads the track stops for 15 s (a slow disk under the app): the
// tool keeps reporting, its track keeps the wall clock's time (what could not
// wait is silence), that silence is counted apart from the audio that reached
// the track, so the app's tracker makes it a stretch of the meeting's note,
// and the tool ends at once when asked.
TEST_F(ServidorDeAudio, KqtapSigueCuandoQuienLeeSuPistaSeDetiene) {
  Herramienta h;
  ASSERT_TRUE(h.lanzar());
  ASSERT_TRUE(esperar_a([&] { return h.arrancada().has_value(); }));
  const auto arranque = *h.arrancada();
  dormir(1);
  h.leer = false;
  const auto quieto = Reloj::now();
  dormir(15);
  h.leer = true;
  const auto sigue = Reloj::now();
  dormir(2);
  const auto cierre = Reloj::now();
  auto tardo = h.terminar(8);
  ASSERT_TRUE(tardo) << "kqtap no terminó en 8 s";
  EXPECT_LT(*tardo, 1.5);
  const double fuera = desde(h.lanzada);
  h.lector.join();
  h.informes.join();

  // Status lines all along the stop: never 2 s without one.
  std::vector<Reloj::time_point> estados;
  double relleno = 0;
  for (auto& [t, j] : h.lineas)
    if (j.is_object() && j.contains("frames")) {
      estados.push_back(t);
      relleno = j.value("padded", 0.0);
    }
  double hueco = 0;
  for (std::size_t i = 1; i < estados.size(); ++i)
    if (estados[i] > quieto && estados[i - 1] < sigue) hueco = std::max(hueco, desde(estados[i - 1], estados[i]));
  EXPECT_LT(hueco, 2.0);
  // What could not wait for the reader was written as silence.
  EXPECT_GT(relleno, 2.0);
  const Pista p = de_bytes(h.bytes);
  ASSERT_GT(p.rate, 0u);
  duracion_cabal(p.segundos(), desde(arranque, cierre), fuera);

  // The app's tracker, given those lines, has the silence as one stretch of
  // the track: from about when the reader's 5 s and the pipe's were used up
  // to when it read again, and the note names it.
  system_audio::Tracker t;
  for (auto& [cuando, j] : h.lineas) t.aplicar_linea(j.dump(), cuando);
  t.cerrar_tramos(p.segundos());
  ASSERT_EQ(t.sin_entrega.tramos.size(), 1u);
  const auto [a, b] = t.sin_entrega.tramos[0];
  const double parada = desde(arranque, quieto);
  EXPECT_GT(a, parada + 4.5) << "del " << a << " al " << b << " s; la lectura se paró a los " << parada << " s";
  EXPECT_LT(a, parada + 8);
  // Its end comes with the first status line after the reading resumed (a
  // second apart), in the track's seconds, which are the moments the output
  // plays its audio: a tenth of a second past the moment it is read here.
  EXPECT_NEAR(b, desde(arranque, sigue), 1.6) << "del " << a << " al " << b << " s";
  EXPECT_NE(system_audio::nota_de_tramos(t.sin_entrega.tramos, 0).value_or("").find(
                "La grabación no recibió el audio de la llamada del " + system_audio::reloj_de_pista(a)),
            std::string::npos);
}

TEST_F(ServidorDeAudio, KqtapTerminaAunqueNadieLeaSuPista) {
  Herramienta h;
  ASSERT_TRUE(h.lanzar());
  ASSERT_TRUE(esperar_a([&] { return h.arrancada().has_value(); }));
  h.leer = false;
  dormir(2);
  auto tardo = h.terminar(8);
  h.leer = true;
  ASSERT_TRUE(tardo) << "kqtap no terminó en 8 s";
  EXPECT_LT(*tardo, 4.5);
}

// The take's start the app hands the tool (`--desde`, seconds of
// CLOCK_MONOTONIC) is a plain decimal number within the last minute before
// the moment the track goes on from: the tool pads with silence from there,
// and a start far back (0 is the machine's boot) would fill the disk with
// it. A refusal is said on standard error and leaves no file; an accepted
// start goes on to the sound server (here there is none to reach).
struct CasoDelComienzo {
  const char* nombre;
  // The options, with "{ahora±s}" for a moment of CLOCK_MONOTONIC.
  std::vector<std::string> opciones;
  bool aceptado;
  const char* dice;
};

class ComienzoDeLaToma : public ::testing::TestWithParam<CasoDelComienzo> {};

TEST_P(ComienzoDeLaToma, SoloUnMomentoDelUltimoMinutoEnNumerosLlanos) {
  const auto& c = GetParam();
  timespec ts{};
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0);
  const double ahora = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  const fs::path dir = fs::path(NUVARO_TEST_TMP) / "kqtap_comienzo" / c.nombre;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path pista = dir / "sistema-1.wav";
  std::vector<std::string> args{KQTAP_BIN};
  for (auto o : c.opciones) {
    if (o.rfind("{ahora", 0) == 0) {
      char b[64];
      std::snprintf(b, sizeof b, "%.6f", ahora + std::stod(o.substr(6, o.size() - 7)));
      o = b;
    }
    args.push_back(o);
  }
  args.push_back(pista.string());
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // No sound server to reach: an accepted start ends there.
  std::string servidor = "PULSE_SERVER=unix:" + (dir / "no-hay").string();
  std::vector<char*> env{servidor.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  std::string dicho;
  char b[512];
  for (ssize_t r; (r = ::read(err[0], b, sizeof b)) > 0;) dicho.append(b, std::size_t(r));
  ::close(err[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << dicho;
  EXPECT_EQ(WEXITSTATUS(st), c.aceptado ? 1 : 2) << dicho;
  EXPECT_TRUE(std::regex_search(dicho, std::regex(c.dice))) << dicho;
  EXPECT_FALSE(fs::exists(pista)) << dicho;
}

INSTANTIATE_TEST_SUITE_P(
    Kqtap, ComienzoDeLaToma,
    ::testing::Values(
        CasoDelComienzo{"arranque_del_equipo", {"--desde", "0"}, false,
                        R"(^kqtap: el comienzo de la toma \(--desde 0\) queda \d+ s antes de donde sigue la pista: kqtap rellena con silencio un minuto como mucho\n$)"},
        CasoDelComienzo{"hace_una_hora", {"--desde", "{ahora-3600}"}, false, "queda 3600 s antes de donde sigue la pista"},
        CasoDelComienzo{"futuro", {"--desde", "{ahora+30}"}, false,
                        R"(^kqtap: el comienzo de la toma \(--desde \d+\) todavía no llegó: ahora es \d+\n$)"},
        CasoDelComienzo{"hexadecimal", {"--desde", "0x10"}, false, "^kqtap: uso: kqtap "},
        CasoDelComienzo{"exponente", {"--desde", "1e3"}, false, "^kqtap: uso: kqtap "},
        CasoDelComienzo{"negativo", {"--desde", "-5"}, false, "^kqtap: uso: kqtap "},
        CasoDelComienzo{"con_espacio", {"--desde", " 5"}, false, "^kqtap: uso: kqtap "},
        CasoDelComienzo{"tasa_hexadecimal", {"--tasa", "0xBB80", "--tras", "0", "--desde", "{ahora-1}"}, false,
                        "^kqtap: uso: kqtap "},
        CasoDelComienzo{"reciente", {"--desde", "{ahora-2}"}, true, "no se pudo conectar con el servidor de audio"},
        // A track continued an hour into its take: what it holds counts.
        CasoDelComienzo{"seguida", {"--desde", "{ahora-3600}", "--tasa", "48000", "--tras", "172752000"}, true,
                        "no se pudo conectar con el servidor de audio"},
        CasoDelComienzo{"seguida_muy_atras", {"--desde", "{ahora-3600}", "--tasa", "48000", "--tras", "4800000"}, false,
                        "queda 3500 s antes de donde sigue la pista"}),
    [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace

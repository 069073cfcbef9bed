// The real application, with no stand-in services: a throwaway home and XDG
// folders, the test's own sound server, the generated speech and voice
// models installed. A test page starts and stops a recording through the
// bridge, the queue transcribes it, a second recording is left running, and
// a quit signal must take the app's own quit road: window geometry saved,
// the running recording ended as a finished take, the share folder emptied,
// the models released, exit code 0.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "apoyo/pantalla.hpp"
#include "apoyo/proceso.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "reconocimiento/models.hpp"
#include "plataforma/servidor_de_audio.hpp"
#include "transcripcion/apoyo_transcripcion.hpp"
#include "app/ventana.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace servidor_de_audio;
using namespace std::chrono_literals;

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t veces(const std::string& texto, const std::string& trozo) {
  std::size_t n = 0;
  for (auto p = texto.find(trozo); p != std::string::npos; p = texto.find(trozo, p + 1)) ++n;
  return n;
}

// The app under dbus-run-session (a session bus of its own), its output in a
// file. The signal goes to the app itself, not to the bus wrapper.
class AppEnMarcha {
 public:
  AppEnMarcha(const std::map<std::string, std::string>& entorno, const fs::path& salida) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int fd = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      for (const auto& [k, v] : entorno) ::setenv(k.c_str(), v.c_str(), 1);
      ::execlp("dbus-run-session", "dbus-run-session", "--", MIRTAVOLENS_BIN, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The whole process group ends here, the app's helpers too: they can
  // outlive it by a moment, still writing into the folders the test removes
  // next.
  ~AppEnMarcha() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    if (!terminado_) {
      int st;
      ::waitpid(pid_, &st, 0);
    }
    EXPECT_TRUE(prueba::terminar_grupo(pid_)) << "un proceso de la app siguió vivo tras matarlo";
  }

  // The pid of mirtavolens, a child of the bus wrapper; -1 until it runs.
  pid_t app() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t hijo;
    while (in >> hijo) {
      std::string nombre = leer("/proc/" + std::to_string(hijo) + "/comm");
      if (nombre.rfind("mirtavolens", 0) == 0) return hijo;
    }
    return -1;
  }

  bool enviar(int senal) {
    const pid_t p = app();
    return p > 0 && ::kill(p, senal) == 0;
  }

  // The exit code (of the app, passed on by the wrapper); -1 when it did not
  // end in time or ended by a signal.
  int esperar(std::chrono::seconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    int st = 0;
    while (std::chrono::steady_clock::now() < fin) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        terminado_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool terminado_ = false;
};

// A WAV file whose RIFF and data sizes agree with its length: the writer
// finished it.
struct Wav {
  bool cabecera_valida = false;
  double segundos = 0;
};

Wav leer_wav(const fs::path& p) {
  const std::string b = leer(p);
  Wav w;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
  auto u32 = [&](std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + i, 4);
    return v;
  };
  if (u32(4) != b.size() - 8) return w;
  std::uint32_t tasa = 0, por_segundo = 0;
  for (std::size_t i = 12; i + 8 <= b.size();) {
    const std::string id = b.substr(i, 4);
    const std::uint32_t largo = u32(i + 4);
    if (id == "fmt ") {
      tasa = u32(i + 12);
      por_segundo = u32(i + 16);
    } else if (id == "data") {
      w.cabecera_valida = tasa > 0 && i + 8 + largo == b.size();
      w.segundos = por_segundo ? double(largo) / por_segundo : 0;
      return w;
    }
    i += 8 + largo + (largo & 1);
  }
  return w;
}

class AppReal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pantalla_.lista()) << "Xvfb did not start";
    raiz_ = apoyo::carpeta_nueva("app-real");
    home_ = raiz_ / "home";
    datos_ = raiz_ / "share" / "org.nuvaro.Nuvaro";
    log_ = raiz_ / "state" / "Nuvaro" / "mirtavolens.log";
    for (const char* d : {"home", "share", "state", "config", "cache", "run"}) fs::create_directories(raiz_ / d);
    fs::permissions(raiz_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // The sound server lives under the test's own runtime folder.
    ::setenv("XDG_RUNTIME_DIR", (raiz_ / "run").c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (raiz_ / "run" / "pulse").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (raiz_ / "run" / "pulse" / "native").string()).c_str(), 1);
    ::unsetenv("PULSE_COOKIE");
    servidor_ = lanzar({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                        "--system=false", "--disable-shm=yes", "--load=module-native-protocol-unix",
                        "--load=module-null-sink sink_name=altavoz sink_properties=device.description=Altavoz",
                        "--load=module-null-sink sink_name=micsink sink_properties=device.description=MicSink",
                        "--load=module-remap-source master=micsink.monitor source_name=microfono "
                        "source_properties=device.description=Microfono"},
                       raiz_ / "pulseaudio.log");
    ASSERT_GT(servidor_, 0) << "no se pudo lanzar pulseaudio";
    ASSERT_TRUE(responde(servidor_)) << "el servidor de audio de prueba no respondió: "
                                     << leer(raiz_ / "pulseaudio.log");
    ASSERT_EQ(correr({"pactl", "set-default-sink", "altavoz"}), 0) << leer(raiz_ / "pulseaudio.log");
    ASSERT_EQ(correr({"pactl", "set-default-source", "microfono"}), 0) << leer(raiz_ / "pulseaudio.log");
  }

  void TearDown() override {
    if (servidor_ > 0) {
      ::kill(servidor_, SIGTERM);
      int st;
      ::waitpid(servidor_, &st, 0);
    }
    if (!HasFailure()) fs::remove_all(raiz_);
  }

  std::map<std::string, std::string> entorno(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"HOME", home_.string()},
                                            {"XDG_DATA_HOME", (raiz_ / "share").string()},
                                            {"XDG_STATE_HOME", (raiz_ / "state").string()},
                                            {"XDG_CONFIG_HOME", (raiz_ / "config").string()},
                                            {"XDG_CACHE_HOME", (raiz_ / "cache").string()},
                                            {"XDG_RUNTIME_DIR", (raiz_ / "run").string()},
                                            {"DISPLAY", pantalla_.display()}};
    e.insert(extra.begin(), extra.end());
    return e;
  }

  // The speech model under the catalogue's name of the smallest model, and
  // a voice detector that hears speech in every window.
  void instalar_modelos() {
    fs::create_directories(datos_ / "modelos");
    fs::create_symlink(prueba::modelo_con_tamano_de_catalogo(), datos_ / "modelos" / models::modelos().back().archivo);
    apoyo::escribir_modelo_vad(datos_ / "modelos" / models::silero().archivo, apoyo::Voz::siempre);
  }

  // Moves the main window as a person would (the test display has no window
  // manager, so the window is never configured otherwise); true once the
  // display reports it at its new place and the app has seen the move. The
  // app remembers every move and writes the last one at exit.
  bool mover_ventana(int x, int y) {
    const std::map<std::string, std::string> env = {{"DISPLAY", pantalla_.display()}};
    const std::string donde = "Position: " + std::to_string(x) + "," + std::to_string(y);
    std::string id;
    const bool movida = esperar_a(
        [&] {
          prueba::ejecutar({"xdotool", "search", "--onlyvisible", "--name", "^Nuvaro$", "windowmove", "--sync", "%1",
                            std::to_string(x), std::to_string(y)},
                           env, 10s);
          auto g = prueba::ejecutar(
              {"xdotool", "search", "--onlyvisible", "--name", "^Nuvaro$", "getwindowgeometry", "%1"}, env, 5s);
          if (g.texto.find(donde) == std::string::npos) return false;
          // "Window 1234567" on the first line.
          id = g.texto.substr(0, g.texto.find('\n'));
          id = id.substr(id.find_last_of(' ') + 1);
          return true;
        },
        90s);
    return movida && ronda_por_la_app(std::stoul(id));
  }

  // A round trip through the app's event loop: a _NET_WM_PING sent to its
  // window after the move reaches the app behind the move's ConfigureNotify,
  // and GDK reads the next X event only once the one before has been handled,
  // so the answer (sent to the root window) means the app has seen the move.
  bool ronda_por_la_app(::Window ventana) {
    Display* d = XOpenDisplay(pantalla_.display().c_str());
    if (!d) return false;
    const ::Window raiz = DefaultRootWindow(d);
    XSelectInput(d, raiz, SubstructureNotifyMask);
    const Atom protocolos = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = ventana;
    e.xclient.message_type = protocolos;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = 4242;  // a timestamp of ours, echoed back
    e.xclient.data.l[2] = static_cast<long>(ventana);
    XSendEvent(d, ventana, False, NoEventMask, &e);
    XFlush(d);
    const bool contesto = esperar_a(
        [&] {
          while (XPending(d) > 0) {
            XEvent r;
            XNextEvent(d, &r);
            if (r.type == ClientMessage && r.xclient.message_type == protocolos &&
                static_cast<Atom>(r.xclient.data.l[0]) == ping && r.xclient.data.l[1] == 4242 &&
                static_cast<::Window>(r.xclient.data.l[2]) == ventana)
              return true;
          }
          return false;
        },
        60s);
    XCloseDisplay(d);
    return contesto;
  }
  void geometria_guardada(int x, int y) {
    auto g = ventana::leer_archivo(datos_);
    ASSERT_TRUE(g.has_value()) << diagnostico();
    EXPECT_EQ(g->x, x);
    EXPECT_EQ(g->y, y);
  }

  std::string diagnostico() { return "log:\n" + leer(log_) + "\nsalida:\n" + leer(raiz_ / "salida.txt"); }

  prueba::Pantalla pantalla_;
  fs::path raiz_, home_, datos_, log_;
  pid_t servidor_ = -1;
};

// The page starts a recording, stops it, waits for its transcript, then
// starts a second one and leaves it running.
constexpr const char* kPagina = R"(<!doctype html><meta charset="utf-8"><body><p id="r"></p>
<script type="module">
  import { invoke } from './js/bridge.mjs';
  const r = document.getElementById('r');
  const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const llamar = async (cmd, args) => {
    const x = await invoke(cmd, args);
    if (!x.ok) throw new Error(cmd + ': ' + x.error);
    return x.data;
  };
  try {
    await llamar('start_recording', { captureSystem: false });
    await esperar(3000);
    const parada = await llamar('stop_recording');
    for (let i = 0; i < 1500; i++) {
      const m = await llamar('get_meeting', { id: parada.id });
      if (m.transcript_state === 'lista' || m.transcript_state === 'fallida') break;
      await esperar(100);
    }
    await llamar('start_recording', { captureSystem: false });
    r.textContent = 'grabando';
  } catch (e) {
    r.textContent = 'error ' + e.message;
  }
</script>)";

TEST_F(AppReal, UnaSenalDeTerminarCierraLaGrabacionComoUnaTomaTerminadaYSaleConCero) {
  instalar_modelos();
  const fs::path web = raiz_ / "web";
  fs::create_directories(web / "js");
  fs::copy_file(fs::path(NUVARO_SOURCE_DIR) / "web/js/base/bridge.mjs", web / "js/bridge.mjs");
  std::ofstream(web / "prueba.html") << kPagina;

  // Spoken Spanish keeps reaching the microphone while the app records.
  const fs::path voz = apoyo::voz_hablada("la reunión de hoy empieza con el presupuesto", "es");
  std::atomic<bool> hablar{true};
  std::thread altavoz([&] {
    while (hablar) correr({"paplay", "--device=micsink", voz.string()});
  });

  AppEnMarcha app(entorno({{"NUVARO_WEB", web.string()}, {"NUVARO_PAGINA", "prueba.html"}}), raiz_ / "salida.txt");
  EXPECT_TRUE(mover_ventana(140, 90)) << diagnostico();
  // Running: the first recording transcribed (through Silero), the second
  // one started and holding more than a second of audio.
  auto tomas = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(datos_ / "notas", ec))
      if (e.path().extension() == ".wav") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  const bool en_marcha = esperar_a(
      [&] {
        const std::string log = leer(log_);
        if (veces(log, "[rec] empieza la toma") < 2 || log.find("[vad] detector de voz Silero") == std::string::npos)
          return false;
        auto t = tomas();
        std::error_code ec;
        const auto bytes = t.size() == 2 ? fs::file_size(t.back(), ec) : 0;
        return !ec && bytes > 44 + 2 * 16000 * 2;
      },
      180s);
  hablar = false;
  altavoz.join();
  ASSERT_TRUE(en_marcha) << diagnostico();
  // Something left to share must not outlive the app.
  std::ofstream(datos_ / "compartir" / "entrega.md") << "borrador";

  ASSERT_TRUE(app.enviar(SIGTERM)) << diagnostico();
  app.enviar(SIGINT);  // a second quit signal while the first quit runs changes nothing
  EXPECT_EQ(app.esperar(60s), 0) << diagnostico();

  const std::string log = leer(log_);
  // Start-up published the data folder to the voice detector: Silero trimmed
  // the first recording's track.
  EXPECT_NE(log.find("[vad] detector de voz Silero cargado de " +
                     (datos_ / "modelos" / models::silero().archivo).string()),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[vad] Silero no se pudo cargar"), std::string::npos) << log;
  // Exit: the running recording closed and stored, the models released.
  EXPECT_EQ(veces(log, "[salida] cerrando una grabación en curso"), 1u) << log;
  EXPECT_EQ(veces(log, "[rec] detenida: 1 toma(s)"), 2u) << log;
  EXPECT_EQ(log.find("[salida] un modelo sigue transcribiendo"), std::string::npos) << log;
  geometria_guardada(140, 90);
  EXPECT_TRUE(fs::is_directory(datos_ / "compartir"));
  EXPECT_TRUE(fs::is_empty(datos_ / "compartir"));

  // Both takes are finished WAV files.
  const auto t = tomas();
  ASSERT_EQ(t.size(), 2u);
  for (const auto& p : t) {
    const Wav w = leer_wav(p);
    EXPECT_TRUE(w.cabecera_valida) << p;
    EXPECT_GT(w.segundos, 1.0) << p;
  }
  // The library: the first meeting transcribed, the second stored with its
  // take and queued for the next start, none left "grabando".
  auto c = db::open_con_clave(datos_, std::nullopt);
  ASSERT_TRUE(c.ok()) << c.error();
  std::vector<std::pair<std::int64_t, std::string>> reuniones;
  {
    auto s = db::Sentencia::preparar(c.valor(), "SELECT id, transcript_state FROM meetings ORDER BY id");
    ASSERT_TRUE(s.ok()) << s.error();
    while (true) {
      auto f = s.valor().paso();
      ASSERT_TRUE(f.ok()) << f.error();
      if (!f.valor()) break;
      reuniones.emplace_back(s.valor().entero(0), s.valor().texto(1));
    }
  }
  ASSERT_EQ(reuniones.size(), 2u);
  EXPECT_EQ(reuniones[0].second, "lista");
  EXPECT_EQ(reuniones[1].second, "pendiente");
  auto toma = db::Sentencia::preparar(c.valor(), "SELECT mic_path FROM takes WHERE meeting_id = ?1", reuniones[1].first);
  ASSERT_TRUE(toma.ok());
  auto f = toma.valor().paso();
  ASSERT_TRUE(f.ok() && f.valor());
  EXPECT_EQ(toma.valor().texto(0), t.back().string());
  auto trabajos = db::Sentencia::preparar(
      c.valor(), "SELECT count(*) FROM transcription_jobs WHERE meeting_id = ?1 AND estado = 'en cola'",
      reuniones[1].first);
  ASSERT_TRUE(trabajos.ok());
  ASSERT_TRUE(trabajos.valor().paso().valor());
  EXPECT_EQ(trabajos.valor().entero(0), 1);
}

// Every quit signal takes the same road: geometry saved, exit code 0.
TEST_F(AppReal, CadaSenalDeSalidaGuardaLaVentanaYSaleConCero) {
  for (int senal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(senal));
    fs::remove_all(raiz_ / "share");
    fs::remove_all(raiz_ / "state");
    AppEnMarcha app(entorno(), raiz_ / "salida.txt");
    const int x = 100 + senal, y = 60 + senal;
    ASSERT_TRUE(mover_ventana(x, y)) << diagnostico();
    ASSERT_TRUE(app.enviar(senal)) << diagnostico();
    EXPECT_EQ(app.esperar(60s), 0) << diagnostico();
    geometria_guardada(x, y);
  }
}

}  // namespace

// The test's own sound server: a PulseAudio daemon under a private runtime
// folder with virtual devices (two null sinks as outputs, a microphone that
// hears what is played into "micsink"), the real audio layer connected to it,
// and helpers to make, play and measure WAV files. Tests fail with the reason
// when the daemon cannot start.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/pistas.hpp"
#include "plataforma/audio_pulse.hpp"
#include "grabacion/dispositivos.hpp"

extern char** environ;

namespace servidor_de_audio {

namespace fs = std::filesystem;

// One folder per test process: ctest may run several servers at once.
inline fs::path raiz() { return fs::path(NUVARO_TEST_TMP) / "plataforma_audio" / std::to_string(::getpid()); }

inline pid_t lanzar(const std::vector<std::string>& args, const fs::path& log = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline int correr(const std::vector<std::string>& args) {
  pid_t pid = lanzar(args);
  if (pid < 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Waits for a condition the code under test brings about; false when it
// never came. The limit only stops a wait that would hang.
inline bool esperar_a(const std::function<bool()>& listo, std::chrono::seconds limite = std::chrono::seconds(30)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (listo()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return listo();
}

// Waits until the daemon started as `pid` answers (`pactl info`); false when
// it ended first. The limit only stops a daemon that hangs.
inline bool responde(pid_t pid) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < fin) {
    if (correr({"pactl", "info"}) == 0) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;  // ended (left for the caller to reap)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A mono 16-bit WAV of the samples given, in the test's folder.
inline fs::path escribir_wav(const std::string& nombre, std::uint32_t rate, const std::vector<std::int16_t>& x) {
  auto p = raiz() / nombre;
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4), u32(36 + 2 * std::uint32_t(x.size())), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate),
      u32(rate * 2), u16(2), u16(16), f.write("data", 4), u32(2 * std::uint32_t(x.size()));
  f.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * 2));
  return p;
}

// A 16-bit mono WAV of `tono` s of 440 Hz at amplitude 0.5.
inline fs::path generar_wav(const std::string& nombre, std::uint32_t rate, double tono) {
  std::vector<std::int16_t> x(std::size_t(tono * rate));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::int16_t(0.5 * 32767 * std::sin(2 * M_PI * 440 * double(i) / rate));
  return escribir_wav(nombre, rate, x);
}

struct Medida {
  double segundos = 0;       // as the header says
  double segundos_sonido = 0;  // samples inside 50 ms blocks whose RMS is above 0.1
  double rms_sonido = 0;
};

inline Medida medir(const fs::path& p) {
  Medida m;
  m.segundos = audio::wav_seconds(p).value_or(-1);
  std::ifstream f(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  std::uint32_t rate = 0;
  std::uint16_t canales = 1;
  std::memcpy(&canales, b.data() + 22, 2);
  std::memcpy(&rate, b.data() + 24, 4);
  std::vector<std::int16_t> x((b.size() - 44) / 2);
  std::memcpy(x.data(), b.data() + 44, x.size() * 2);
  const std::size_t bloque = rate / 20 * canales;
  double energia = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + bloque <= x.size(); i += bloque) {
    double e = 0;
    for (std::size_t k = 0; k < bloque; ++k) e += double(x[i + k]) * x[i + k] / (32767.0 * 32767.0);
    if (std::sqrt(e / bloque) > 0.1) {
      energia += e;
      n += bloque;
    }
  }
  m.segundos_sonido = double(n) / canales / rate;
  m.rms_sonido = n ? std::sqrt(energia / n) : 0;
  return m;
}

// A track keeps pace with the wall clock: silence fills what did not arrive,
// so it may trail by the writer's allowance (0.5 s) plus its threshold (1 s).
// The clock is read twice around the capture: `dentro` from the return of
// the call that opened it to the call that closed it (the track holds at
// least that), `fuera` from before the opening call to the return of the
// closing one (the track holds no more). Opening and closing take their own
// time on a busy machine, which neither side may count for the track.
inline void duracion_cabal(double pista, double dentro, double fuera) {
  EXPECT_LE(pista, fuera + 0.3);
  EXPECT_GE(pista, dentro - 1.6);
}

class ServidorDeAudio : public ::testing::Test {
 protected:
  static inline pid_t servidor_ = -1;
  static inline std::string motivo_;

  static void SetUpTestSuite() {
    fs::remove_all(raiz());
    fs::create_directories(raiz() / "run");
    fs::create_directories(raiz() / "home");
    ::setenv("XDG_RUNTIME_DIR", (raiz() / "run").c_str(), 1);
    ::setenv("HOME", (raiz() / "home").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (raiz() / "run" / "pulse").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (raiz() / "run" / "pulse" / "native").string()).c_str(), 1);
    ::unsetenv("PULSE_COOKIE");
    servidor_ = lanzar({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                        "--system=false", "--disable-shm=yes", "--load=module-native-protocol-unix",
                        "--load=module-null-sink sink_name=altavoz sink_properties=device.description=Altavoz",
                        "--load=module-null-sink sink_name=otro sink_properties=device.description=Otro",
                        "--load=module-null-sink sink_name=micsink sink_properties=device.description=MicSink",
                        "--load=module-remap-source master=micsink.monitor source_name=microfono "
                        "source_properties=device.description=Microfono"},
                       raiz() / "pulseaudio.log");
    if (servidor_ < 0) {
      motivo_ = "no se pudo lanzar pulseaudio";
      return;
    }
    if (!responde(servidor_)) {
      motivo_ = "el servidor de audio de prueba no respondió (ver " + (raiz() / "pulseaudio.log").string() + ")";
      return;
    }
    if (correr({"pactl", "set-default-sink", "altavoz"}) != 0 ||
        correr({"pactl", "set-default-source", "microfono"}) != 0) {
      motivo_ = "el servidor de audio de prueba no arrancó (ver " + (raiz() / "pulseaudio.log").string() + ")";
      return;
    }
    auto a = plataforma::conectar_audio_pulse("Nuvaro pruebas");
    if (!a) {
      motivo_ = "no se pudo conectar con el servidor de prueba: " + a.error();
      return;
    }
    recorder::instalar_audio(a.valor());
  }

  static void TearDownTestSuite() {
    recorder::instalar_audio(nullptr);
    if (servidor_ > 0) {
      ::kill(servidor_, SIGTERM);
      int st;
      ::waitpid(servidor_, &st, 0);
      servidor_ = -1;
    }
    std::error_code ec;
    fs::remove_all(raiz(), ec);
  }

  void SetUp() override {
    if (!motivo_.empty()) FAIL() << "sin servidor de audio: " << motivo_;
  }
};

}  // namespace servidor_de_audio

// The built keyring tool end to end: what its command line refuses (argv and
// standard input only, nothing of the keyring needed), and its work against a
// real desktop keyring this test starts on a bus of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/proceso.hpp"
#include "cifrado/secreto.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kKqvault = std::string(NUVARO_BINARY_DIR) + "/src/kqvault";
const std::string kKqvaultPrueba = std::string(NUVARO_BINARY_DIR) + "/src/kqvault_prueba";

struct Corrida {
  int codigo = -1;
  std::string salida;
  std::string diagnostico;
};

// In a forked child: a minimal environment plus `entorno`, then argv.
[[noreturn]] void ejecutar_en_el_hijo(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& entorno) {
  ::clearenv();
  ::setenv("PATH", "/usr/bin:/bin:/usr/sbin:/sbin", 1);
  for (const auto& [k, v] : entorno) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  ::execvp(a[0], a.data());
  ::_exit(127);
}

// Runs argv with `entrada` on standard input (closed after it) and the given
// environment on top of a minimal one; collects both outputs apart.
Corrida correr(const std::vector<std::string>& argv, const std::string& entrada,
               const std::map<std::string, std::string>& entorno) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ejecutar_en_el_hijo(argv, entorno);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  if (!entrada.empty()) (void)!::write(in[1], entrada.data(), entrada.size());
  ::close(in[1]);
  Corrida c;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  char b[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, 60000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const ssize_t n = ::read(fds[i].fd, b, sizeof b);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        (i == 0 ? c.salida : c.diagnostico).append(b, static_cast<std::size_t>(n));
      }
    }
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  c.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return c;
}

// The reply: exactly one line of one JSON object.
json respuesta(const Corrida& c) {
  EXPECT_FALSE(c.salida.empty());
  EXPECT_EQ(c.salida.back(), '\n');
  EXPECT_EQ(c.salida.find('\n'), c.salida.size() - 1) << c.salida;
  EXPECT_EQ(c.diagnostico, "") << "the tool writes nothing on standard error";
  return json::parse(c.salida);
}

std::string b64_de(std::size_t n, unsigned char relleno) {
  std::vector<unsigned char> v(n, relleno);
  return vault::a_base64(vault::Vista(v.data(), v.size()));
}

// No session bus at all: whatever reaches the keyring fails there, so a
// refusal that comes first is the tool's own.
const std::map<std::string, std::string> kSinBus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};

TEST(Kqvault, RechazaLoQueLlegaMalPorArgvYStdin) {
  struct Caso {
    std::vector<std::string> args;
    std::string entrada;
    std::string error;
  };
  const std::string k32 = b64_de(32, 7);
  const std::vector<Caso> casos = {
      {{}, "", "uso: kqvault estado | guardar | guardar-secreto (base64 por stdin) | leer | leer-secreto | borrar"},
      {{"LEER"}, "", "orden desconocida: LEER"},
      {{"Guardar"}, k32 + "\n", "orden desconocida: Guardar"},
      {{"sonda"}, "", "orden desconocida: sonda"},
      {{""}, "", "orden desconocida: "},
      {{"guardar", "otro"}, k32 + "\n", "la clave se entrega por stdin, no como argumento"},
      {{"guardar", k32}, "", "la clave se entrega por stdin, no como argumento"},
      {{"guardar-secreto", "x"}, "QUJD\n", "la clave se entrega por stdin, no como argumento"},
      {{"guardar"}, "", "falta la clave en base64 por stdin"},
      {{"guardar"}, "\n" + k32 + "\n", "falta la clave en base64 por stdin"},
      {{"guardar-secreto"}, "", "falta la clave en base64 por stdin"},
      {{"guardar"}, k32.substr(0, 20) + " " + k32.substr(20) + "\n", "lo que se guarda llega en base64 por stdin"},
      {{"guardar-secreto"}, "QUI\n", "lo que se guarda llega en base64 por stdin"},
      {{"guardar-secreto"}, "QU=I\n", "lo que se guarda llega en base64 por stdin"},
      {{"guardar-secreto"}, "====\n", "lo que se guarda llega en base64 por stdin"},
      {{"guardar-secreto"}, "QUJD\r\n", "lo que se guarda llega en base64 por stdin"},
      {{"guardar"}, b64_de(31, 1) + "\n", "la clave debe ser 32 bytes en base64"},
      {{"guardar"}, b64_de(33, 1) + "\n", "la clave debe ser 32 bytes en base64"},
      {{"guardar"}, "QUJD\n", "la clave debe ser 32 bytes en base64"},
      {{"leer"}, "", "solo la app puede pedir la clave"},
      {{"leer-secreto"}, "", "solo la app puede pedir la clave"},
      {{"leer", "de", "mas"}, "", "solo la app puede pedir la clave"},
  };
  for (const std::string& herramienta : {kKqvault, kKqvaultPrueba}) {
    for (const Caso& c : casos) {
      std::vector<std::string> argv = {herramienta};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const Corrida r = correr(argv, c.entrada, kSinBus);
      SCOPED_TRACE(herramienta + " " + (c.args.empty() ? "" : c.args[0]) + " <" + c.entrada + ">");
      EXPECT_EQ(r.codigo, 1);
      const json j = respuesta(r);
      EXPECT_EQ(j.at("ok"), false);
      EXPECT_EQ(j.at("error"), c.error);
      EXPECT_EQ(j.size(), 2u);
    }
  }
}

// A real keyring on a bus of the test's own: dbus-daemon, then
// gnome-keyring-daemon unlocked with a password on its standard input.
class Llavero : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raiz_ = prueba::carpeta_temporal("llavero");
    for (const char* d : {"home", "run", "datos", "config"}) fs::create_directories(fs::path(raiz_) / d);
    fs::permissions(fs::path(raiz_) / "run", fs::perms::owner_all);
    entorno_ = {{"HOME", raiz_ + "/home"},
                {"LANG", "C.UTF-8"},
                {"XDG_RUNTIME_DIR", raiz_ + "/run"},
                {"XDG_DATA_HOME", raiz_ + "/datos"},
                {"XDG_CONFIG_HOME", raiz_ + "/config"}};
    bus_ = lanzar({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, "", true);
    ASSERT_FALSE(direccion_.empty());
    entorno_["DBUS_SESSION_BUS_ADDRESS"] = direccion_;
    llavero_ = lanzar({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      "contraseña de prueba", false);
    // Ready once the tool's probe stores and finds an item.
    for (int i = 0; i < 100; ++i) {
      const Corrida r = correr({kKqvault, "estado"}, "", entorno_);
      if (r.salida.find("\"llavero\":true") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the test keyring did not start";
  }
  static void TearDownTestSuite() {
    for (pid_t p : {llavero_, bus_}) {
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
    }
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  static pid_t lanzar(const std::vector<std::string>& argv, const std::string& entrada, bool leer_direccion) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ejecutar_en_el_hijo(argv, entorno_);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!entrada.empty()) (void)!::write(in[1], entrada.data(), entrada.size());
    ::close(in[1]);
    if (leer_direccion) {
      char c;
      while (::read(out[0], &c, 1) == 1 && c != '\n') direccion_ += c;
    }
    ::close(out[0]);
    return pid;
  }

  static Corrida kq(const std::string& palabra, const std::string& entrada = "") {
    return correr({kKqvault, palabra}, entrada, entorno_);
  }

  // What the keyring says, asked directly rather than through the tool.
  static std::string secret_tool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/secret-tool");
    return correr(args, "", entorno_).salida;
  }
  static std::size_t cuantas(const std::string& texto, const std::string& que) {
    std::size_t n = 0;
    for (auto p = texto.find(que); p != std::string::npos; p = texto.find(que, p + 1)) ++n;
    return n;
  }

  static inline std::string raiz_;
  static inline std::string direccion_;
  static inline std::map<std::string, std::string> entorno_;
  static inline pid_t bus_ = -1;
  static inline pid_t llavero_ = -1;
};

TEST_F(Llavero, EstadoGuardarReemplazarBorrar) {
  // A fresh keyring: nothing stored, the probe works and leaves nothing.
  json e = respuesta(kq("estado"));
  EXPECT_EQ(e.at("ok"), true);
  EXPECT_EQ(e.at("llavero"), true);
  EXPECT_TRUE(e.at("motivoLlavero").is_null());
  EXPECT_EQ(e.at("guardada"), false);
  EXPECT_EQ(e.at("secreto"), false);
  for (const char* k : {"biometria", "motivo"}) EXPECT_TRUE(e.contains(k)) << k;

  // A second store replaces the first.
  Corrida g = kq("guardar", b64_de(32, 1) + "\n");
  EXPECT_EQ(g.codigo, 0) << g.salida;
  EXPECT_EQ(respuesta(g), json::parse(R"({"ok":true})"));
  g = kq("guardar", b64_de(32, 2) + "\nsegunda línea que no cuenta\n");
  EXPECT_EQ(g.codigo, 0) << g.salida;
  e = respuesta(kq("estado"));
  EXPECT_EQ(e.at("guardada"), true);
  EXPECT_EQ(e.at("secreto"), false);
  // One item under the account, with its label and the newer value.
  const std::string lista = secret_tool({"search", "--all", "servicio", NUVARO_APP_ID, "cuenta", "clave-maestra"});
  EXPECT_EQ(cuantas(lista, "label = Mirtavolens · clave de cifrado"), 1u) << lista;
  EXPECT_EQ(secret_tool({"lookup", "servicio", NUVARO_APP_ID, "cuenta", "clave-maestra"}), std::string(32, '\x02'));

  // The secret takes any length.
  g = kq("guardar-secreto", b64_de(45, 3) + "\n");
  EXPECT_EQ(g.codigo, 0) << g.salida;
  e = respuesta(kq("estado"));
  EXPECT_EQ(e.at("guardada"), true);
  EXPECT_EQ(e.at("secreto"), true);

  // Reading is refused to anyone but the app, before any prompt, even with
  // the items there.
  const Corrida l = kq("leer");
  EXPECT_EQ(l.codigo, 1);
  EXPECT_EQ(respuesta(l).at("error"), "solo la app puede pedir la clave");
  EXPECT_EQ(l.salida.find("clave\":\""), std::string::npos);

  // Deleting takes both; deleting again finds nothing and still succeeds.
  EXPECT_EQ(kq("borrar").codigo, 0);
  e = respuesta(kq("estado"));
  EXPECT_EQ(e.at("guardada"), false);
  EXPECT_EQ(e.at("secreto"), false);
  EXPECT_EQ(respuesta(kq("borrar")), json::parse(R"({"ok":true})"));

  // Only the secret: deleting still succeeds.
  EXPECT_EQ(kq("guardar-secreto", "QUJD\n").codigo, 0);
  EXPECT_EQ(kq("borrar").codigo, 0);
  EXPECT_EQ(respuesta(kq("estado")).at("secreto"), false);
}

TEST_F(Llavero, LaSondaNoDejaNada) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(respuesta(kq("estado")).at("llavero"), true);
  // Nothing under this build's service name but what was stored on purpose.
  const std::string todo = secret_tool({"search", "--all", "servicio", NUVARO_APP_ID});
  EXPECT_EQ(todo.find("sonda-"), std::string::npos) << todo;
  EXPECT_EQ(secret_tool({"search", "--all", "xdg:schema", NUVARO_APP_ID}).find("sonda-"), std::string::npos);
}

TEST_F(Llavero, SinLlaveroEnMarchaNadaSeGuardaYElEstadoLoDice) {
  const Corrida r = correr({kKqvault, "guardar"}, b64_de(32, 9) + "\n", kSinBus);
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(respuesta(r).at("error"), "no se pudo guardar en el llavero (el llavero del sistema no está en marcha)");
  const json e = respuesta(correr({kKqvault, "estado"}, "", kSinBus));
  EXPECT_EQ(e.at("ok"), true);
  EXPECT_EQ(e.at("llavero"), false);
  EXPECT_EQ(e.at("motivoLlavero"), "el llavero del sistema no está en marcha");
}

}  // namespace

namespace {

// A process in the background with a minimal environment plus `entorno`.
pid_t en_fondo(const std::vector<std::string>& argv, const std::map<std::string, std::string>& entorno) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int nulo = ::open("/dev/null", O_RDWR);
    ::dup2(nulo, 0);
    ::dup2(nulo, 1);
    ::dup2(nulo, 2);
    ejecutar_en_el_hijo(argv, entorno);
  }
  return pid;
}

// Whether a server listens on the unix socket `ruta` (its file appears a
// moment before it accepts connections).
bool escucha(const fs::path& ruta) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, ruta.c_str(), sizeof(a.sun_path) - 1);
  const bool si = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(s);
  return si;
}

void terminar(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Ends the processes it holds and removes the folder, also when a test fails.
struct Recoger {
  std::vector<pid_t*> procesos;
  fs::path carpeta;
  ~Recoger() {
    for (pid_t* p : procesos) terminar(*p);
    std::error_code ec;
    if (!carpeta.empty()) fs::remove_all(carpeta, ec);
  }
};

// The status asks polkit whether the two actions this build installs are
// known: a polkitd of the test's own on a private system bus, in a mount
// namespace where polkit's actions folder is one the test fills.
TEST(KqvaultPolkit, ElEstadoVeLasAccionesInstaladas) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
  // polkitd runs as its own user: everything it reaches must be open to it.
  char plantilla[] = "/tmp/nuvaro-polkit-XXXXXX";
  ASSERT_NE(::mkdtemp(plantilla), nullptr);
  const fs::path raiz = plantilla;
  pid_t bus = -1, polkit = -1;
  Recoger recoger{{&polkit, &bus}, raiz};
  fs::permissions(raiz, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const fs::path con = raiz / "con", sin = raiz / "sin";
  fs::create_directories(con);
  fs::create_directories(sin);
  const std::string politica = std::string(NUVARO_APP_ID) + ".llavero.policy";
  fs::copy_file(fs::path(NUVARO_BINARY_DIR) / politica, con / politica);
  const fs::path socket = raiz / "bus";
  {
    std::ofstream f(raiz / "bus.conf");
    f << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path="
      << socket.string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
  }
  const std::map<std::string, std::string> entorno = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket.string()},
                                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  bus = en_fondo({"dbus-daemon", "--config-file=" + (raiz / "bus.conf").string(), "--nofork", "--nopidfile"},
                       entorno);
  // Until the bus accepts connections; the limit only stops one that hangs.
  for (int i = 0; i < 600 && !escucha(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(escucha(socket));
  fs::permissions(socket, fs::perms::all);

  auto estado = [&] { return respuesta(correr({kKqvault, "estado"}, "", entorno)); };
  // No polkit on the bus at all.
  json e = estado();
  EXPECT_EQ(e.at("biometria"), false);
  EXPECT_EQ(e.at("motivo").get<std::string>().rfind("polkit no responde: ", 0), 0u) << e.dump();

  auto con_acciones = [&](const fs::path& carpeta) {
    return en_fondo({"unshare", "-m", "sh", "-c",
                     "mount --bind '" + carpeta.string() + "' /usr/share/polkit-1/actions && exec "
                     "/usr/lib/polkit-1/polkitd --no-debug"},
                    entorno);
  };
  auto esperar_polkit = [&] {
    for (int i = 0; i < 100; ++i) {
      const json m = estado().at("motivo");
      if (!m.is_string() || !m.get<std::string>().starts_with("polkit no responde")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };

  polkit = con_acciones(sin);
  esperar_polkit();
  e = estado();
  EXPECT_EQ(e.at("biometria"), false);
  EXPECT_EQ(e.at("motivo"), "faltan las acciones de polkit de Nuvaro: vuelve a instalar Nuvaro");
  terminar(polkit);

  polkit = con_acciones(con);
  esperar_polkit();
  e = estado();
  EXPECT_EQ(e.at("biometria"), true) << e.dump();
  EXPECT_TRUE(e.at("motivo").is_null());
}

}  // namespace

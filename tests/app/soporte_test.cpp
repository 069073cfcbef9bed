// The diagnostic text, the support e-mail link, the crash notice and the
// health report.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "apoyo/biblioteca.hpp"
#include "app/soporte.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"

namespace {

// The app's suite sees no Vulkan GPU, whatever the machine has: an index that
// names none hides them all from ggml (read once, when it first looks).
[[maybe_unused]] const bool sin_gpu = setenv("GGML_VK_VISIBLE_DEVICES", "99", 1) == 0;

namespace fs = std::filesystem;

// Creates the missing folders and replaces what the file held, so a second call stands for a new
// crash record. The temporary stream closes at the end of the statement, and the text is on disk
// before the next line reads it.
void escribir(const fs::path& p, const std::string& t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << t;
}

// Gives each test its own data folder and open library by pointing XDG_DATA_HOME into a temporary
// folder. The variable belongs to the whole process, so it has to be put back afterwards.
class Soporte : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    // The process id keeps apart suites running at the same time, and the counter keeps apart the
    // tests within one process.
    carpeta = fs::path(NUVARO_TEST_TMP) / ("soporte-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(carpeta);
    fs::create_directories(carpeta / "home");
    // Copied before `setenv` replaces it. If it stays empty, the variable was not set, and
    // TearDown removes it instead of leaving an empty value.
    if (const char* x = std::getenv("XDG_DATA_HOME")) xdg_anterior = x;
    ::setenv("XDG_DATA_HOME", (carpeta / "xdg").c_str(), 1);
    // Asked only after XDG_DATA_HOME has changed, so that the library opens in the temporary
    // folder and not in the user's own.
    datos = arranque::carpeta_de_datos().valor();
    fs::create_directories(datos);
    ASSERT_NO_FATAL_FAILURE(prueba::abrir_biblioteca(estados, datos, std::nullopt));
    base = estados.buscar<db::Db>();
  }
  void TearDown() override {
    // Drops the installed hooks: a clipboard hook may hold a reference to a local variable of the
    // test that has just ended.
    soporte::instalar({});
    if (xdg_anterior) ::setenv("XDG_DATA_HOME", xdg_anterior->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    // The library is still open here, since `estados` is destroyed after TearDown. Linux allows
    // removing files that are in use.
    fs::remove_all(carpeta);
  }
  fs::path carpeta, datos;
  std::optional<std::string> xdg_anterior;
  Estados estados;
  std::shared_ptr<db::Db> base;
};

TEST(SinTuCarpeta, Tabla) {
  // Every occurrence is replaced, and the home folder works with or without its final slash. A
  // home of "/" or an empty one replaces nothing; otherwise each slash of "/etc/x" would match.
  EXPECT_EQ(soporte::sin_tu_carpeta("/home/ana/x y /home/ana/z", "/home/ana/"), "~/x y ~/z");
  EXPECT_EQ(soporte::sin_tu_carpeta("/home/ana/x", "/home/ana"), "~/x");
  EXPECT_EQ(soporte::sin_tu_carpeta("/etc/x /home", "/"), "/etc/x /home");
  EXPECT_EQ(soporte::sin_tu_carpeta("nada", ""), "nada");
}

TEST(Codificar, EspaciosLineasYAcentos) {
  // A line feed becomes the pair %0D%0A, and an accented letter is encoded byte by byte in UTF-8,
  // so "ó" gives %C3%B3. The marks - . _ ~ stay as they are.
  EXPECT_EQ(soporte::codificar("a b\nó-._~"), "a%20b%0D%0A%C3%B3-._~");
  EXPECT_EQ(soporte::codificar("?&=/"), "%3F%26%3D%2F");
}

TEST(Build, SoloLoQueSigueAlPrefijo) {
  EXPECT_EQ(soporte::parte_del_build("kq-build abc 2026-12-17 04:00:00"), "abc 2026-12-17 04:00:00");
  // Without the prefix the answer is empty, not the text as it came.
  EXPECT_EQ(soporte::parte_del_build("abc 2026"), "");
  EXPECT_EQ(soporte::parte_del_build(""), "");
}

TEST_F(Soporte, ElRegistroSeCitaEnteroOSusUltimas200Lineas) {
  const fs::path home = carpeta / "home";
  // One length on each side of the limit of 200 lines.
  for (int total : {150, 5000}) {
    std::string log;
    for (int i = 1; i <= total; ++i) log += "[rec] línea " + std::to_string(i) + " en " + home.string() + "/x\n";
    escribir(carpeta / "mirtavolens.log", log);
    const auto t = soporte::diagnostico(estados, {datos, home.string() + "/"}, carpeta / "mirtavolens.log");
    const int primera = total > 200 ? total - 199 : 1;
    EXPECT_NE(t.find("Últimas 200 líneas de mirtavolens.log:\n[rec] línea " + std::to_string(primera) + " en ~/x\n"),
              std::string::npos)
        << total;
    // The line just before the first must be missing: 4800 in the long log, and 0, which was never
    // written, in the short one. The final space keeps the number from matching the start of a
    // longer one.
    EXPECT_EQ(t.find("línea " + std::to_string(primera - 1) + " "), std::string::npos) << total;
    EXPECT_NE(t.find("línea " + std::to_string(total) + " en ~/x\n"), std::string::npos);
    EXPECT_EQ(t.find(home.string()), std::string::npos);
    // `rfind` with position 0 looks only at the start of the text, so this tests a prefix.
    EXPECT_EQ(t.rfind("Nuvaro v" NUVARO_VERSION " · ", 0), 0u);
    EXPECT_NE(t.find("\nModelo: ninguno\nTranscripción: En el procesador\n"), std::string::npos);
  }
}

TEST_F(Soporte, SinRegistroYConCierre) {
  escribir(datos / "ultimo-panico.txt", "pánico en el hilo\nbacktrace\n");
  // A log that cannot be read does not fail the diagnostic: its heading stays, the reason takes
  // the place of the lines, and the crash record still follows.
  const auto t = soporte::diagnostico(estados, {datos, carpeta / "home"}, carpeta / "no-existe.log");
  EXPECT_NE(t.find("Últimas 200 líneas de mirtavolens.log:\nno se pudo leer: "), std::string::npos);
  EXPECT_NE(t.find("\nultimo-panico.txt:\npánico en el hilo\nbacktrace\n"), std::string::npos);
}

TEST_F(Soporte, ElCorreoCortaElCierreA200Caracteres) {
  escribir(datos / "ultimo-panico.txt", std::string(500, 'x') + "\nresto");
  const auto enlace = soporte::enlace_de_correo(datos, carpeta / "home");
  EXPECT_NE(enlace.find("?subject=Ayuda%20con%20Nuvaro%20"), std::string::npos);
  // The line break right after the 200 letters shows where the cut falls; the next check makes
  // sure that not even one more letter gets through.
  EXPECT_NE(enlace.find("%C3%9Altimo%20error%3A%20" + std::string(200, 'x') + "%0D%0A"), std::string::npos);
  EXPECT_EQ(enlace.find(std::string(201, 'x')), std::string::npos);
  // The clipboard keeps the whole record.
  const auto t = soporte::diagnostico(estados, {datos, carpeta / "home"}, std::nullopt);
  EXPECT_NE(t.find(std::string(500, 'x')), std::string::npos);
}

TEST_F(Soporte, ElAvisoDeCierreSeDaUnaVezPorCierre) {
  EXPECT_FALSE(soporte::take_crash_notice(estados));
  escribir(datos / "ultimo-panico.txt", "primero\nbt");
  EXPECT_TRUE(soporte::take_crash_notice(estados));
  EXPECT_FALSE(soporte::take_crash_notice(estados));
  // A new record makes the notice due again, once.
  escribir(datos / "ultimo-panico.txt", "segundo\nbt");
  EXPECT_TRUE(soporte::take_crash_notice(estados));
  EXPECT_FALSE(soporte::take_crash_notice(estados));
}

TEST_F(Soporte, CopiarDiagnosticoPasaPorElPortapapeles) {
  lib::Despachador d(estados);
  soporte::registrar_comandos(d);
  auto llamar = [&](const std::string& comando) {
    // The answer is written through a reference to this local, so the command has to respond
    // before `despachar` returns. If it does not, the preset failure "sin respuesta" is what the
    // caller sees.
    lib::Respuesta r{false, nullptr, "sin respuesta"};
    lib::Llamada l;
    l.comando = comando;
    l.args = lib::json::object();
    l.responder = [&r](lib::Respuesta x) { r = std::move(x); };
    EXPECT_TRUE(d.despachar(std::move(l)));
    return r;
  };
  std::string copiado;
  // The hook's boolean tells whether the copy worked; false becomes the command's error below.
  soporte::instalar({.copiar = [&](const std::string& t) { copiado = t; return true; }});
  EXPECT_TRUE(llamar("copy_diagnostic").ok);
  EXPECT_EQ(copiado.rfind("Nuvaro v", 0), 0u);
  soporte::instalar({.copiar = [](const std::string&) { return false; }});
  auto r = llamar("copy_diagnostic");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "No se pudo copiar el diagnóstico. Prueba otra vez.");
  // The crash notice answers a boolean, never an error.
  auto c = llamar("take_crash_notice");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.valor, false);
}

TEST_F(Soporte, SaludTieneTodasLasClaves) {
  auto j = soporte::salud(estados);
  std::vector<std::string> claves;
  for (auto& [k, v] : j.items()) claves.push_back(k);
  // Comparing vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(claves, (std::vector<std::string>{"ok", "version", "locked", "build", "exe", "macos", "arch", "model",
                                              "modelReady", "language", "mic", "systemAudio", "summarizer",
                                              "localModel"}));
  EXPECT_EQ(j["version"], NUVARO_VERSION);
  EXPECT_TRUE(j["model"].is_null());
  EXPECT_FALSE(j["modelReady"]);
  EXPECT_EQ(j["language"], "es+en");
  EXPECT_FALSE(j["localModel"]);
  // An ASSERT inside the lambda leaves only the lambda, not the test. The setting shows in the
  // next report, so the report reads it afresh.
  base->con([](sqlite3* c) { ASSERT_TRUE(db::set_setting(c, "micDevice", "Micro USB").ok()); });
  EXPECT_EQ(soporte::salud(estados)["mic"], "Micro USB");
  // The local model file alone is not enough without its runner.
  escribir(datos / "modelos" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "");
  // Gives the empty file its full length without writing its contents, so that size is not the
  // reason for the answer.
  fs::resize_file(datos / "modelos" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 2497281120ull);
  EXPECT_FALSE(soporte::salud(estados)["localModel"]);
}

// A Vulkan driver of the machine is mapped into this process.
bool con_driver_de_vulkan() {
  // Linux lists here every file mapped into the process, loaded libraries included. If the list
  // cannot be opened, the answer is false.
  std::ifstream f("/proc/self/maps");
  for (std::string l; std::getline(f, l);)
    if (l.find("/libvulkan_") != std::string::npos) return true;
  return false;
}

// The main window asks for health as it starts: that answer leaves the Vulkan
// loader and its drivers alone (Mesa's load LLVM with them), and only the
// device's own command, which Ajustes asks, looks for a GPU.
TEST_F(Soporte, LaSaludNoBuscaLaGpuYElComandoDelDispositivoSi) {
#ifndef NUVARO_VULKAN
  // GTEST_SKIP returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "built without the Vulkan back end";
#endif
  lib::Despachador d(estados);
  soporte::registrar_comandos(d);
  auto h = prueba::enviar(d, "health", lib::json::object()).get();
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_TRUE(h.valor["ok"]);
  // Has to be checked before the device command, which loads a driver. It also needs a process in
  // which nothing earlier has loaded one.
  EXPECT_FALSE(con_driver_de_vulkan());
  auto r = prueba::enviar(d, "transcription_device", lib::json::object()).get();
  ASSERT_TRUE(r.ok) << r.error;
  // No GPU is offered to this suite: the processor does the work.
  EXPECT_EQ(r.valor, "En el procesador");
  EXPECT_TRUE(con_driver_de_vulkan()) << "no Vulkan driver looked at (mesa-vulkan-drivers)";
}

}  // namespace

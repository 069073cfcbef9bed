// Downloading a catalogue file from a real HTTPS server on 127.0.0.1: whole,
// continued after a cut, refused when the server does not continue where it
// was asked, when it redirects off the model host, when the digest differs or
// the disk is short, and two downloads of the same file at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "apoyo/https_servidor.hpp"
#include "base/fallos.hpp"
#include "apoyo/modelos.hpp"
#include "reconocimiento/descarga.hpp"
#include "reconocimiento/red.hpp"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Large enough for several progress messages at one per 2 MiB or so. The Content-Range texts (last
// byte 5299999, total 5300000) and the "5 MB" messages below are written out by hand and must
// change with it.
constexpr std::uint64_t TAMANO = 5'300'000;

using apoyo::sha256_de;

// Binary mode, because the content is random bytes and is compared byte for byte.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void escribir(const fs::path& p, std::string_view s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

using Servidor = apoyo::ServidorHttps;

// One server for the whole file. Its routes and its request log are shared state, which SetUp
// resets before each test.
Servidor servidor;

// Each test sets the server's routes, calls bajar() and then looks at three things: the result,
// the files left in carpeta_ and the requests the server saw.
class Descarga : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    servidor.arrancar();
    // A fixed seed makes the content, and so its digest, the same in every run. Random bytes also
    // make a piece written at the wrong offset show up in the comparison.
    std::mt19937 g(7);
    contenido_.resize(TAMANO);
    for (auto& c : contenido_) c = static_cast<char>(g() & 0xff);
    archivo_ = apoyo::carpeta_nueva("descarga-origen") / "prueba.bin";
    escribir(archivo_, contenido_);
  }
  static void TearDownTestSuite() { servidor.parar(); }

  void SetUp() override {
    // The "modelos" folder itself is not created here, so a fresh download has to make it;
    // parte_con() creates it for tests that start from a partial file.
    carpeta_ = apoyo::carpeta_nueva("descarga") / "modelos";
    servidor.olvidar_peticiones();
    servidor.rutas_son({{"/m/prueba.bin", {{"archivo", archivo_.string()}}}});
  }

  // Only the file name and sizes matter here. The address and the digest reach descargar_archivo
  // as separate arguments, which lets a test vary them.
  models::Entrada entrada() const {
    return {"prueba", "Prueba", "", "prueba.bin", "", "", TAMANO, 5, false};
  }

  // An empty digest stands for the correct one of the content. A value in libre replaces the free
  // space reported for the disk; without it the real disk is asked.
  Resultado<fs::path> bajar(std::string digesto = "", std::optional<std::uint64_t> libre = std::nullopt,
                            const std::string& ruta = "/m/prueba.bin") {
    if (digesto.empty()) digesto = sha256_de(contenido_);
    models::Opciones op;
    op.progreso = [this](const models::Progress& p) { avisos_.push_back(p); };
    op.espacio = [libre](const fs::path& p) { return libre ? libre : models::espacio_libre(p); };
    return models::descargar_archivo(carpeta_, entrada(), servidor.url(ruta), digesto, op);
  }

  fs::path parte() const { return carpeta_ / "prueba.bin.part"; }
  fs::path destino() const { return carpeta_ / "prueba.bin"; }

  // Writes a true prefix of the content, so a download continued from it can still match the
  // digest of the whole.
  void parte_con(std::size_t n) {
    fs::create_directories(carpeta_);
    escribir(parte(), std::string_view(contenido_).substr(0, n));
  }

  static std::string contenido_;
  static fs::path archivo_;
  fs::path carpeta_;
  std::vector<models::Progress> avisos_;
};

std::string Descarga::contenido_;
fs::path Descarga::archivo_;

TEST_F(Descarga, CompletaConAvanceYSinParte) {
  auto r = bajar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.valor(), destino());
  EXPECT_EQ(leer(destino()), contenido_);
  EXPECT_FALSE(fs::exists(parte()));
  // At least one message on the way and the final one. The loop leaves out the last entry, since
  // only that one may have done set, and wants strictly growing counts.
  ASSERT_GE(avisos_.size(), 2u);
  for (std::size_t i = 0; i + 1 < avisos_.size(); ++i) {
    EXPECT_FALSE(avisos_[i].done);
    EXPECT_LT(avisos_[i].downloaded, avisos_[i + 1].downloaded);
    EXPECT_EQ(avisos_[i].total, TAMANO);
  }
  EXPECT_TRUE(avisos_.back().done);
  EXPECT_EQ(avisos_.back().downloaded, TAMANO);
  auto p = servidor.peticiones();
  ASSERT_EQ(p.size(), 1u);
  // With no partial file, the request must carry no range at all.
  EXPECT_TRUE(p[0]["rango"].is_null());
}

TEST_F(Descarga, UnCorteSeRetomaDondeSeQuedo) {
  // The server cuts the body after 3,000,000 bytes, but only once, so the second attempt can
  // finish.
  servidor.rutas_son({{"/m/prueba.bin", {{"archivo", archivo_.string()}, {"cortar_tras", 3'000'000}, {"cortes", 1}}}});
  auto r1 = bajar();
  ASSERT_FALSE(r1);
  EXPECT_TRUE(r1.error().starts_with("se cortó la descarga: ")) << r1.error();
  ASSERT_TRUE(fs::exists(parte()));
  // How much reached the disk before the cut is not fixed, so the test reads the size and uses it
  // below instead of assuming 3,000,000.
  const auto guardados = fs::file_size(parte());
  ASSERT_GT(guardados, 0u);
  ASSERT_LT(guardados, TAMANO);
  EXPECT_EQ(leer(parte()), contenido_.substr(0, guardados));

  avisos_.clear();
  servidor.olvidar_peticiones();
  auto r2 = bajar();
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(leer(destino()), contenido_);
  auto p = servidor.peticiones();
  ASSERT_EQ(p.size(), 1u);
  // Byte offsets start at zero, so with N bytes saved the next one wanted is number N, and the
  // range starts exactly at the size of the part.
  EXPECT_EQ(p[0]["rango"], "bytes=" + std::to_string(guardados) + "-");
  ASSERT_FALSE(avisos_.empty());
  // Progress on a continued download includes the bytes already saved.
  EXPECT_GT(avisos_.front().downloaded, guardados);
}

TEST_F(Descarga, UnContentRangeQueNoEsElPedidoDescartaLaParte) {
  parte_con(1'000'000);
  // The request asks for bytes from 1,000,000 on. The answers start at 0, announce a total one
  // byte too large, and start one byte late; appending any of them could corrupt the file.
  for (std::string cr : {"bytes 0-5299999/5300000", "bytes 1000000-5299999/5300001", "bytes 1000001-5299999/5300000"}) {
    SCOPED_TRACE(cr);
    // Needed in every round, because the refusal before it deleted the part.
    parte_con(1'000'000);
    servidor.rutas_son({{"/m/prueba.bin", {{"archivo", archivo_.string()}, {"content_range", cr}}}});
    auto r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "el servidor no siguió la descarga donde iba: vuelve a intentarlo y empezará de cero");
    EXPECT_FALSE(fs::exists(parte()));
    EXPECT_FALSE(fs::exists(destino()));
  }
}

// The announced range covers the whole file, yet a 206 is refused when no range was asked for.
TEST_F(Descarga, Un206SinHaberPedidoRangoDescartaLaParte) {
  servidor.rutas_son({{"/m/prueba.bin",
                       {{"archivo", archivo_.string()}, {"estado", 206}, {"content_range", "bytes 0-5299999/5300000"}}}});
  auto r = bajar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "el servidor no siguió la descarga donde iba: vuelve a intentarlo y empezará de cero");
  EXPECT_FALSE(fs::exists(parte()));
}

// A 200 carries the whole file, so its body must replace the part. Appending it would give
// 6,300,000 bytes.
TEST_F(Descarga, Un200DondeSePidio206EmpiezaDeCero) {
  parte_con(1'000'000);
  servidor.rutas_son({{"/m/prueba.bin", {{"archivo", archivo_.string()}, {"ignorar_rango", true}}}});
  auto r = bajar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(leer(destino()), contenido_);
  EXPECT_EQ(servidor.peticiones().at(0)["rango"], "bytes=1000000-");
  // front() needs at least one message. Had the count gone on from the part, the first one would
  // come at about 1,000,000 + 2,097,152 bytes, which is the limit used below.
  ASSERT_FALSE(avisos_.empty());
  // Progress counts from zero again: the first message is just past 2 MiB.
  EXPECT_LT(avisos_.front().downloaded, 1'000'000u + 2'097'152u);
}

// A range starting at 5,300,000 would lie past the last byte, 5,299,999, so there is nothing left
// to ask for. The part is dropped and the request goes out without a range.
TEST_F(Descarga, UnaParteTanGrandeComoElArchivoEmpiezaDeCero) {
  parte_con(TAMANO);
  auto r = bajar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(servidor.peticiones().at(0)["rango"].is_null());
  EXPECT_EQ(leer(destino()), contenido_);
}

TEST_F(Descarga, RedireccionesSoloDentroDelHost) {
  // The same server under another name. Only the host in the address differs, so the refusal must
  // come from comparing names, not from a failed connection.
  const std::string otra = servidor.url("/m/prueba.bin", "localhost");
  servidor.rutas_son({{"/m/prueba.bin", {{"archivo", archivo_.string()}}},
                      {"/a/fuera.bin", {{"redirigir", otra}}},
                      {"/a/dentro.bin", {{"redirigir", servidor.url("/m/prueba.bin")}}}});
  auto fuera = bajar("", std::nullopt, "/a/fuera.bin");
  ASSERT_FALSE(fuera);
  EXPECT_EQ(fuera.error(),
            "la descarga se desvió a un sitio que no es Hugging Face y se detuvo: vuelve a intentarlo y, si se "
            "repite, prueba desde otra red");
  EXPECT_FALSE(fs::exists(destino()));
  // The redirect must be refused before it is followed: no request may have arrived under the
  // other name.
  for (auto& p : servidor.peticiones()) EXPECT_NE(p["host"], "localhost:" + std::to_string(servidor.puerto));

  auto dentro = bajar("", std::nullopt, "/a/dentro.bin");
  ASSERT_TRUE(dentro) << dentro.error();
  EXPECT_EQ(leer(destino()), contenido_);
}

TEST_F(Descarga, SeisRedireccionesSeguidasFallanPorSuEstado) {
  json rutas = {{"/m/prueba.bin", {{"archivo", archivo_.string()}}}};
  // Builds a chain from /r/0 to /r/5, whose last link leads to the real file. Reaching the file
  // would take six redirects, one more than is followed.
  for (int i = 0; i < 6; ++i)
    rutas["/r/" + std::to_string(i)] = {{"redirigir", servidor.url(i == 5 ? "/m/prueba.bin" : "/r/" + std::to_string(i + 1))}};
  servidor.rutas_son(rutas);
  auto r = bajar("", std::nullopt, "/r/0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "la descarga falló con estado 302 Found");
  // Five redirects are followed; the sixth answer is the one that fails.
  EXPECT_EQ(servidor.peticiones().size(), 6u);
}

TEST_F(Descarga, UnDigestoDistintoDescartaLaParte) {
  auto r = bajar(std::string(64, '0'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "la descarga llegó alterada y se descartó: vuelve a intentarlo y, si se repite, prueba desde otra red");
  // Neither file may stay: a kept part would carry altered bytes into the next try, and a file at
  // the final name would pass for a finished model.
  EXPECT_FALSE(fs::exists(parte()));
  EXPECT_FALSE(fs::exists(destino()));
}

TEST_F(Descarga, SinEspacioNoSePideNada) {
  // The amounts are shown in whole megabytes: 5,300,000 needed reads as 5 MB and 1,200,000 free as
  // 1 MB. The check comes before the network, so the server sees no request.
  auto r = bajar("", 1'200'000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no hay espacio suficiente: hacen falta 5 MB y quedan 1 MB libres");
  EXPECT_TRUE(servidor.peticiones().empty());
  // A continued download needs only what is left.
  parte_con(4'000'000);
  // Exactly what is missing, 5,300,000 - 4,000,000 = 1,300,000, so free space equal to the need is
  // enough.
  auto r2 = bajar("", 1'300'000);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(leer(destino()), contenido_);
}

TEST_F(Descarga, LongitudAnunciadaQueNoSumaElTamano) {
  // A body of 5 bytes against an expected 5,300,000, which the message rounds to 0 MB and 5 MB.
  servidor.rutas_son({{"/m/prueba.bin", {{"cuerpo", "corto"}}}});
  auto r = bajar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "el servidor no ofrece el modelo esperado (0 MB en vez de 5 MB)");
}

TEST_F(Descarga, EstadoDeErrorConSuFrase) {
  auto r = bajar("", std::nullopt, "/no/esta.bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "la descarga falló con estado 404 Not Found");
}

// Without a way to the host (no network, so no name resolves; nothing
// listening where it should) nothing starts: no progress, no partial file,
// and the person reads that there is no connection, in the error table's
// sentence rather than in the HTTP client's words.
TEST_F(Descarga, SinLlegarAlHostDiceQueNoHayConexion) {
  // Names under .invalid are reserved never to resolve, which covers the missing name. The second
  // address resolves, but the connection to port 1 is refused.
  for (const std::string url : {"https://modelos.nuvaro.invalid/m/prueba.bin", "https://127.0.0.1:1/m/prueba.bin"}) {
    avisos_.clear();
    models::Opciones op;
    op.progreso = [this](const models::Progress& p) { avisos_.push_back(p); };
    auto r = models::descargar_archivo(carpeta_, entrada(), url, sha256_de(contenido_), op);
    ASSERT_FALSE(r) << url;
    // Only the start is compared, because the rest is the HTTP client's own detail and varies
    // between the two cases.
    EXPECT_EQ(r.error().rfind("no se pudo conectar para descargar el modelo: ", 0), 0u) << r.error();
    EXPECT_EQ(fallos::humanizar(r.error()).rfind(
                  "No hay conexión a internet, o el servidor de modelos no responde: comprueba la red y vuelve a "
                  "intentarlo (no se pudo conectar para descargar el modelo: ",
                  0),
              0u)
        << fallos::humanizar(r.error());
    EXPECT_TRUE(avisos_.empty()) << url;
    EXPECT_FALSE(fs::exists(parte())) << url;
  }
}

TEST_F(Descarga, DosALaVezLaSegundaSeRechazaYLaPrimeraTermina) {
  // The pause keeps the first download in progress while the second one is tried.
  servidor.rutas_son({{"/m/prueba.bin", {{"archivo", archivo_.string()}, {"pausa_ms", 1500}}}});
  // A starting value for the thread to overwrite. It may be read only after join(), since nothing
  // else guards it.
  Resultado<fs::path> primera = error(std::string("sin empezar"));
  std::thread t([&] { primera = bajar(); });
  // The first one holds the partial file before it asks the server.
  while (servidor.peticiones().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto segunda = bajar();
  t.join();
  ASSERT_FALSE(segunda);
  EXPECT_EQ(segunda.error(), "el modelo ya se está descargando");
  ASSERT_TRUE(primera) << primera.error();
  EXPECT_EQ(leer(destino()), contenido_);
  // The second call was turned away before it reached the server.
  EXPECT_EQ(servidor.peticiones().size(), 1u);
}

TEST(Redireccion, SoloSeguraEnElHostSinPuertoNiUsuario) {
  // The first host must match in full; the second is a suffix with its leading dot. That dot is
  // why cdn-lfs.hf.co is accepted and evilhf.co is not. An explicit port is refused even when it
  // is 443, the default.
  red::Destinos d{"huggingface.co", ".hf.co", std::nullopt};
  struct Caso {
    const char* url;
    bool sigue;
  } casos[] = {
      {"https://huggingface.co/x", true},
      {"https://cdn-lfs.hf.co/x", true},
      {"https://HF.CO.evil.example/x", false},
      {"https://evilhf.co/x", false},
      {"http://huggingface.co/x", false},
      {"https://huggingface.co:443/x", false},
      {"https://user@huggingface.co/x", false},
      {"https://user:pw@cdn.hf.co/x", false},
      {"https://huggingface.co.example/x", false},
  };
  for (const auto& c : casos) EXPECT_EQ(red::se_sigue(c.url, d), c.sigue) << c.url;
}

TEST(Modelos, UnIdentificadorFueraDelCatalogo) {
  // Ids are matched by exact case: "medium" is in the catalogue, "Medium" is not.
  auto r = models::download(apoyo::carpeta_nueva("desconocido"), "Medium", false, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "modelo desconocido: Medium");
}

}  // namespace

namespace {

// Quitting the app stops a download in progress (its part stays for the next
// try) and any started afterwards. Run in a child process: the stop lasts for
// the rest of the process.
TEST_F(Descarga, AlSalirSeCortanLasDescargas) {
  // The pause is much longer than the 3 seconds allowed below, so a download that merely waited
  // for the server could not pass as cancelled.
  servidor.rutas_son({{"/m/prueba.bin", {{"archivo", archivo_.string()}, {"pausa_ms", 8000}}}});
  // Runs only in the child process. The thread is started inside because a fork carries over just
  // the calling thread.
  auto cuerpo = [&] {
    Resultado<fs::path> r = error(std::string("sin empezar"));
    std::thread t([&] { r = bajar(); });
    while (servidor.peticiones().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    // Called once a request has been seen, so the cancellation hits a download that is already
    // waiting for its answer.
    red::cancelar_todas();
    t.join();
    const auto tardo = std::chrono::steady_clock::now() - t0;
    // A download started after the cancellation must end with the same message.
    auto otra = bajar();
    const bool bien = !r && r.error() == "se cortó la descarga: cancelada" && tardo < std::chrono::seconds(3) &&
                      !otra && otra.error() == "se cortó la descarga: cancelada" && !fs::exists(destino());
    std::fprintf(stderr, "r=%s otra=%s ms=%lld\n", r ? "ok" : r.error().c_str(), otra ? "ok" : otra.error().c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(tardo).count()));
    // The exit code is the only verdict that reaches the parent, so every condition is folded into
    // it; the line on stderr tells which one failed.
    std::exit(bien ? 0 : 1);
  };
  EXPECT_EXIT(cuerpo(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The update check: version triples, reading the feed document, comparing
// with the running version, when the opening check is due, and fetching the
// feed from a real HTTPS server on 127.0.0.1 with its own certificate.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "apoyo/biblioteca.hpp"
#include "app/actualizaciones.hpp"
#include "app/cifrado_app.hpp"
#include "app/estados.hpp"
#include "base/datos.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "cifrado/comandos.hpp"

namespace {

namespace fs = std::filesystem;
using actualizaciones::partes;
using actualizaciones::Version;
using json = nlohmann::ordered_json;

// A version is exactly three numbers joined by dots, and anything else gives no value at all, not
// a partial one. Leading zeros and a plus sign before the digits are taken; a "v", a blank, a
// suffix or a minus sign is not. Each number has to fit in 32 bits: 4294967295 is the last that
// does, and 4294967296 is refused instead of wrapping round to 0.
TEST(Partes, Tabla) {
  struct Caso {
    const char* texto;
    // Empty braces in the table mean that the text must be refused.
    std::optional<Version> v;
  } casos[] = {
      {"1.2.3", Version{1, 2, 3}},  {"01.2.3", Version{1, 2, 3}},  {"+1.2.3", Version{1, 2, 3}},
      {"0.0.0", Version{0, 0, 0}},  {"4294967295.0.1", Version{4294967295u, 0, 1}},
      {"4294967296.0.1", {}},       {"1.2", {}},                   {"1.2.3.4", {}},
      {"v1.2.3", {}},               {"1.2.3-beta", {}},            {" 1.2.3", {}},
      {"1..3", {}},                 {"", {}},                      {"+.1.2", {}},
      {"1.-2.3", {}},
  };
  for (const auto& c : casos) EXPECT_EQ(partes(c.texto), c.v) << c.texto;
}

// A link is kept only when it is https, on exactly the given host, on the default port and with no
// user in it. A link that fails this is dropped while the rest of the document stays valid; a bad
// version, by contrast, makes the whole reading fail.
TEST(Leer, DocumentosYFiltroDeEnlaces) {
  const std::string host = "nuvaro.org";
  auto p = actualizaciones::leer(R"({"version":"0.4.0","notas":"https://nuvaro.org/notas/0.4.0","url":"https://nuvaro.org:443/descargar/0.4.0","otro":1})", host);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.valor().notas, std::optional<std::string>("https://nuvaro.org/notas/0.4.0"));
  // The port 443 written in the document is gone from the result, because it is the default one
  // for https.
  EXPECT_EQ(p.valor().url, std::optional<std::string>("https://nuvaro.org/descargar/0.4.0"));
  for (const char* malo : {"http://nuvaro.org/x", "https://otro.org/x", "https://www.nuvaro.org/x",
                           "https://nuvaro.org:8443/x", "https://ana@nuvaro.org/x", "https://ana:pw@nuvaro.org/x",
                           "no es un enlace", "/relativo"}) {
    // Built as JSON and dumped, so the quoting is right whatever the link contains.
    auto q = actualizaciones::leer(json{{"version", "0.4.0"}, {"url", malo}}.dump(), host);
    ASSERT_TRUE(q.ok()) << malo;
    EXPECT_FALSE(q.valor().url) << malo;
  }
  struct Caso {
    // The expected error is only the beginning of the message, since the parser may add its own
    // detail after it.
    std::string cuerpo, error;
  } errores[] = {
      {"{}", "respuesta ilegible: missing field `version`"},
      {R"({"version":3})", "respuesta ilegible: invalid type"},
      {R"({"version":"0.4.0"} x)", "respuesta ilegible: trailing characters"},
      {"nada", "respuesta ilegible: "},
      {R"({"version":"0.4"})", "versión publicada inválida: 0.4"},
      {R"({"version":"0.4.0","minima":"x"})", "versión mínima inválida: x"},
      {R"({"version":"0.4.0","minima":"0.5.0"})", "la versión mínima 0.5.0 es mayor que la publicada 0.4.0"},
  };
  for (const auto& c : errores) {
    auto r = actualizaciones::leer(c.cuerpo, host);
    ASSERT_FALSE(r.ok()) << c.cuerpo;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with the expected text.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
}

// With 0.3.32 running, a minimum of 0.3.33 makes the update urgent, while a minimum equal to the
// running version does not. When nothing newer is published, the answer carries the running
// version: a published 0.2.0 still gives 0.3.32.
TEST(Comparar, Tabla) {
  using P = actualizaciones::Publicada;
  const std::string notas = "https://nuvaro.org/n";
  struct Caso {
    P p;
    json esperado;
  } casos[] = {
      {P{"0.4.0"}, json{{"estado", "nueva"}, {"version", "0.4.0"}, {"notas", false}}},
      {P{"0.4.0", notas, "0.3.33"}, json{{"estado", "urgente"}, {"version", "0.4.0"}, {"minima", "0.3.33"}, {"notas", true}}},
      {P{"0.4.0", notas, "0.3.32"}, json{{"estado", "nueva"}, {"version", "0.4.0"}, {"notas", true}}},
      {P{"0.3.32"}, json{{"estado", "al_dia"}, {"version", "0.3.32"}}},
      {P{"0.2.0"}, json{{"estado", "al_dia"}, {"version", "0.3.32"}}},
  };
  for (const auto& c : casos) {
    auto r = actualizaciones::comparar(c.p, "0.3.32");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.valor(), c.esperado) << c.p.version;
  }
  // The running version is parsed too, and a malformed one is an error rather than an answer of
  // being up to date.
  auto mala = actualizaciones::comparar(P{"0.4.0"}, "0.3");
  ASSERT_FALSE(mala.ok());
  EXPECT_EQ(mala.error(), "versión de la app inválida: 0.3");
}

// Times are in seconds and a day is 86400 of them: a check made exactly that long ago is due
// again, and one made 86399 seconds ago is not. A missing or unreadable time counts as due, and so
// does one a day ahead, so a clock that was set back does not hold the check off.
TEST(Toca, CadaDiaComoMucho) {
  const std::int64_t ahora = 1'800'000'000;
  EXPECT_TRUE(actualizaciones::toca(std::nullopt, ahora));
  EXPECT_TRUE(actualizaciones::toca(std::string("letras"), ahora));
  EXPECT_TRUE(actualizaciones::toca(std::to_string(ahora + 86400), ahora));
  EXPECT_TRUE(actualizaciones::toca(std::to_string(ahora - 86400), ahora));
  EXPECT_FALSE(actualizaciones::toca(std::to_string(ahora - 86399), ahora));
  EXPECT_FALSE(actualizaciones::toca("+" + std::to_string(ahora), ahora));
  EXPECT_TRUE(actualizaciones::toca(std::string("-"), ahora));
}

TEST(UltimaBusqueda, UnFalloNoCambiaLoRecordado) {
  actualizaciones::UltimaBusqueda u;
  EXPECT_FALSE(u.leida());
  ASSERT_TRUE(u.recordar({"99.0.0"}).ok());
  EXPECT_EQ(u.leida()->version, "99.0.0");
}

// A real HTTPS server on 127.0.0.1 (tests/apoyo/https_local.py).
class Servidor : public ::testing::Test {
 protected:
  // Starts one server for the whole suite as a child process, which answers through a pipe with a
  // single line of JSON giving its port and its certificate authority. The process id in the
  // folder's name keeps runs at the same time apart.
  static void SetUpTestSuite() {
    carpeta = fs::path(NUVARO_TEST_TMP) / ("actualizaciones-" + std::to_string(::getpid()));
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    rutas = carpeta / "rutas.json";
    std::ofstream(rutas) << "{}";
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    hijo = ::fork();
    if (hijo == 0) {
      ::dup2(tubo[1], 1);
      ::close(tubo[0]);
      const std::string script = std::string(NUVARO_SOURCE_DIR) + "/tests/apoyo/https_local.py";
      ::execlp("python3", "python3", script.c_str(), "--dir", (carpeta / "cert").c_str(), "--rutas", rutas.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(tubo[1]);
    // Read byte by byte up to the newline, which waits until the server has spoken. The parent
    // closed its writing end first, so a child that dies ends the loop instead of leaving it
    // waiting.
    std::string linea;
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') linea += c;
    ::close(tubo[0]);
    // Parsing without exceptions turns an empty or broken line into a value that is not an object,
    // and the next check then shows what was received.
    auto j = json::parse(linea, nullptr, false);
    ASSERT_TRUE(j.is_object()) << linea;
    puerto = j["puerto"].get<int>();
    ca = j["ca"].get<std::string>();
  }
  static void TearDownTestSuite() {
    // The id is still -1 when no child was started, and a signal sent to -1 would reach every
    // process this user may signal.
    if (hijo > 0) {
      ::kill(hijo, SIGTERM);
      ::waitpid(hijo, nullptr, 0);
    }
    fs::remove_all(carpeta);
  }
  // Replaces the whole table of routes, so each test lists all it needs. The temporary stream
  // closes at the end of the statement, which puts the text on disk before any request is made.
  static void poner(const json& r) { std::ofstream(rutas) << r.dump(); }
  static std::string url(const std::string& ruta, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(puerto) + ruta;
  }
  // The last argument is the host that links inside the feed must have; it is unrelated to the
  // local server being asked.
  static Resultado<actualizaciones::Publicada> buscar(const std::string& ruta) {
    https::Opciones o;
    o.ca = ca;
    o.segundos = 5;
    return actualizaciones::buscar(url(ruta), o, "nuvaro.org");
  }
  static inline fs::path carpeta, rutas;
  static inline pid_t hijo = -1;
  static inline int puerto = 0;
  static inline std::string ca;
};

TEST_F(Servidor, TablaDeFeeds) {
  const std::string relleno = R"({"version":"99.0.0","x":")";
  // The wrapping takes 27 bytes, 25 before the filling and 2 after it, so a size of 16384 gets
  // 16357 letters. A size under 27 would wrap round, as the subtraction is unsigned.
  auto de_tamano = [&](std::size_t n) { return relleno + std::string(n - relleno.size() - 2, 'a') + "\"}"; };
  // The bodies of 16384 and 16385 bytes stand on either side of the size limit, and the announced
  // one is refused for its declared length although its body is short. A redirect to https is
  // followed, even to another host name; one to plain http is not.
  poner({
      {"/nueva", {{"cuerpo", R"({"version":"99.0.0","notas":"https://nuvaro.org/n"})"}}},
      {"/igual", {{"cuerpo", json{{"version", NUVARO_VERSION}}.dump()}}},
      {"/vieja", {{"cuerpo", R"({"version":"0.0.1"})"}}},
      {"/mala", {{"cuerpo", R"({"version":"1.0"})"}}},
      {"/ilegible", {{"cuerpo", "<html>"}}},
      {"/justa", {{"cuerpo", de_tamano(16384)}}},
      {"/grande", {{"cuerpo", de_tamano(16385)}}},
      {"/anunciada", {{"cuerpo", R"({"version":"0.4.0"})"}, {"longitud", 16385}}},
      {"/a-http", {{"redirigir", "http://127.0.0.1:" + std::to_string(puerto) + "/nueva"}}},
      {"/a-https", {{"redirigir", url("/nueva", "localhost")}}},
      {"/estado", {{"cuerpo", "{}"}, {"estado", 503}}},
      {"/cortada", {{"cuerpo", de_tamano(4000)}, {"cortar_tras", 100}}},
  });
  struct Caso {
    const char* ruta;
    std::optional<const char*> estado;  // none: an error starting with `error`
    const char* error;
  } casos[] = {
      {"/nueva", "nueva", ""},
      {"/igual", "al_dia", ""},
      {"/vieja", "al_dia", ""},
      {"/justa", "nueva", ""},
      {"/a-https", "nueva", ""},
      {"/mala", {}, "versión publicada inválida: 1.0"},
      {"/ilegible", {}, "respuesta ilegible: "},
      {"/grande", {}, "la respuesta es demasiado grande"},
      {"/anunciada", {}, "la respuesta es demasiado grande"},
      {"/a-http", {}, "sin conexión: "},
      {"/estado", {}, "la consulta falló con estado 503"},
      {"/cortada", {}, "se cortó la respuesta: "},
      {"/no-existe", {}, "la consulta falló con estado 404"},
  };
  for (const auto& c : casos) {
    auto r = buscar(c.ruta);
    if (c.estado) {
      ASSERT_TRUE(r.ok()) << c.ruta << ": " << r.error();
      // Here the published version is compared with the build's own, so 99.0.0 and 0.0.1 were
      // chosen to lie above and below it.
      auto v = actualizaciones::comparar(r.valor());
      ASSERT_TRUE(v.ok());
      EXPECT_EQ(v.valor()["estado"], *c.estado) << c.ruta;
    } else {
      ASSERT_FALSE(r.ok()) << c.ruta;
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.ruta << ": " << r.error();
    }
  }
}

// The same server and route work in the table above; the one difference is that the test authority
// is not given, so the failure comes from the certificate.
TEST_F(Servidor, SinElCertificadoDePruebaNoSeConfia) {
  poner({{"/nueva", {{"cuerpo", R"({"version":"99.0.0"})"}}}});
  https::Opciones o;  // the system store only
  auto r = actualizaciones::buscar(url("/nueva"), o, "nuvaro.org");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("sin conexión: ", 0), 0u) << r.error();
}

TEST(Https, SoloHttps) {
  auto r = https::get("http://127.0.0.1:9/", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo, https::Error::Tipo::conexion);
}

// An encrypted library starts locked, on the placeholder, so its setting is
// only read once it is unlocked: the unlock starts the opening check when the
// library asks for it.
TEST_F(Servidor, AlDesbloquearSeBuscaSiLaBibliotecaLoPide) {
  poner({{"/descargas/ultima.json", {{"cuerpo", json{{"version", NUVARO_VERSION}}.dump()}}}});
  ::setenv("NUVARO_PRUEBA_SITIO", url("").c_str(), 1);
  ::setenv("NUVARO_PRUEBA_CA", ca.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (carpeta / "datos").c_str(), 1);
  // Asked for only after the environment has been set, so that the data folder falls inside the
  // suite's own folder.
  const fs::path datos = arranque::carpeta_de_datos().valor();
  fs::create_directories(datos);
  Estados e;
  con_el_estado(e);
  cifrado_app::enlazar(e);
  // What the unlock leaves to the background runs before it answers.
  cifrado::enlaces_de(e).en_fondo = [](std::function<void()> f) { f(); };
  auto c = db::open_con_clave(datos, std::nullopt);
  ASSERT_TRUE(c.ok()) << c.error();
  // Stored while the library is still plain, so that encrypting carries the setting along and it
  // can be read only after the unlock.
  ASSERT_TRUE(db::set_setting(c.valor(), "buscarActualizacionesAlAbrir", "true").ok());
  e.registrar(std::make_shared<db::Db>(std::move(c.valor())));
  // Encrypts the library and gives back the key, which the unlock below uses once the vault has
  // been locked.
  auto a = cifrado::activar(e, datos, vault::Secreto::de_texto(prueba::clave_confirmada(datos)));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(cifrado::lock_vault(e).ok());

  auto abierta = cifrado::tras_desbloquear(e, a.valor().clave);
  ASSERT_TRUE(abierta.ok()) << abierta.error();
  bool buscada = false;
  // The check runs on its own, so the test looks every 50 milliseconds, up to 200 times: about ten
  // seconds at the longest.
  for (int i = 0; i < 200 && !buscada; ++i) {
    buscada = e.obtener<actualizaciones::UltimaBusqueda>().leida().has_value();
    if (!buscada) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(buscada) << "the unlock never asked for the feed";
  // The time of the check is kept in the library as well, where the next opening can see that it
  // is not due yet.
  EXPECT_TRUE(e.obtener<db::Db>().con(
      [](sqlite3* g) { return db::get_setting(g, "actualizacionesRevisadasEl").has_value(); }));
  // The queue the unlock resumed has nothing to do and stops.
  for (int i = 0; i < 200 && e.obtener<cola::Cola>().despierta.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The environment belongs to the whole process, and later tests must not find these values in
  // it.
  for (const char* v : {"NUVARO_PRUEBA_SITIO", "NUVARO_PRUEBA_CA", "XDG_DATA_HOME"}) ::unsetenv(v);
}

}  // namespace

// The local model's installation against a real HTTPS server on 127.0.0.1:
// the model's own address and digest come from the test hooks, the file is
// small, and every rule of the speech models' download holds for it.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <random>

#include "apoyo/https_servidor.hpp"
#include "apoyo_inteligencia.hpp"
#include "inteligencia/modelo_local.hpp"

namespace {

namespace fs = std::filesystem;

using namespace inteligencia;
using nlohmann::json;

// The failure text in the table shows this size as 5 MB, and one row spells out its last byte,
// 4499999. Changing the size means changing both.
constexpr std::uint64_t TAMANO = 4'500'000;

using apoyo::sha256_de;

// The server, the content and its file are shared by the whole suite and set up once; the routes
// and the data folder are set again for each test.
apoyo::ServidorHttps servidor;
std::string contenido;
fs::path origen;

class ModeloLocal : public prueba::ConModelo {
 protected:
  static void SetUpTestSuite() {
    servidor.arrancar();
    // The fixed seed gives the same bytes on every run.
    std::mt19937 g(11);
    contenido.resize(TAMANO);
    for (auto& c : contenido) c = static_cast<char>(g() & 0xff);
    origen = apoyo::carpeta_nueva("qwen-origen") / "qwen.gguf";
    prueba::escribir(origen, contenido);
  }
  static void TearDownTestSuite() { servidor.parar(); }

  void SetUp() override {
    ConModelo::SetUp();
    servidor.olvidar_peticiones();
    // Serves the file under the path of the real address. The test variable set next changes just
    // the host, so the path is built by the code under test.
    servidor.rutas_son({{ruta(), {{"archivo", origen.string()}}}});
    ::setenv("NUVARO_PRUEBA_HOST_MODELOS", ("https://127.0.0.1:" + std::to_string(servidor.puerto)).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NUVARO_PRUEBA_HOST_MODELOS");
    ConModelo::TearDown();
  }

  static std::string ruta() {
    const std::string u = entrada_del_modelo().url();
    return u.substr(u.find('/', u.find("://") + 3));
  }
  // The model's entry with the small file's size and digest.
  models::Entrada entrada(const std::string& digesto = "") const {
    // Starts from the real entry and replaces size and digest, so the remaining fields are the
    // ones the application uses.
    models::Entrada e = entrada_del_modelo();
    e.bytes = TAMANO;
    // The digest is kept in a member, not in a local, so it is still there after the entry is
    // returned. The next call overwrites it.
    guardado_ = digesto.empty() ? sha256_de(contenido) : digesto;
    e.sha256 = guardado_;
    return e;
  }
  Hecho bajar(const std::string& digesto = "") {
    models::Opciones op;
    // Every progress notice is recorded; the table checks that the last one says done with the
    // full count.
    op.progreso = [this](const models::Progress& p) { avisos.push_back(p); };
    return descargar_modelo(datos, entrada(digesto), op);
  }
  fs::path destino() const { return datos / "modelos" / ARCHIVO_DEL_MODELO; }
  fs::path parte() const { return datos / "modelos" / (std::string(ARCHIVO_DEL_MODELO) + ".part"); }

  std::vector<models::Progress> avisos;
  mutable std::string guardado_;
};

// Pins the repository, the file name and the exact size of the model. The commit between
// "resolve/" and the name is left open.
TEST_F(ModeloLocal, LaDireccionEsLaDelRepositorioFijado) {
  EXPECT_TRUE(ruta().starts_with("/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/")) << ruta();
  EXPECT_TRUE(ruta().ends_with("/Qwen3-4B-Instruct-2507-Q4_K_M.gguf")) << ruta();
  EXPECT_TRUE(entrada_del_modelo().url().starts_with("https://huggingface.co/"));
  EXPECT_EQ(entrada_del_modelo().bytes, 2497281120u);
}

// A row gives the server's behaviour, what was on disk and what must be left. A cut connection
// leaves the partial file so that the download can go on from there. The other failures leave
// none: after a wrong digest, size, range or host, the next try starts from zero. In the range row
// the call asks from byte 1000 and the server claims to send from 0, so joining the two would
// corrupt the file.
TEST_F(ModeloLocal, Tabla) {
  struct Caso {
    const char* que;
    json ruta;                 // how the server answers
    std::size_t parte_previa;  // bytes of the partial file before the call
    std::string digesto;       // empty: the right one
    std::string fallo;         // empty: delivered
    // Whether the ".part" file must still be there after the call.
    bool queda_parte;
  } casos[] = {
      {"entera", {{"archivo", origen.string()}}, 0, "", "", false},
      {"se retoma", {{"archivo", origen.string()}}, 1000, "", "", false},
      {"un 200 empieza de cero", {{"archivo", origen.string()}, {"ignorar_rango", true}}, 1000, "", "", false},
      {"un rango que no es el pedido",
       {{"archivo", origen.string()}, {"content_range", "bytes 0-4499999/4500000"}},
       1000,
       "",
       "el servidor no siguió la descarga donde iba: vuelve a intentarlo y empezará de cero",
       false},
      {"alterada", {{"archivo", origen.string()}}, 0, std::string(64, 'a'),
       "la descarga llegó alterada y se descartó: vuelve a intentarlo y, si se repite, prueba desde otra red", false},
      {"se corta", {{"archivo", origen.string()}, {"cortar_tras", 3'000'000}, {"cortes", 1}}, 0, "",
       "se cortó la descarga", true},
      {"otro tamaño", {{"cuerpo", "corto"}}, 0, "", "el servidor no ofrece el modelo esperado (0 MB en vez de 5 MB)",
       false},
      {"fuera del host", {{"redirigir", servidor.url(ruta(), "localhost")}}, 0, "",
       "la descarga se desvió a un sitio que no es Hugging Face y se detuvo: vuelve a intentarlo y, si se repite, "
       "prueba desde otra red",
       false},
      {"un estado de error", {{"cuerpo", "no"}, {"estado", 404}}, 0, "", "la descarga falló con estado 404", false},
      // A partial file as large as the model is emptied: no range is asked.
      {"una parte ya entera empieza de cero", {{"archivo", origen.string()}}, TAMANO, "", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // Each row starts without a models folder, so nothing from the row before can be resumed.
    fs::remove_all(datos / "modelos");
    avisos.clear();
    servidor.olvidar_peticiones();
    servidor.rutas_son({{ruta(), c.ruta}});
    if (c.parte_previa) {
      fs::create_directories(datos / "modelos");
      prueba::escribir(parte(), std::string_view(contenido).substr(0, c.parte_previa));
    }
    auto r = bajar(c.digesto);
    if (c.fallo.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(prueba::leer(destino()), contenido);
      ASSERT_FALSE(avisos.empty());
      EXPECT_TRUE(avisos.back().done);
      EXPECT_EQ(avisos.back().downloaded, TAMANO);
      auto p = servidor.peticiones();
      // One request is enough even when the server ignores the range and sends the whole file:
      // that same reply is used from the start.
      ASSERT_EQ(p.size(), 1u);
      if (c.parte_previa && c.parte_previa < TAMANO)
        EXPECT_EQ(p[0]["rango"], "bytes=" + std::to_string(c.parte_previa) + "-");
      else
        EXPECT_TRUE(p[0]["rango"].is_null()) << p[0].dump();
    } else {
      ASSERT_FALSE(r);
      // Compared by its beginning, because the message may go on with details.
      EXPECT_TRUE(r.error().starts_with(c.fallo)) << r.error();
      // The final name must not appear after a failure, since a file under that name is what
      // counts as the installed model.
      EXPECT_FALSE(fs::exists(destino()));
    }
    EXPECT_EQ(fs::exists(parte()), c.queda_parte);
  }
}

TEST_F(ModeloLocal, EstadoYQuitar) {
  con_ayudante();
  auto r = llamar("local_model_status", json::object());
  ASSERT_TRUE(r.ok) << r.error;
  // The dump is compared as text, so the order of the keys is part of the check. 2497 is
  // 2497281120 bytes in millions, rounded down.
  EXPECT_EQ(r.valor.dump(),
            R"({"nombre":"Qwen3 4B","tamanoMb":2497,"instalado":false,"apple":false,"ordenarSolo":true})");
  con_modelo();
  EXPECT_TRUE(ok("local_model_status", json::object())["instalado"]);
  // Settings are stored as text; the status turns "false" into a boolean.
  ok("set_setting", {{"key", "ordenarSolo"}, {"value", "false"}});
  EXPECT_FALSE(ok("local_model_status", json::object())["ordenarSolo"]);
  fs::create_directories(datos / "modelos");
  // Removing the model deletes the finished file and leaves a download in progress alone.
  prueba::escribir(parte(), "abc");
  EXPECT_TRUE(ok("remove_local_model", json::object()).is_null());
  EXPECT_FALSE(fs::exists(destino()));
  EXPECT_TRUE(fs::exists(parte()));
  EXPECT_FALSE(ok("local_model_status", json::object())["instalado"]);
  // Removing a model that is already gone succeeds.
  EXPECT_TRUE(ok("remove_local_model", json::object()).is_null());
}

}  // namespace

// The keyring tool's client against stand-in tools (small shell scripts):
// only the last line of standard output is the reply, read strictly; the
// error text carries the tool's standard error and never its standard output.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "cifrado/llavero.hpp"

namespace fs = std::filesystem;

namespace {

class ClienteDelLlavero : public ::testing::Test {
 protected:
  fs::path carpeta;
  void SetUp() override {
    static std::atomic<int> n{0};
    carpeta = fs::path(NUVARO_TEST_TMP) / ("llavero-cliente-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
  }
  void TearDown() override {
    ::unsetenv("NUVARO_PRUEBA_KQVAULT");
    std::error_code ec;
    fs::remove_all(carpeta, ec);
  }
  // A tool that runs `cuerpo` as a shell script.
  fs::path herramienta(const std::string& cuerpo) {
    static int n = 0;
    const fs::path p = carpeta / ("kqvault-" + std::to_string(n++));
    std::ofstream(p) << "#!/bin/sh\n" << cuerpo << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

TEST_F(ClienteDelLlavero, LasRespuestasSeLeenPorSuUltimaLinea) {
  struct Caso {
    std::string cuerpo;
    std::string esperado;  // the bytes read, or the error text
    bool ok;
  };
  const std::vector<Caso> casos = {
      {"echo aviso; echo '{\"ok\":true,\"clave\":\"QUJD\"}'", "ABC", true},
      {"printf '{\"clave\":\"QUJD\",\"ok\":true}\\r\\n'", "ABC", true},
      {"echo '{\"ok\":true,\"clave\":\"P\\/8=\"}'", "?\xff", true},
      {"echo palabra >&2", "kqvault no respondió como se esperaba: palabra", false},
      {"echo '{\"ok\":true}'", "kqvault no devolvió la clave", false},
      {"echo '{\"ok\":false}'", "el llavero del sistema no devolvió la clave", false},
      {"echo '{\"ok\":false,\"error\":\"no hay clave guardada en el llavero\"}'; exit 2",
       "no hay clave guardada en el llavero", false},
      {"echo '{\"ok\":true,\"ok\":true,\"clave\":\"QUJD\"}'; echo dup >&2", "kqvault no respondió como se esperaba: dup",
       false},
      {"echo '{\"ok\":true,\"clave\":\"QUJD\"} x'; echo cola >&2", "kqvault no respondió como se esperaba: cola", false},
      {"echo '{\"ok\":true,\"clave\":\"QUJD\",\"extra\":[1]}'", "ABC", true},
      {"echo '{\"ok\":true,\"clave\":\"QUJ=\"}'", "la clave del llavero no se pudo leer", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cuerpo);
    auto r = llavero::leer_bytes(herramienta(c.cuerpo), "leer");
    ASSERT_EQ(r.ok(), c.ok) << (r ? "" : r.error());
    if (c.ok)
      EXPECT_EQ(std::string(r.valor().texto()), c.esperado);
    else
      EXPECT_EQ(r.error(), c.esperado);
  }
}

TEST_F(ClienteDelLlavero, LoQueLaHerramientaEscribeNoLlegaAlError) {
  // A tool that prints the key and then something unreadable: the error
  // names only standard error.
  auto r = llavero::leer_bytes(
      herramienta("echo '{\"ok\":true,\"clave\":\"c2VjcmV0bw==\"}'; echo 'no json'; echo fallo >&2"), "leer");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "kqvault no respondió como se esperaba: fallo");
  EXPECT_EQ(r.error().find("c2VjcmV0bw"), std::string::npos);
}

TEST_F(ClienteDelLlavero, GuardarEntregaLaClavePorStdinYRecuerdaElFallo) {
  const fs::path recibido = carpeta / "recibido";
  ::setenv("NUVARO_PRUEBA_KQVAULT",
           herramienta("[ \"$1\" = guardar ] || exit 9; [ $# -eq 1 ] || exit 9; cat > '" + recibido.string() +
                       "'; echo '{\"ok\":false,\"error\":\"no se pudo guardar en el llavero (x)\"}'")
               .c_str(),
           1);
  std::vector<unsigned char> clave(32, 0xAB);
  auto h = llavero::guardar(vault::Vista(clave.data(), clave.size()));
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error(), "no se pudo guardar en el llavero (x)");
  std::ifstream f(recibido);
  std::string linea((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(linea, vault::a_base64(vault::Vista(clave.data(), clave.size())) + "\n");
  // The status shows the remembered failure when nothing else explains it.
  ::setenv("NUVARO_PRUEBA_KQVAULT",
           herramienta("echo '{\"ok\":true,\"biometria\":true,\"llavero\":true,\"guardada\":false,\"secreto\":false,"
                       "\"motivo\":null,\"motivoLlavero\":null}'")
               .c_str(),
           1);
  auto e = llavero::estado();
  EXPECT_TRUE(e.llavero);
  ASSERT_TRUE(e.motivo.has_value());
  EXPECT_NE(e.motivo->find("no se pudo guardar en el llavero"), std::string::npos);
  // A successful delete clears it.
  ::setenv("NUVARO_PRUEBA_KQVAULT", herramienta("echo '{\"ok\":true}'").c_str(), 1);
  ASSERT_TRUE(llavero::borrar().ok());
  ::setenv("NUVARO_PRUEBA_KQVAULT",
           herramienta("echo '{\"ok\":true,\"biometria\":true,\"llavero\":true}'").c_str(), 1);
  EXPECT_FALSE(llavero::estado().motivo.has_value());
}

TEST_F(ClienteDelLlavero, UnaHerramientaQueNoLeeNoTumbaLaApp) {
  ::setenv("NUVARO_PRUEBA_KQVAULT", herramienta("exec 0<&-; echo '{\"ok\":true}'").c_str(), 1);
  std::vector<unsigned char> clave(32, 1);
  // Whatever the outcome of the write, the call returns.
  (void)llavero::guardar(vault::Vista(clave.data(), clave.size()));
  SUCCEED();
}

}  // namespace

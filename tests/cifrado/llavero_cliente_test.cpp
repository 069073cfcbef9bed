// The keyring tool's client against stand-in tools (small shell scripts):
// only the last line of standard output is the reply, read strictly; the
// error text carries the tool's standard error and never its standard output.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/fallos.hpp"
#include "cifrado/llavero.hpp"
#include "cifrado/secretos.hpp"
#include "cifrado/vault.hpp"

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

// A tool that closes its input unread: the write meets a closed pipe, which
// by default ends the whole process. More than a pipe holds is written, so
// the write cannot finish before the tool has gone, whatever the timing;
// SIGPIPE is at its default here, so only the client's own guard keeps this
// process alive.
TEST_F(ClienteDelLlavero, UnaHerramientaQueNoLeeNoTumbaLaApp) {
  struct sigaction por_defecto {}, antes {};
  por_defecto.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &por_defecto, &antes), 0);
  const vault::Secreto mucho = vault::Secreto::de_texto(std::string(1 << 20, 'A'));
  auto r = llavero::ejecutar_en(herramienta("exec 0<&-; echo '{\"ok\":true}'"), "guardar", &mucho);
  ::sigaction(SIGPIPE, &antes, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se pudo entregar la clave a kqvault: Broken pipe (os error 32)");
  // No SIGPIPE is left pending for the thread to take later.
  sigset_t pendientes;
  ASSERT_EQ(::sigpending(&pendientes), 0);
  EXPECT_EQ(::sigismember(&pendientes, SIGPIPE), 0);
  // The person reads the keyring's sentence, not the tool's plumbing.
  EXPECT_EQ(fallos::humanizar(r.error()),
            "No se pudo usar el llavero del sistema: usa tu clave de recuperación o tu contraseña, y vuelve a "
            "intentar con el llavero más tarde");
}

// Unlocking with the keyring's key: it must be the key of this library.
TEST_F(ClienteDelLlavero, LaClaveDelLlaveroTieneQueSerLaDeEstaBiblioteca) {
  const std::vector<unsigned char> propia(32, 0x11);
  vault::VaultMeta meta;
  meta.salt = vault::a_base64(vault::Vista(propia.data(), 16));
  auto check = vault::sellar_comprobacion(vault::Vista(propia.data(), propia.size()));
  ASSERT_TRUE(check.ok()) << check.error();
  meta.check = check.valor();
  const fs::path datos = carpeta / "datos";
  fs::create_directories(datos);
  ASSERT_TRUE(cifrado::escribir_meta(datos, meta).ok());
  const auto en_base64 = [](std::vector<unsigned char> b) { return vault::a_base64(vault::Vista(b.data(), b.size())); };
  struct Caso {
    std::string clave;  // what the keyring hands over, in base64
    std::string error;  // empty: it opens
  };
  const std::vector<Caso> casos = {
      {en_base64(propia), ""},
      {en_base64(std::vector<unsigned char>(32, 0x22)),
       "La clave guardada en el llavero del sistema es de otras reuniones: entra con tu clave de recuperación y el "
       "llavero guardará la de estas"},
      {en_base64(std::vector<unsigned char>(31, 0x11)), "la clave del llavero tiene un tamaño inesperado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.error);
    ::setenv("NUVARO_PRUEBA_KQVAULT",
             herramienta("echo '{\"ok\":true,\"clave\":\"" + c.clave + "\"}'").c_str(), 1);
    auto r = cifrado::desbloquear_con_touch_id(datos);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(std::string(r.valor().texto()), std::string(propia.begin(), propia.end()));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace

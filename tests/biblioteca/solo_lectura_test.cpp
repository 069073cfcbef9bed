// The managed read-only value: only a root-owned policy file nobody else may
// write counts.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "apoyo_reuniones.hpp"

namespace prueba {
namespace {

// Drives solo_lectura through a table of policy files and then through the stored setting. The
// first test rewrites policy.json for each row and reads the result back with gestionado(); the
// second saves values with guardar() and checks what exigir_edicion() allows, ending with a policy
// file in place. The accepted policy cases need root.
TEST_F(Biblioteca, PoliticaGestionada) {
  const fs::path p = carpeta.ruta() / "policy.json";
  struct Caso {
    std::string nombre;
    std::optional<std::string> texto;  // none: no file
    mode_t modo;
    bool de_otro;  // owned by an ordinary user
    // nullopt means no managed value at all, which differs from a managed false.
    std::optional<bool> esperado;
  } casos[] = {
      {"sin-archivo", std::nullopt, 0644, false, std::nullopt},
      {"verdadero", R"({"SoloLectura": true})", 0644, false, true},
      {"falso", R"({"SoloLectura": false})", 0600, false, false},
      {"texto-no-cuenta", R"({"SoloLectura": "true"})", 0644, false, std::nullopt},
      {"roto", R"({"SoloLectura": tr)", 0644, false, std::nullopt},
      {"escribible-por-otros", R"({"SoloLectura": true})", 0666, false, std::nullopt},
      {"escribible-por-el-grupo", R"({"SoloLectura": true})", 0664, false, std::nullopt},
      {"de-un-usuario", R"({"SoloLectura": true})", 0644, true, std::nullopt},
  };
  // Files written here belong to the effective user, so without root the "verdadero" and "falso"
  // rows could not hold.
  if (::geteuid() != 0) GTEST_SKIP() << "a root-owned policy file needs root";
  for (const auto& c : casos) {
    // Reopening an existing file would keep its old owner and mode, carrying one row's state into
    // the next.
    fs::remove(p);
    if (c.texto) {
      std::ofstream(p) << *c.texto;
      // Creation is filtered by the umask: under 022, the 0666 row would end up 0644 and count as
      // valid.
      ASSERT_EQ(::chmod(p.c_str(), c.modo), 0);
      if (c.de_otro) ASSERT_EQ(::chown(p.c_str(), 1000, 1000), 0);
    }
    EXPECT_EQ(solo_lectura::gestionado(), c.esperado) << c.nombre;
  }
  // A link to a valid policy does not count either.
  fs::remove(p);
  const fs::path real = carpeta.ruta() / "real.json";
  std::ofstream(real) << R"({"SoloLectura": true})";
  // Creating the link throws if the path still exists, hence the removal above.
  fs::create_symlink(real, p);
  EXPECT_EQ(solo_lectura::gestionado(), std::nullopt);
}

TEST_F(Biblioteca, GuardarElAjusteDeSoloLectura) {
  auto g = base().conn();
  EXPECT_EQ(solo_lectura::guardar(g, "quizá").error(), "solo lectura solo puede estar true o false, no quizá");
  ASSERT_TRUE(solo_lectura::guardar(g, "true").ok());
  EXPECT_EQ(db::get_setting(g, "soloLectura"), "true");
  EXPECT_EQ(solo_lectura::exigir_edicion(g).error(), "Solo lectura: quítalo en Ajustes para corregir");
  ASSERT_TRUE(solo_lectura::guardar(g, "false").ok());
  EXPECT_TRUE(solo_lectura::exigir_edicion(g).ok());
  if (::geteuid() != 0) return;
  std::ofstream(carpeta.ruta() / "policy.json") << R"({"SoloLectura": false})";
  ::chmod((carpeta.ruta() / "policy.json").c_str(), 0644);
  // A managed false also blocks saving, not just a managed true.
  EXPECT_EQ(solo_lectura::guardar(g, "true").error(), "Solo lectura, fijado por tu organización");
}

}  // namespace
}  // namespace prueba

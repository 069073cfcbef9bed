/*
 * Checks the handling of the app's data folder: moving an earlier one into place, tightening file
 * modes, and working out paths and failure texts. The migration tests share a fixture that builds
 * an old folder and a log under a temporary directory, and each gives the destination a different
 * starting state before calling traer_desde. The mode and path tests stand alone, the first with a
 * folder of its own and the second with an environment variable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "apoyo/proceso.hpp"
#include "base/datos.hpp"
#include "app/mudanza.hpp"
#include "app/privacidad.hpp"
#include "base/registro.hpp"

namespace fs = std::filesystem;

namespace {

// Uses lstat so a link reports its own mode, and the mask drops the file type bits; a failed call
// leaves the zeroed struct, giving 0.
unsigned modo(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string leer(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Mudanza : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = prueba::carpeta_temporal("mudanza");
    // Opened before the test body runs, so what the move logs lands where log() reads it.
    registro::abrir_en(base_ / "log");
    // Only named here: whether the destination is missing, empty or in use is up to each test.
    datos_ = base_ / "share" / "org.nuvaro.Nuvaro";
    viejo_ = base_ / "share" / "org.nuvaro.Mirtavolens";
    fs::create_directories(viejo_ / "notas");
    std::ofstream(viejo_ / "mirtavolens.db") << "base";
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string log() { return leer(base_ / "log" / "mirtavolens.log"); }
  fs::path base_, datos_, viejo_;
};

TEST_F(Mudanza, SinCarpetaDeDatosLaAnteriorOcupaSuLugar) {
  mudanza::traer_desde(viejo_, datos_);
  EXPECT_EQ(leer(datos_ / "mirtavolens.db"), "base");
  EXPECT_FALSE(fs::exists(viejo_));
  EXPECT_NE(log().find("[arranque] los datos de Mirtavolens pasaron a Nuvaro"), std::string::npos);
}

TEST_F(Mudanza, CarpetaDeDatosVaciaSeReemplaza) {
  fs::create_directories(datos_);
  mudanza::traer_desde(viejo_, datos_);
  EXPECT_TRUE(fs::exists(datos_ / "notas"));
  EXPECT_FALSE(fs::exists(viejo_));
}

TEST_F(Mudanza, ConDatosNadaSeMueveNiSeAnota) {
  fs::create_directories(datos_);
  // A single file, not even the database, is enough to make the folder count as in use.
  std::ofstream(datos_ / "ventana.json") << "{}";
  mudanza::traer_desde(viejo_, datos_);
  EXPECT_TRUE(fs::exists(viejo_ / "mirtavolens.db"));
  EXPECT_FALSE(fs::exists(datos_ / "mirtavolens.db"));
  EXPECT_EQ(log().find("Mirtavolens"), std::string::npos);
}

TEST(Privacidad, ReparaModosSinSeguirEnlaces) {
  const fs::path d = prueba::carpeta_temporal("privacidad");
  fs::create_directories(d / "notas" / "sub");
  std::ofstream(d / "notas" / "a.wav") << "x";
  std::ofstream(d / "fuera.txt") << "x";
  ::chmod(d.c_str(), 0755);
  ::chmod((d / "notas").c_str(), 0755);
  ::chmod((d / "notas/a.wav").c_str(), 0644);
  ::chmod((d / "fuera.txt").c_str(), 0600);
  ::chmod((d / "notas/sub").c_str(), 0700);
  fs::create_symlink(d / "fuera.txt", d / "notas" / "enlace");
  ::chmod((d / "fuera.txt").c_str(), 0644);  // reached only through the link... and directly
  // d, notas, a.wav and fuera.txt change; sub and the link do not.
  EXPECT_EQ(privacidad::proteger_carpeta_de_datos(d), 4u);
  EXPECT_EQ(modo(d), 0700u);
  EXPECT_EQ(modo(d / "notas"), 0700u);
  EXPECT_EQ(modo(d / "notas/a.wav"), 0600u);
  EXPECT_TRUE(fs::is_symlink(d / "notas/enlace"));
  // The count is of modes changed, not entries visited, so a second pass over the repaired tree
  // gives 0.
  EXPECT_EQ(privacidad::proteger_carpeta_de_datos(d), 0u);
  fs::remove_all(d);
}

TEST(CarpetaDeDatos, LugarDeLinuxYTextosDeFallo) {
  setenv("XDG_DATA_HOME", "/x/datos", 1);
  EXPECT_EQ(arranque::carpeta_de_datos().valor(), fs::path("/x/datos/org.nuvaro.Nuvaro"));
  EXPECT_EQ(arranque::notes_dir().valor(), fs::path("/x/datos/org.nuvaro.Nuvaro/notas"));
  EXPECT_EQ(arranque::carpeta_anterior("/x/datos/org.nuvaro.Nuvaro"), fs::path("/x/datos/org.nuvaro.Mirtavolens"));
  unsetenv("XDG_DATA_HOME");

  // A message about a newer version is kept whole, with just a full stop and the path added.
  const std::string nueva =
      "Tus grabaciones las guardó una versión más nueva de Nuvaro: instala esa versión o una más reciente "
      "para abrirlas sin perder nada";
  EXPECT_EQ(arranque::texto_fallo_de_base("/d/mirtavolens.db", nueva), nueva + ".\n\nRuta: /d/mirtavolens.db");
  const std::string general = arranque::texto_fallo_de_notas("/d/notas", "No queda espacio");
  EXPECT_TRUE(general.starts_with("No se pudo crear la carpeta donde se guarda el audio.\n\nRuta: /d/notas\nError: "
                                  "No queda espacio\n\nSi tienes otra copia"));
}

}  // namespace

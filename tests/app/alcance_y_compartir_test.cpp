// Two start-up and exit steps with bodies of their own: the vault record's
// scope brought in line with the database file, and the share folder emptied.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "apoyo/proceso.hpp"
#include "app/preparar.hpp"
#include "cifrado/secretos.hpp"
#include "exportar/compartir.hpp"
#include "apoyo/biblioteca.hpp"
#include "biblioteca/db.hpp"
#include "base/registro.hpp"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so a missing log has length 0 and a
// missing file looks the same as an empty one.
std::string leer(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a folder named after it, with the log beside the data folder rather than inside
// it. Tests can therefore delete or replace datos_ and still read what was logged.
class Pasos : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = prueba::carpeta_temporal(::testing::UnitTest::GetInstance()->current_test_info()->name());
    registro::abrir_en(base_ / "log");
    datos_ = base_ / "datos";
    fs::create_directories(datos_);
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string log() { return leer(base_ / "log" / "mirtavolens.log"); }

  fs::path base_, datos_;
};

TEST_F(Pasos, ElAlcanceDelVaultSigueAlArchivoDeLaBase) {
  struct Caso {
    const char* nombre;
    bool base_cifrada;
    vault::Alcance antes;
    vault::Alcance despues;
    const char* linea;  // nullptr: nothing logged
  };
  const Caso casos[] = {
      {"base en claro, vault de biblioteca", false, vault::Alcance::biblioteca, vault::Alcance::candados,
       "[cifrado] el alcance de vault.json («biblioteca») no coincide con la base: pasa a «candados»"},
      {"base cifrada, vault de candados", true, vault::Alcance::candados, vault::Alcance::biblioteca,
       "[cifrado] el alcance de vault.json («candados») no coincide con la base: pasa a «biblioteca»"},
      {"base en claro, vault de candados", false, vault::Alcance::candados, vault::Alcance::candados, nullptr},
      {"base cifrada, vault de biblioteca", true, vault::Alcance::biblioteca, vault::Alcance::biblioteca, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(datos_);
    fs::create_directories(datos_);
    {
      // Opening with or without a key sets the state of the database that the step compares with
      // the record. The inner braces destroy this handle before the step runs.
      auto b = db::open_con_clave(datos_, c.base_cifrada ? std::optional<std::string>(prueba::clave_de(0x33))
                                                         : std::nullopt);
      ASSERT_TRUE(b.ok()) << b.error();
    }
    vault::VaultMeta meta;
    meta.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    meta.check = "Y29tcHJvYmFjaW9u";
    meta.alcance = c.antes;
    ASSERT_TRUE(cifrado::escribir_meta(datos_, meta).ok());
    // The log keeps growing across the cases, so its length is taken just before the step. If it
    // held 300 bytes, substr(300) leaves only what this case added, and an earlier case's line
    // can't satisfy or spoil the check.
    const std::string antes_del_log = log();

    ASSERT_TRUE(arranque::alinear_alcance_del_vault(datos_).ok());
    auto leido = cifrado::leer_meta(datos_);
    ASSERT_TRUE(leido.ok()) << leido.error();
    EXPECT_EQ(leido.valor().alcance, c.despues);
    // With only the scope replaced by the expected one, comparing whole records also proves that
    // salt and check survived the rewrite.
    meta.alcance = c.despues;
    EXPECT_EQ(leido.valor(), meta);  // nothing else of the record changes
    const std::string nuevo = log().substr(antes_del_log.size());
    if (c.linea) {
      EXPECT_NE(nuevo.find(c.linea), std::string::npos) << nuevo;
    } else {
      EXPECT_EQ(nuevo, "");
    }
  }
}

TEST_F(Pasos, SinVaultOIlegibleNoSeToca) {
  ASSERT_TRUE(arranque::alinear_alcance_del_vault(datos_).ok());
  EXPECT_FALSE(fs::exists(datos_ / "vault.json"));
  // The temporary stream is destroyed at the end of this statement, which flushes the broken text
  // to disk before the step reads it.
  std::ofstream(datos_ / "vault.json") << "{ roto";
  ASSERT_TRUE(arranque::alinear_alcance_del_vault(datos_).ok());
  EXPECT_EQ(leer(datos_ / "vault.json"), "{ roto");
}

TEST_F(Pasos, VaciarCompartirLaDejaVaciaYSoloDelDueno) {
  const fs::path compartir = datos_ / "compartir";
  fs::create_directories(compartir / "123-1");
  std::ofstream(compartir / "123-1" / "Reunión.md") << "texto";
  ::chmod(compartir.c_str(), 0755);
  compartir::recoger_en(datos_);
  ASSERT_TRUE(fs::is_directory(compartir));
  EXPECT_TRUE(fs::is_empty(compartir));
  struct stat st{};
  ::stat(compartir.c_str(), &st);
  // The mask drops the file type bits and keeps the permissions: 040700 becomes 0700. The folder
  // was set to 0755 earlier, so a match shows the mode was tightened.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A link in its place goes, and what it pointed to stays.
  fs::remove_all(compartir);
  fs::create_directories(base_ / "fuera");
  std::ofstream(base_ / "fuera" / "mio.txt") << "mío";
  fs::create_directory_symlink(base_ / "fuera", compartir);
  compartir::recoger_en(datos_);
  // is_empty follows links, so this check comes first to show that the path is now a real folder
  // and not a view of another one.
  EXPECT_FALSE(fs::is_symlink(compartir));
  EXPECT_TRUE(fs::is_empty(compartir));
  EXPECT_EQ(leer(base_ / "fuera" / "mio.txt"), "mío");
}

TEST_F(Pasos, UnaCarpetaDeCompartirQueNoSePuedeVaciarQuedaEnElLog) {
  // The data folder is a file: nothing can be made inside it.
  fs::remove_all(datos_);
  std::ofstream(datos_) << "no es una carpeta";
  // Nothing is returned to check here, so the failure is observed through the log alone.
  compartir::recoger_en(datos_);
  EXPECT_NE(log().find("[compartir] no se pudo vaciar la carpeta de compartir: "), std::string::npos) << log();
  // On Linux, error 20 is ENOTDIR: a parent in the path is not a directory, as arranged above.
  EXPECT_NE(log().find("(os error 20)"), std::string::npos) << log();
}

}  // namespace

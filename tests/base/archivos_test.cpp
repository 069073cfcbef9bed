// Durable writes and what an interrupted one leaves behind.
#include "base/archivos.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apoyo/biblioteca.hpp"

namespace fs = std::filesystem;

namespace {

TEST(Archivos, AlArrancarSeBarrenSoloLasCopiasAMediasDelArchivo) {
  prueba::Carpeta c;
  const fs::path destino = c.ruta() / "vault.json";
  struct Caso {
    const char* nombre;
    bool se_barre;
  };
  const Caso casos[] = {
      {".vault.json.Ab3xZ9", true},   // what mkstemp leaves when the write is killed
      {".vault.json.000000", true},
      {"vault.json", false},          // the record itself
      {".vault.json.Ab3xZ", false},   // not six characters
      {".vault.json.Ab3xZ99", false},
      {".vault.json.Ab-xZ9", false},
      {"vault.json.Ab3xZ9", false},   // no leading dot
      {".ventana.json.Ab3xZ9", false},  // another file's
      {".vault.jsonXAb3xZ9", false},
  };
  for (const auto& k : casos) std::ofstream(c.ruta() / k.nombre) << "x";
  fs::create_directory(c.ruta() / ".vault.json.Dir123");  // only files go

  EXPECT_EQ(archivos::barrer_temporales_de(destino), 2u);
  for (const auto& k : casos) EXPECT_EQ(fs::exists(c.ruta() / k.nombre), !k.se_barre) << k.nombre;
  EXPECT_TRUE(fs::is_directory(c.ruta() / ".vault.json.Dir123"));
  EXPECT_EQ(archivos::barrer_temporales_de(destino), 0u);
}

}  // namespace

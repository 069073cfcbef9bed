// Numbers the app stores and reads back keep the C locale's point whatever
// locale the desktop gives the process: run here under one whose decimal
// separator is a comma, as a Spanish desktop's is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apoyo/proceso.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "transcripcion/aviso.hpp"
#include "transcripcion/trabajador.hpp"

namespace fs = std::filesystem;

namespace {

// A locale whose decimal separator is a comma, compiled once into the test's
// own folder (only its numbers are defined; the rest is POSIX's). localedef
// reads the system's locale sources (package «locales»).
bool con_coma_decimal() {
  static const bool lista = [] {
    const fs::path carpeta = fs::path(NUVARO_TEST_TMP) / ("locales-" + std::to_string(::getpid()));
    fs::create_directories(carpeta / "hecho");
    std::ofstream(carpeta / "fuente") << "comment_char %\nescape_char /\nLC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                                         "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                                         "END LC_NUMERIC\n";
    prueba::ejecutar({"localedef", "-c", "-i", (carpeta / "fuente").string(), "-f", "ANSI_X3.4-1968",
                      (carpeta / "hecho" / "coma").string()});
    ::setenv("LOCPATH", (carpeta / "hecho").c_str(), 1);
    return fs::exists(carpeta / "hecho" / "coma" / "LC_NUMERIC");
  }();
  return lista && std::setlocale(LC_NUMERIC, "coma") != nullptr;
}

class ComaDecimal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!con_coma_decimal()) GTEST_SKIP() << "no locale with a decimal comma could be made (package «locales»)";
    char b[16];
    std::snprintf(b, sizeof b, "%.1f", 1.5);
    ASSERT_STREQ(b, "1,5") << "the locale in force writes a comma";
  }
  void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
};

TEST_F(ComaDecimal, LosNumerosGuardadosSeEscribenYLeenConPunto) {
  EXPECT_EQ(texto::decimal(2.5, 2), "2.50");
  EXPECT_EQ(texto::decimal(0.04, 1), "0.0");
  const std::pair<const char*, std::optional<double>> leidos[] = {
      {"2.50", 2.5}, {"-1.5", -1.5}, {"1e3", 1000.0}, {"7", 7.0},   {"2,50", std::nullopt}, {" 2.5", std::nullopt},
      {"2.5 ", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"+2", std::nullopt},
  };
  for (const auto& [t, v] : leidos) EXPECT_EQ(texto::leer_decimal(t), v) << t;

  // The transcription speed: the stored value reads back whole.
  EXPECT_DOUBLE_EQ(*cola::nueva_velocidad("2.50", 10, 1), 0.5 * 10 / 1 + 0.5 * 2.5);
  auto c = db::vacia_en_memoria();
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_TRUE(db::set_setting(c.valor(), "velocidadDeTranscripcion", texto::decimal(2.5, 2)).ok());
  EXPECT_DOUBLE_EQ(cola::velocidad(c.valor()), 2.5);

  // The memory-pressure report.
  const fs::path presion = fs::path(NUVARO_TEST_TMP) / ("presion-" + std::to_string(::getpid()));
  std::ofstream(presion) << "some avg10=1.50 avg60=0.00 avg300=0.00 total=1\n"
                            "full avg10=10.25 avg60=0.00 avg300=0.00 total=1\n";
  EXPECT_TRUE(cola::memoria_critica(presion));
  std::ofstream(presion) << "some avg10=59.99 avg60=0.00 avg300=0.00 total=1\n";
  EXPECT_FALSE(cola::memoria_critica(presion));
  fs::remove(presion);
}

}  // namespace

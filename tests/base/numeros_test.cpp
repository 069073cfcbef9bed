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
#include "dictado/dictado_limpio.hpp"
#include "reconocimiento/paquetes.hpp"
#include "reconocimiento/sospechas.hpp"
#include "transcripcion/aviso.hpp"
#include "transcripcion/trabajador.hpp"
#include "transcripcion/transcripcion.hpp"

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

// Log lines and texts with decimals read the same on every desktop: a
// support request must not carry "1,5 s" from one person and "1.5 s" from
// another, and nobody's log reads back a comma.
TEST_F(ComaDecimal, LasLineasConDecimalesLlevanPunto) {
  const std::pair<std::string, std::string> casos[] = {
      {texto::formato("%.1f s · %g %% · %.2f", 1.5, 12.5, -0.25), "1.5 s · 12.5 % · -0.25"},
      {texto::formato("%d de %s", 3, "4"), "3 de 4"},
      // The level of a track before it is transcribed.
      {linea_de_nivel({0.5f, -0.5f, 0.0f, 0.0f}), "rms -9.0 dBFS · pico -6.0 dBFS · 50% en cero"},
      // The recogniser's packages and its doubts about a turn.
      {asr::resumen_de_paquetes({{"es", 0, 24000}, {"en", 24000, 40000}}), "1.5s es · 1.0s en"},
      // The dictation's cleanup.
      {dictado_limpio::linea_de_registro({}, 2.5),
       "[dictado] limpieza: órdenes 0 · muletillas 0 · correcciones 0 · elementos de lista 0 · qwen None · 2.5 ms"},
  };
  for (const auto& [obtenido, esperado] : casos) EXPECT_EQ(obtenido, esperado);
  const std::string dudas = asr::Medida{"hola hola", 0.5, -0.25f}.cifras();
  EXPECT_EQ(dudas.rfind("logprob -0.25 · 16.0 letras/s · compresión ", 0), 0u) << dudas;
  EXPECT_EQ(dudas.find(','), std::string::npos) << dudas;
  // The locale of the process is the desktop's again after each line.
  char b[16];
  std::snprintf(b, sizeof b, "%.1f", 1.5);
  EXPECT_STREQ(b, "1,5");
}

}  // namespace

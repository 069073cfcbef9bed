#include "app/ventana.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "apoyo/proceso.hpp"

namespace {

TEST(Ventana, LecturaDeVentanaJson) {
  using ventana::Geometria;
  struct Caso {
    std::string texto;
    std::optional<Geometria> esperado;
  };
  const std::vector<Caso> casos = {
      {R"({"x":10,"y":20,"ancho":1300,"alto":900})", Geometria{10, 20, 1300, 900}},
      {R"({"alto":900,"ancho":1300,"y":20.5,"x":-10,"otra":1})", Geometria{-10, 20.5, 1300, 900}},
      {"[1,2,3,4]", Geometria{1, 2, 3, 4}},
      {R"({"x":10,"y":20,"ancho":1300})", std::nullopt},
      {R"({"x":"10","y":20,"ancho":1300,"alto":900})", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {"no es json", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(ventana::leer(c.texto), c.esperado) << c.texto;
  EXPECT_EQ(ventana::serializar({1, 2.5, 1280, 840}), R"({"x":1.0,"y":2.5,"ancho":1280.0,"alto":840.0})");
}

TEST(Ventana, SoloSeAplicaSiCaeEnUnMonitor) {
  const std::vector<ventana::Rect> monitores = {{0, 0, 1920, 1080}};
  struct Caso {
    ventana::Geometria g;
    bool aplica;
    double ancho, alto;
  };
  const Caso casos[] = {
      {{100, 100, 1300, 900}, true, 1300, 900},
      {{1820, 100, 1300, 900}, true, 1300, 900},   // exactly 100 points inside
      {{1821, 100, 1300, 900}, false, 1280, 840},  // 99 points: ignored
      {{5000, 100, 1300, 900}, false, 1280, 840},  // a screen that is gone
      {{100, 100, 800, 500}, true, 1000, 640},     // never below the minimum
  };
  for (const auto& c : casos) {
    auto conf = ventana::principal();
    ventana::configurar(conf, c.g, monitores);
    EXPECT_EQ(conf.x.has_value(), c.aplica) << c.g.x;
    EXPECT_EQ(conf.ancho, c.ancho);
    EXPECT_EQ(conf.alto, c.alto);
  }
}

TEST(Ventana, GuardarSoloLoRecordado) {
  const auto d = std::filesystem::path(prueba::carpeta_temporal("geometria"));
  UltimaVentana u;
  std::ofstream(d / "ventana.json") << "[1,2,3,4]";
  ventana::guardar(u, d);  // nothing remembered: the earlier file stays
  EXPECT_EQ(ventana::leer_archivo(d), (ventana::Geometria{1, 2, 3, 4}));
  u.recordar({5, 6, 1200, 800});
  ventana::guardar(u, d);
  EXPECT_EQ(ventana::leer_archivo(d), (ventana::Geometria{5, 6, 1200, 800}));
  std::filesystem::remove_all(d);
}

TEST(Ventana, SeccionesDeAjustes) {
  EXPECT_TRUE(ventana::seccion_valida("cifrar"));
  EXPECT_TRUE(ventana::seccion_valida("dictado-2"));
  EXPECT_FALSE(ventana::seccion_valida(""));
  EXPECT_FALSE(ventana::seccion_valida("a/b"));
  EXPECT_FALSE(ventana::seccion_valida("ñ"));
  EXPECT_EQ(ventana::ajustes("cifrar").pagina, "settings.html#cifrar");
}

}  // namespace

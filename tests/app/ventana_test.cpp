/*
 * Checks how a window's place is read from JSON, applied to a window configuration, fitted to the
 * screen and written back to disk. A saved geometry goes first through `configurar`, which accepts
 * or drops it by the monitors present, and then through `ajustar_al_area`, which shrinks and moves
 * the result inside the work area. Both change the configuration in place, so the table tests
 * build a fresh one for each case. The rest covers the closing notice's language and the section
 * names allowed in the settings page's address.
 */
#include "app/ventana.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "apoyo/proceso.hpp"

namespace {

TEST(Ventana, LecturaDeVentanaJson) {
  using ventana::Geometria;
  // An empty `esperado` means the whole text is refused: one missing or non-numeric field gives no
  // geometry at all, not a partly filled one.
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
  // Whole numbers are written with a decimal part, so 1 becomes 1.0; the reader cases above show
  // that both forms are accepted.
  EXPECT_EQ(ventana::serializar({1, 2.5, 1280, 840}), R"({"x":1.0,"y":2.5,"ancho":1280.0,"alto":840.0})");
}

// A saved place counts only if enough of it shows on a monitor. With a screen 1920 wide, x = 1820
// leaves 1920 - 1820 = 100 points visible and is kept, while 1821 leaves 99 and is dropped along
// with its size, so the default 1280 × 840 stands.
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

// The main window asks for 1280 × 840; on an 800-point screen, or one whose
// panels take room, it fits the work area, title bar included, and a saved
// place is brought inside it.
TEST(Ventana, CabeEnElAreaDeTrabajo) {
  using ventana::Rect;
  // The configured sizes exclude the window frame, so the expected values subtract it from the
  // work area.
  const double marco = ventana::ALTO_DEL_MARCO;
  const double lados = ventana::ANCHO_DEL_MARCO;
  struct Caso {
    const char* que;
    std::optional<ventana::Geometria> guardada;
    // `monitores` decides whether the saved place is accepted; `areas`, the same screens less
    // their panels, decides what fits.
    std::vector<Rect> monitores, areas;
    double ancho, alto, ancho_min, alto_min;
    std::optional<double> x, y;
  };
  const Rect grande{0, 0, 1920, 1080};
  const Rect chico{0, 0, 1280, 800};
  const Rect chico_con_panel{0, 27, 1280, 773};
  // In the last case the area ends at x = 1920 + 1280 = 3200, so a 1200-point window plus its side
  // frame must start at 3200 - lados - 1200. The minimum size drops only when the area cannot hold
  // it, as on the 900 × 600 screen.
  const std::vector<Caso> casos = {
      {"room to spare", std::nullopt, {grande}, {grande}, 1280, 840, 1000, 640, std::nullopt, std::nullopt},
      {"an 800-point screen", std::nullopt, {chico}, {chico}, 1280 - lados, 800 - marco, 1000, 640, std::nullopt, std::nullopt},
      {"a top panel", std::nullopt, {chico}, {chico_con_panel}, 1280 - lados, 773 - marco, 1000, 640, std::nullopt, std::nullopt},
      {"smaller than the minimum", std::nullopt, {Rect{0, 0, 900, 600}}, {Rect{0, 0, 900, 600}}, 900 - lados, 600 - marco,
       900 - lados, 600 - marco, std::nullopt, std::nullopt},
      {"the primary first", std::nullopt, {grande, chico}, {grande, chico}, 1280, 840, 1000, 640, std::nullopt,
       std::nullopt},
      {"saved on a larger screen", ventana::Geometria{100, 300, 1300, 900}, {chico}, {chico_con_panel}, 1280 - lados,
       773 - marco, 1000, 640, 0, 27},
      {"saved on the second screen", ventana::Geometria{2000, 100, 1200, 700}, {grande, Rect{1920, 0, 1280, 800}},
       {grande, Rect{1920, 0, 1280, 760}}, 1200, 700, 1000, 640, 1920 + 1280 - lados - 1200, 12},
  };
  for (const auto& c : casos) {
    auto conf = ventana::principal();
    ventana::configurar(conf, c.guardada, c.monitores);
    // Must follow `configurar`, since it corrects the position and size set there.
    ventana::ajustar_al_area(conf, c.areas);
    EXPECT_EQ(conf.ancho, c.ancho) << c.que;
    EXPECT_EQ(conf.alto, c.alto) << c.que;
    EXPECT_EQ(conf.ancho_min, c.ancho_min) << c.que;
    EXPECT_EQ(conf.alto_min, c.alto_min) << c.que;
    EXPECT_EQ(conf.x, c.x) << c.que;
    EXPECT_EQ(conf.y, c.y) << c.que;
  }
  // Ajustes asks for 820 × 760: on a 1366 × 768 screen it fits the height,
  // frame included, and keeps its width.
  auto ajustes = ventana::ajustes("");
  ventana::ajustar_al_area(ajustes, {Rect{0, 0, 1366, 768}});
  EXPECT_EQ(ajustes.ancho, 820);
  EXPECT_EQ(ajustes.alto, 768 - marco);
  EXPECT_EQ(ajustes.alto_min, 420);
  // Fitting the size does not invent a position: without a saved place, x stays empty.
  EXPECT_FALSE(ajustes.x.has_value());
  // No monitor known: the configuration as it was.
  auto conf = ventana::principal();
  ventana::ajustar_al_area(conf, {});
  EXPECT_EQ(conf.alto, 840);
}

// The first close's notice follows the interface language.
TEST(Ventana, AvisoDelPrimerCierreEnElIdiomaDeLaApp) {
  // The button text is the same with or without a tray; only the title for the case without one is
  // pinned below.
  for (bool bandeja : {true, false}) {
    const auto es = ventana::aviso_de_cierre("es", bandeja);
    EXPECT_EQ(es.boton, "Entendido");
    EXPECT_EQ(ventana::aviso_de_cierre("fr", bandeja).titulo, es.titulo) << "an unknown language reads as Spanish";
    const auto en = ventana::aviso_de_cierre("en", bandeja);
    EXPECT_EQ(en.boton, "Got it");
    EXPECT_EQ(ventana::aviso_de_cierre("pt-BR", bandeja).boton, "Entendi");
    EXPECT_NE(en.titulo, es.titulo);
  }
  EXPECT_EQ(ventana::aviso_de_cierre("en", false).titulo, "Nuvaro stays open while you record");
}

TEST(Ventana, GuardarSoloLoRecordado) {
  const auto d = std::filesystem::path(prueba::carpeta_temporal("geometria"));
  UltimaVentana u;
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before `guardar` runs.
  std::ofstream(d / "ventana.json") << "[1,2,3,4]";
  ventana::guardar(u, d);  // nothing remembered: the earlier file stays
  EXPECT_EQ(ventana::leer_archivo(d), (ventana::Geometria{1, 2, 3, 4}));
  u.recordar({5, 6, 1200, 800});
  ventana::guardar(u, d);
  EXPECT_EQ(ventana::leer_archivo(d), (ventana::Geometria{5, 6, 1200, 800}));
  std::filesystem::remove_all(d);
}

// Letters, digits and hyphens pass; an empty name, a slash or a non-ASCII letter does not. The
// section ends up after the # of the page address.
TEST(Ventana, SeccionesDeAjustes) {
  EXPECT_TRUE(ventana::seccion_valida("cifrar"));
  EXPECT_TRUE(ventana::seccion_valida("dictado-2"));
  EXPECT_FALSE(ventana::seccion_valida(""));
  EXPECT_FALSE(ventana::seccion_valida("a/b"));
  EXPECT_FALSE(ventana::seccion_valida("ñ"));
  EXPECT_EQ(ventana::ajustes("cifrar").pagina, "settings.html#cifrar");
}

}  // namespace

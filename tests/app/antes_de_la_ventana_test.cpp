// What start-up reads from the data folder before any window, the interface
// language kept for a locked start and the main window's place: whatever
// stands at those names (a pipe, a folder, a link, a file of hundreds of
// megabytes) is read as no file, at once and in a few bytes, never waited
// for nor read whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "apoyo/proceso.hpp"
#include "apoyo/tuberia.hpp"
#include "app/idioma_app.hpp"
#include "app/ventana.hpp"
#include "base/textos.hpp"

namespace {

namespace fs = std::filesystem;

// kB of a /proc/self/status line ("VmHWM", "VmRSS").
long kb_de_antes_de_la_ventana(const char* campo) {
  std::ifstream f("/proc/self/status");
  for (std::string l; std::getline(f, l);)
    if (l.rfind(std::string(campo) + ":", 0) == 0) return std::stol(l.substr(l.find(':') + 1));
  return -1;
}

// How much the process's memory grew at its peak while `hacer` ran, in MB.
long crecio_en_mb(const std::function<void()>& hacer) {
  const long antes = kb_de_antes_de_la_ventana("VmRSS");
  // "5" starts the peak again from what is resident now.
  if (std::ofstream f("/proc/self/clear_refs"); f) f << "5";
  hacer();
  return (kb_de_antes_de_la_ventana("VmHWM") - antes) / 1024;
}

enum class Hay { bueno, enlace, tuberia, carpeta, enorme };

// `nombre` in `datos` made into what the case says; `bueno` is the file the
// app writes.
void poner_antes_de_la_ventana(const fs::path& datos, const std::string& nombre, const std::string& bueno, Hay hay) {
  const fs::path p = datos / nombre;
  switch (hay) {
    case Hay::bueno: std::ofstream(p) << bueno; break;
    case Hay::enlace:
      std::ofstream(datos / ("otro-" + nombre)) << bueno;
      fs::create_symlink(datos / ("otro-" + nombre), p);
      break;
    case Hay::tuberia: apoyo::tuberia(p); break;
    case Hay::carpeta: fs::create_directories(p); break;
    case Hay::enorme: {
      // 300 MB without a line feed (a hole: no disk).
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, 300L * 1024 * 1024), 0);
      ::close(fd);
      break;
    }
  }
}

TEST(AntesDeLaVentana, SoloSeLeeUnArchivoYSoloSuPrincipio) {
  struct Caso {
    const char* que;
    Hay hay;
    std::string idioma;                       // the app's own words afterwards
    std::optional<ventana::Geometria> lugar;  // the main window's place
  } casos[] = {
      {"the app's own file", Hay::bueno, "en", ventana::Geometria{1, 2, 1200, 800}},
      {"a link to such a file", Hay::enlace, "es", std::nullopt},
      {"a named pipe", Hay::tuberia, "es", std::nullopt},
      {"a folder", Hay::carpeta, "es", std::nullopt},
      {"300 MB", Hay::enorme, "es", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const fs::path datos = prueba::carpeta_temporal("antes-de-la-ventana");
    poner_antes_de_la_ventana(datos, "idioma-de-la-app", "en\n", c.hay);
    poner_antes_de_la_ventana(datos, "ventana.json", "[1,2,1200,800]", c.hay);
    textos::poner_idioma("es");
    std::optional<ventana::Geometria> lugar;
    long mb_idioma = 0, mb_lugar = 0;
    apoyo::sin_esperarla(datos / "idioma-de-la-app",
                         [&] { mb_idioma = crecio_en_mb([&] { idioma_app::recordar_en(datos); }); });
    apoyo::sin_esperarla(datos / "ventana.json",
                         [&] { mb_lugar = crecio_en_mb([&] { lugar = ventana::leer_archivo(datos); }); });
    EXPECT_EQ(textos::idioma(), c.idioma);
    EXPECT_EQ(lugar, c.lugar);
    EXPECT_LT(mb_idioma, 32) << "MB read into memory for the language";
    EXPECT_LT(mb_lugar, 32) << "MB read into memory for the window's place";
    fs::remove_all(datos);
  }
  textos::poner_idioma("es");
}

}  // namespace

// The main window's place and size between runs ("ventana.json" in the data
// folder), and whether a saved place still lands on a connected screen.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ventana {

struct Geometria {
  double x = 0, y = 0, ancho = 0, alto = 0;
  bool operator==(const Geometria&) const = default;
};

struct Rect {
  double x, y, ancho, alto;
};

// The window configurations this module shapes.
struct Config {
  std::string etiqueta, pagina, titulo;
  double ancho, alto, ancho_min, alto_min;
  std::optional<double> x, y;  // none: centred
};

Config principal();
Config ajustes(const std::string& seccion);

// Parses "ventana.json": an object with the four keys (others ignored) or an
// array of four numbers.
std::optional<Geometria> leer(const std::string& texto);
std::string serializar(const Geometria& g);

// Applies a saved geometry when it overlaps some monitor (logical points) by
// at least 100 points in both directions; sizes never go below the minimum.
void configurar(Config& c, const std::optional<Geometria>& guardada, const std::vector<Rect>& monitores);

// Room the desktop's frame takes around a window's inner size: the title bar
// and the bottom border in height, the two side borders in width. The
// platform corrects to the frame the window manager really draws once a
// window is on screen.
inline constexpr double ALTO_DEL_MARCO = 48;
inline constexpr double ANCHO_DEL_MARCO = 16;

// Fits the window into the work area it opens on (a monitor less its panels;
// `areas` in the monitors' order, the primary one first): the one it overlaps
// most when it has a place, else the primary one. The size, frame
// included, shrinks to the area, the minimum with it when the area is
// smaller, and a place is moved inside it. No areas: nothing changes.
void ajustar_al_area(Config& c, const std::vector<Rect>& areas);

// The notice shown the first time the main window is closed, in the
// interface language ("es", "en" or "pt-BR"): with a tray icon it stays
// there; without one, only while something records.
struct AvisoDeCierre {
  std::string titulo, texto, boton;
};
AvisoDeCierre aviso_de_cierre(const std::string& idioma, bool con_bandeja);

// Section names that may be sent to the settings page.
bool seccion_valida(const std::string& s);

}  // namespace ventana

// The last remembered geometry of the main window this run.
class UltimaVentana {
 public:
  void recordar(const ventana::Geometria& g) {
    std::lock_guard l(m_);
    g_ = g;
  }
  std::optional<ventana::Geometria> copia() const {
    std::lock_guard l(m_);
    return g_;
  }

 private:
  mutable std::mutex m_;
  std::optional<ventana::Geometria> g_;
};

namespace ventana {
// Writes the remembered geometry to "ventana.json" (nothing when none).
void guardar(const UltimaVentana& ultima, const std::filesystem::path& datos);
std::optional<Geometria> leer_archivo(const std::filesystem::path& datos);
}  // namespace ventana

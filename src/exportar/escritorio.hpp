// What the desktop does for getting meetings out: the save and open dialogs,
// the clipboard, showing a file in the file manager and the small share menu.
// The desktop layer installs the real ones at start-up; until then (and in the
// core's own tests) every dialog reads as closed and nothing is copied.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"

namespace exportar {

// One file type offered by a dialog: its name and its only extension.
struct Filtro {
  std::string nombre;
  std::string extension;
};

// A dialog's answer: the chosen path, none when the user closed it without
// choosing, or "ruta inválida: …" when the choice is not a local file.
using Eleccion = Resultado<std::optional<std::string>>;

// Where the share button stands on the page (page pixels, y downwards).
struct Anclaje {
  double x = 0, y = 0, w = 0, h = 0;
};

// A rectangle in whole pixels of a window's content.
struct Rectangulo {
  int x = 0, y = 0, w = 1, h = 1;
};

// The anchor inside a window of `ancho` × `alto` pixels: rounded, its corner
// kept within the window and its size between one pixel and what is left
// of the window from there, so a button measured off-screen or a page's
// absurd numbers still place the menu beside the window's content.
Rectangulo en_la_ventana(const Anclaje& a, int ancho, int alto);

// What the person picked in the share menu.
enum class Destino { ninguno, guardar_copia, correo, carpeta };

struct Escritorio {
  // The folder of the fonts the app ships (the minutes' PDF uses only these).
  std::string fuentes;
  // The save dialog with a suggested name and one filter; it asks before
  // replacing an existing file.
  std::function<Eleccion(const std::string& sugerido, const Filtro& filtro)> guardar =
      [](const std::string&, const Filtro&) { return Eleccion(std::nullopt); };
  // The open dialog titled with what it opens, with one filter.
  std::function<Eleccion(const std::string& titulo, const Filtro& filtro)> abrir = [](const std::string&,
                                                                                      const Filtro&) {
    return Eleccion(std::nullopt);
  };
  // A folder chooser (the share menu's "save a copy").
  std::function<Eleccion()> carpeta = [] { return Eleccion(std::nullopt); };
  // Replaces the clipboard with one text; false when it refused.
  std::function<bool(const std::string&)> copiar = [](const std::string&) { return false; };
  // Shows a file selected in the file manager, else opens its folder.
  std::function<Hecho(const std::string& ruta)> mostrar = [](const std::string&) {
    return Hecho(error("no se pudo abrir el gestor de archivos: sin escritorio"));
  };
  // The share menu at the anchor; waits for the choice.
  std::function<Resultado<Destino>(const Anclaje&)> menu_de_compartir = [](const Anclaje&) {
    return Resultado<Destino>(Destino::ninguno);
  };
  // A new message in the desktop's mail program with the files attached.
  std::function<Hecho(const std::vector<std::string>& archivos)> correo = [](const std::vector<std::string>&) {
    return Hecho(error("no se pudo abrir el correo: sin escritorio"));
  };
  // Opens a folder in the file manager.
  std::function<Hecho(const std::string& carpeta)> abrir_carpeta = [](const std::string&) {
    return Hecho(error("no se pudo abrir la carpeta: sin escritorio"));
  };
};

void instalar_escritorio(Escritorio e);
const Escritorio& escritorio();

}  // namespace exportar

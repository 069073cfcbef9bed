// The few words the app draws itself rather than a page: the main window's
// menu bar, the tray icon's tooltip and menu, the file dialogs' titles,
// filters and buttons, a confirmation's «Cancelar», the share menu and the
// about box. They follow the interface language as the pages do (the pages'
// words live in web/i18n); Spanish is the base, and texts may hold {name}
// placeholders.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textos {

// One text in the three interface languages.
struct Texto {
  std::string_view clave, es, en, pt;
};
// Every text, in the catalogue's order.
const std::vector<Texto>& catalogo();

// The interface language these texts speak now: "es" (also the start),
// "en" or "pt-BR". Any thread may read or set it.
std::string idioma();
// Sets it (anything but "en" and "pt-BR" is Spanish); answers whether it
// was another.
bool poner_idioma(std::string_view idioma);

// The text of `clave` in the interface language now, or in `idioma`, with
// each {name} of `valores` filled in. A key the catalogue lacks reads as
// itself, so a gap shows instead of hiding.
using Valores = std::vector<std::pair<std::string_view, std::string>>;
std::string de(std::string_view clave, const Valores& valores = {});
std::string en_el_idioma(std::string_view idioma, std::string_view clave, const Valores& valores = {});

}  // namespace textos

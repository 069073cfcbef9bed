#include "app/idioma_app.hpp"

#include "biblioteca/ajustes.hpp"

namespace idioma_app {

std::string vigente(sqlite3* c) {
  auto v = db::get_setting(c, "uiLanguage");
  if (v && (*v == "es" || *v == "en" || *v == "pt-BR")) return *v;
  return "es";
}

}  // namespace idioma_app

#include "app/idioma_app.hpp"

#include <algorithm>
#include <mutex>

#include "app/barra.hpp"
#include "base/archivos.hpp"
#include "base/registro.hpp"
#include "base/textos.hpp"
#include "biblioteca/ajustes.hpp"

namespace idioma_app {

namespace {

const char* const ARCHIVO = "idioma-de-la-app";

std::mutex m;
std::filesystem::path donde;  // empty until start-up says

bool es_codigo(const std::string& v) { return v == "es" || v == "en" || v == "pt-BR"; }

// The longest code and its line feed fit: the file is read before any
// window, so whatever else stands at its name (a pipe, a huge file) costs
// the start nothing.
constexpr std::size_t kLargoDelArchivo = 8;

}  // namespace

std::string vigente(sqlite3* c) {
  auto v = db::get_setting(c, "uiLanguage");
  if (v && es_codigo(*v)) return *v;
  return "es";
}

void recordar_en(const std::filesystem::path& datos) {
  std::lock_guard l(m);
  donde = datos / ARCHIVO;
  auto v = archivos::leer_el_principio(donde, kLargoDelArchivo);
  if (!v) return;
  v->resize(std::min(v->size(), v->find('\n')));
  if (es_codigo(*v)) textos::poner_idioma(*v);
}

void seguir(Estados& estados, const std::string& idioma) {
  {
    std::lock_guard l(m);
    if (!textos::poner_idioma(idioma)) return;
    if (!donde.empty()) {
      if (auto h = archivos::escribir_atomico(donde, textos::idioma() + "\n"); !h)
        registro::escribir("[idioma] no se pudo recordar el idioma de la app: " + h.error());
    }
  }
  tray::repintar(estados);
}

}  // namespace idioma_app

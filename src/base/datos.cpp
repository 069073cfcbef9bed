/*
 * Works out where the user's data lives, keeps a copy of that path in static memory, and words the
 * messages of a start that fails. The data folder and the audio folder come from the same root, so
 * they move together when the environment changes. Nothing here creates a folder.
 */
#include "base/datos.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/fallos.hpp"

namespace arranque {

namespace fs = std::filesystem;

namespace {

Resultado<fs::path> raiz_de_datos() {
  // Only an absolute path counts; a relative or empty value is passed over and HOME is tried next.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return fs::path(x);
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    // The user database serves when HOME is unset or empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (h.empty()) return error("no hay carpeta personal (HOME)");
  return fs::path(h) / ".local" / "share";
}

char publicada[4096];
std::atomic<bool> ya_publicada{false};

}  // namespace

Resultado<fs::path> carpeta_de_datos() {
  auto r = raiz_de_datos();
  if (!r) return error(fallos::humanizar("sin carpeta de datos: " + r.error()));
  return r.valor() / NUVARO_APP_ID;
}

Resultado<fs::path> notes_dir() {
  auto r = raiz_de_datos();
  if (!r) return error("no se pudo resolver la carpeta de datos: " + r.error());
  return r.valor() / NUVARO_APP_ID / "notas";
}

// Expects a path without a trailing slash: the parent of "/a/b/" is "/a/b", which would put the
// result inside the data folder instead of beside it.
fs::path carpeta_anterior(const fs::path& datos) { return datos.parent_path() / NUVARO_OLD_APP_ID; }

void publicar_carpeta(const fs::path& datos) {
  bool esperado = false;
  // The first caller wins; later calls leave the published path as it is.
  if (!ya_publicada.compare_exchange_strong(esperado, true)) return;
  const std::string s = datos.string();
  // Static storage starts zeroed and the last byte is never written, so the text stays terminated;
  // a path over 4095 bytes is cut.
  std::strncpy(publicada, s.c_str(), sizeof publicada - 1);
}

const char* carpeta_publicada() { return ya_publicada.load() ? publicada : ""; }

namespace {

const char* const kMasNueva =
    "Tus grabaciones las guardó una versión más nueva de Nuvaro: instala esa versión o una más "
    "reciente para abrirlas sin perder nada";
const char* const kDaniada =
    "La base de tus grabaciones quedó dañada al actualizarse y así no se abre: no borres nada de su "
    "carpeta, junto a ella quedó una copia de cómo estaba antes; escríbenos a soporte para recuperarla";

std::string general(const std::string& titulo, const fs::path& ruta, const std::string& error_humano) {
  return titulo + "\n\nRuta: " + ruta.string() + "\nError: " + error_humano +
         "\n\nSi tienes otra copia de Nuvaro abierta, ciérrala y vuelve a abrir esta.\n"
         "Si el problema sigue, copia esta ruta y comprueba en el gestor de archivos que la carpeta existe, que "
         "puedes escribir en ella y que queda espacio en el disco.";
}

}  // namespace

std::string texto_fallo_de_base(const fs::path& ruta_db, const std::string& error_humano) {
  // Compared by content with the constants above, so the text must arrive word for word; anything
  // else gets the general advice.
  if (error_humano == kMasNueva || error_humano == kDaniada) {
    return error_humano + ".\n\nRuta: " + ruta_db.string();
  }
  return general("No se pudo abrir la base de datos donde viven tus grabaciones.", ruta_db, error_humano);
}

std::string texto_fallo_de_notas(const fs::path& notas, const std::string& error_humano) {
  return general("No se pudo crear la carpeta donde se guarda el audio.", notas, error_humano);
}

}  // namespace arranque

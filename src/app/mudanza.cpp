/*
 * Moves an older data folder to the current path with a single rename. It gives up silently when
 * there is nothing to bring or the destination has content, and with a log line when the removal
 * or the rename fails.
 */
#include "app/mudanza.hpp"

#include "base/datos.hpp"
#include "base/registro.hpp"

namespace mudanza {

namespace fs = std::filesystem;

namespace {
std::string texto(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}
}  // namespace

void traer_desde(const fs::path& anterior, const fs::path& datos) {
  if (!datos.has_parent_path() || anterior == datos) return;
  std::error_code ec;
  if (!fs::is_directory(anterior, ec)) return;
  if (fs::exists(datos, ec)) {
    fs::directory_iterator it(datos, ec);
    if (!ec && it != fs::directory_iterator()) return;
    // fs::remove deletes a directory only when it is empty, so a folder that gains content after
    // the check above keeps it.
    fs::remove(datos, ec);
    if (ec) {
      registro::escribir("[arranque] no se pudo preparar " + datos.string() + ": " + texto(ec));
      return;
    }
  }
  fs::rename(anterior, datos, ec);
  if (ec) {
    registro::escribir("[arranque] no se pudieron traer los datos de Mirtavolens: " + texto(ec));
  } else {
    registro::escribir("[arranque] los datos de Mirtavolens pasaron a Nuvaro");
  }
}

void traer_de_mirtavolens(const fs::path& datos) { traer_desde(arranque::carpeta_anterior(datos), datos); }

}  // namespace mudanza

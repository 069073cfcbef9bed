/*
 * Replaces the share folder in three steps, delete, create and restrict to its owner; a failure of
 * either of the first two ends the run.
 */
#include "exportar/compartir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/datos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"

namespace compartir {

namespace fs = std::filesystem;

void recoger_en(const fs::path& datos) {
  const fs::path carpeta = datos / "compartir";
  std::error_code ec;
  // A folder that does not exist is no error, so a first run goes on to create it.
  fs::remove_all(carpeta, ec);
  if (ec) {
    registro::escribir("[compartir] no se pudo vaciar la carpeta de compartir: " + fallos::error_del_sistema(ec.value()));
    return;
  }
  fs::create_directory(carpeta, ec);
  if (ec) {
    registro::escribir("[compartir] no se pudo crear la carpeta de compartir: " + fallos::error_del_sistema(ec.value()));
    return;
  }
  // Set explicitly, because create_directory leaves the mode to the umask.
  if (::chmod(carpeta.c_str(), 0700) != 0) {
    registro::escribir("[compartir] no se pudo proteger la carpeta de compartir: " +
                       fallos::error_del_sistema(errno));
  }
}

void recoger_todo() {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return;
  recoger_en(datos.valor());
}

}  // namespace compartir

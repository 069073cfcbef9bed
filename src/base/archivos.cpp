#include "base/archivos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fallos.hpp"

namespace archivos {

namespace fs = std::filesystem;

Hecho sincronizar_carpeta(const fs::path& carpeta) {
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(fallos::con_errno("no se pudo abrir " + carpeta.string()));
  const int r = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (r != 0) return error("no se pudo sincronizar " + carpeta.string() + ": " + fallos::error_del_sistema(e));
  return hecho();
}

Hecho escribir_atomico(const fs::path& destino, std::string_view datos, unsigned modo) {
  const fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  std::string plantilla = (carpeta / ("." + destino.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(plantilla.data());
  if (fd < 0) return error(fallos::con_errno("no se pudo crear un temporal en " + carpeta.string()));
  auto fallar = [&](const std::string& que) {
    const int e = errno;
    ::close(fd);
    ::unlink(plantilla.c_str());
    return Hecho(error(que + ": " + fallos::error_del_sistema(e)));
  };
  if (::fchmod(fd, modo) != 0) return fallar("no se pudo ajustar los permisos de " + destino.string());
  std::size_t hecho_ = 0;
  while (hecho_ < datos.size()) {
    const ssize_t n = ::write(fd, datos.data() + hecho_, datos.size() - hecho_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fallar("no se pudo escribir " + destino.string());
    }
    hecho_ += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fallar("no se pudo sincronizar " + destino.string());
  ::close(fd);
  if (::rename(plantilla.c_str(), destino.c_str()) != 0) {
    const int e = errno;
    ::unlink(plantilla.c_str());
    return error("no se pudo reemplazar " + destino.string() + ": " + fallos::error_del_sistema(e));
  }
  return sincronizar_carpeta(carpeta);
}

}  // namespace archivos

#include "base/archivos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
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

namespace {

enum class Paso { crear, permisos, escribir, sincronizar, reemplazar, abrir_carpeta, carpeta };
struct Fallida {
  Paso paso;
  int numero;
};

std::optional<Fallida> escribir(const fs::path& destino, std::string_view datos, unsigned modo) {
  const fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  std::string plantilla = (carpeta / ("." + destino.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(plantilla.data());
  if (fd < 0) return Fallida{Paso::crear, errno};
  auto fallar = [&](Paso paso) {
    const int e = errno;
    ::close(fd);
    ::unlink(plantilla.c_str());
    return Fallida{paso, e};
  };
  if (::fchmod(fd, modo) != 0) return fallar(Paso::permisos);
  std::size_t hecho_ = 0;
  while (hecho_ < datos.size()) {
    const ssize_t n = ::write(fd, datos.data() + hecho_, datos.size() - hecho_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fallar(Paso::escribir);
    }
    hecho_ += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fallar(Paso::sincronizar);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(plantilla.c_str());
    return Fallida{Paso::escribir, e};
  }
  if (::rename(plantilla.c_str(), destino.c_str()) != 0) {
    const int e = errno;
    ::unlink(plantilla.c_str());
    return Fallida{Paso::reemplazar, e};
  }
  const int d = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return Fallida{Paso::abrir_carpeta, errno};
  const int r = ::fsync(d);
  const int e = errno;
  ::close(d);
  if (r != 0) return Fallida{Paso::carpeta, e};
  return std::nullopt;
}

}  // namespace

Hecho escribir_atomico(const fs::path& destino, std::string_view datos, unsigned modo) {
  const auto f = escribir(destino, datos, modo);
  if (!f) return hecho();
  const fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  const std::string sistema = ": " + fallos::error_del_sistema(f->numero);
  switch (f->paso) {
    case Paso::crear: return error("no se pudo crear un temporal en " + carpeta.string() + sistema);
    case Paso::permisos: return error("no se pudo ajustar los permisos de " + destino.string() + sistema);
    case Paso::escribir: return error("no se pudo escribir " + destino.string() + sistema);
    case Paso::sincronizar: return error("no se pudo sincronizar " + destino.string() + sistema);
    case Paso::reemplazar: return error("no se pudo reemplazar " + destino.string() + sistema);
    case Paso::abrir_carpeta: return error("no se pudo abrir " + carpeta.string() + sistema);
    case Paso::carpeta: break;
  }
  return error("no se pudo sincronizar " + carpeta.string() + sistema);
}

int escribir_atomico_errno(const fs::path& destino, std::string_view datos, unsigned modo) {
  const auto f = escribir(destino, datos, modo);
  return f ? f->numero : 0;
}

}  // namespace archivos

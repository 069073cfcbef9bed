/*
 * Writes and copies files so that the final name does not show half-written content. Both paths
 * fill a hidden temporary in the destination's folder, sync it, and only then give it the final
 * name; escribir_atomico replaces what was there, while copiar_sin_reemplazar tries numbered names
 * until one is free. The order matters: renaming before the sync could leave an empty or partial
 * file after a crash. barrer_temporales_de removes temporaries that an interrupted write left
 * behind.
 */
#include "base/archivos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/fallos.hpp"

namespace archivos {

namespace fs = std::filesystem;

Hecho sincronizar_carpeta(const fs::path& carpeta) {
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(fallos::con_errno("no se pudo abrir " + carpeta.string()));
  const int r = ::fsync(fd);
  // Kept now because close may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (r != 0) return error("no se pudo sincronizar " + carpeta.string() + ": " + fallos::error_del_sistema(e));
  return hecho();
}

// Answers at most hasta bytes, fewer when the file is shorter and an empty string when it is
// empty. A link, anything but a regular file, or a read error gives none, even if part had been
// read.
std::optional<std::string> leer_el_principio(const fs::path& ruta, std::size_t hasta) {
  // O_NONBLOCK: opening a pipe for reading waits for a writer otherwise;
  // it changes nothing for a regular file.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string texto(hasta, '\0');
    std::size_t leidos = 0;
    ssize_t n = 1;
    while (leidos < hasta && n > 0) {
      n = ::read(fd, texto.data() + leidos, hasta - leidos);
      // Setting n back to 1 keeps the loop going after an interrupted read, since a negative n
      // would end it as an error.
      if (n < 0 && errno == EINTR) n = 1;
      else if (n > 0) leidos += static_cast<std::size_t>(n);
    }
    texto.resize(leidos);
    if (n >= 0) out = std::move(texto);
  }
  ::close(fd);
  return out;
}

namespace {

enum class Paso { crear, permisos, escribir, sincronizar, reemplazar, abrir_carpeta, carpeta };
struct Fallida {
  Paso paso;
  int numero;
};

// Answers none on success, or the step that failed with its errno. Until the rename succeeds, a
// failure removes the temporary and leaves destino as it was; after it, a failed folder sync is
// reported although destino already holds the new content.
std::optional<Fallida> escribir(const fs::path& destino, std::string_view datos, unsigned modo) {
  const fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  // The temporary shares the folder because rename cannot cross filesystems. mkstemp fills in the
  // six X in place, so "notas.json" may give ".notas.json.a1B2c3", the form barrer_temporales_de
  // looks for.
  std::string plantilla = (carpeta / ("." + destino.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(plantilla.data());
  if (fd < 0) return Fallida{Paso::crear, errno};
  auto fallar = [&](Paso paso) {
    const int e = errno;
    ::close(fd);
    ::unlink(plantilla.c_str());
    return Fallida{paso, e};
  };
  // mkstemp creates the file for its owner alone; fchmod then sets modo without the umask taking
  // bits away.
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

// Must not run while destino is being written: a live temporary has the same form of name and
// would be deleted. For "notas.json" the prefix is 12 characters, so only names of 18 can match. A
// folder that cannot be opened gives 0.
std::size_t barrer_temporales_de(const fs::path& destino) {
  const fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  // mkstemp's six letters and digits after the target's own name.
  const std::string prefijo = "." + destino.filename().string() + ".";
  auto es_temporal = [&](const std::string& n) {
    if (n.size() != prefijo.size() + 6 || !n.starts_with(prefijo)) return false;
    for (char c : n.substr(prefijo.size()))
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
  };
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    if (!es_temporal(e.path().filename().string()) || !e.is_regular_file(ec)) continue;
    if (::unlink(e.path().c_str()) == 0) ++n;
  }
  return n;
}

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

// A number other than 0 does not prove that destino is unchanged, since the folder's sync comes
// after the rename.
int escribir_atomico_errno(const fs::path& destino, std::string_view datos, unsigned modo) {
  const auto f = escribir(destino, datos, modo);
  return f ? f->numero : 0;
}

namespace {

// Writes everything from `de` to `a`; 0, or the error number.
int volcar(int de, int a) {
  std::vector<char> buf(1 << 18);
  for (;;) {
    const ssize_t n = ::read(de, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t hecho_ = 0; hecho_ < n;) {
      const ssize_t w = ::write(a, buf.data() + hecho_, static_cast<std::size_t>(n - hecho_));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      hecho_ += w;
    }
  }
}

}  // namespace

// Filesystems that cannot refuse in the rename itself refuse through a hard
// link; those without links are asked first.
int colocar_sin_reemplazar(const fs::path& temporal, const fs::path& destino) {
  if (::renameat2(AT_FDCWD, temporal.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These three errors can mean that the kernel or the filesystem lacks RENAME_NOREPLACE; any
  // other, EEXIST among them, is the final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // link fails with EEXIST when the name is taken, so it tests and creates in one step.
  if (::link(temporal.c_str(), destino.c_str()) == 0) {
    ::unlink(temporal.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  // lstat counts a dangling link as a taken name, where stat would not.
  if (::lstat(destino.c_str(), &st) == 0) return EEXIST;
  return ::rename(temporal.c_str(), destino.c_str()) == 0 ? 0 : errno;
}

Resultado<fs::path, int> copiar_sin_reemplazar(const fs::path& origen, const fs::path& carpeta,
                                               const std::function<std::string(unsigned)>& nombre, unsigned modo) {
  const int de = ::open(origen.c_str(), O_RDONLY | O_CLOEXEC);
  if (de < 0) return error_de(errno);
  std::string plantilla = (carpeta / ("." + nombre(1) + ".XXXXXX")).string();
  const int fd = ::mkstemp(plantilla.data());
  if (fd < 0) {
    const int e = errno;
    ::close(de);
    return error_de(e);
  }
  int e = ::fchmod(fd, modo) != 0 ? errno : 0;
  if (!e) e = volcar(de, fd);
  if (!e && ::fsync(fd) != 0) e = errno;
  ::close(de);
  if (::close(fd) != 0 && !e) e = errno;
  if (e) {
    ::unlink(plantilla.c_str());
    return error_de(e);
  }
  // Far more names than anyone keeps of one file; past them the folder is
  // answered as full of that name.
  for (unsigned n = 1; n <= 9999; ++n) {
    const fs::path destino = carpeta / nombre(n);
    struct stat st {};
    if (::lstat(destino.c_str(), &st) == 0) continue;
    e = colocar_sin_reemplazar(plantilla, destino);
    // A name taken since the lstat above can still come back as EEXIST, and then the next number
    // is tried.
    if (e == EEXIST) continue;
    if (e) break;
    // The copy is whole under its name already; the folder's sync only
    // makes the new entry outlive a crash.
    (void)sincronizar_carpeta(carpeta);
    return destino;
  }
  // When lstat found each name taken, e is still 0 here and must become an error for the caller.
  if (!e) e = EEXIST;
  ::unlink(plantilla.c_str());
  return error_de(e);
}

}  // namespace archivos

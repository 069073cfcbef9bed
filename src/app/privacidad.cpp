/*
 * Walks the data folder recursively and corrects the mode of directories and other entries,
 * counting the `chmod` calls that succeed.
 */
#include "app/privacidad.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace privacidad {

unsigned proteger_carpeta_de_datos(const std::filesystem::path& carpeta) {
  unsigned cuenta = 0;
  struct stat st{};
  // The mask 07777 includes the setuid, setgid and sticky bits, so a directory at 02700 is also
  // reset to 0700.
  if (::stat(carpeta.c_str(), &st) == 0 && (st.st_mode & 07777) != 0700) {
    if (::chmod(carpeta.c_str(), 0700) == 0) ++cuenta;
  }
  DIR* d = ::opendir(carpeta.c_str());
  if (!d) return cuenta;
  while (dirent* e = ::readdir(d)) {
    const std::string nombre = e->d_name;
    if (nombre == "." || nombre == "..") continue;
    const auto ruta = carpeta / nombre;
    struct stat es{};
    // `lstat` describes the link itself, which is how links get skipped before any `chmod` could
    // reach their target.
    if (::lstat(ruta.c_str(), &es) != 0 || S_ISLNK(es.st_mode)) continue;
    if (S_ISDIR(es.st_mode)) {
      cuenta += proteger_carpeta_de_datos(ruta);
    } else if ((es.st_mode & 07777) != 0600) {
      if (::chmod(ruta.c_str(), 0600) == 0) ++cuenta;
    }
  }
  ::closedir(d);
  return cuenta;
}

}  // namespace privacidad

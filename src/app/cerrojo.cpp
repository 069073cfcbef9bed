/*
 * Takes an exclusive flock by polling, with a 50 ms sleep after each refused try. Only a lock
 * still held when the wait runs out becomes an error; other failures are logged and answered with
 * -1.
 */
#include "app/cerrojo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/fallos.hpp"
#include "base/registro.hpp"

namespace cerrojo {

Resultado<int> tomar(const std::filesystem::path& datos, std::chrono::milliseconds espera) {
  const std::string ruta = (datos / ARCHIVO).string();
  // With O_NOFOLLOW a symbolic link at this path makes the open fail, which answers -1.
  const int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    registro::escribir("[arranque] no se pudo crear el cerrojo de la biblioteca: " + fallos::error_del_sistema(errno));
    return -1;
  }
  const auto limite = std::chrono::steady_clock::now() + espera;
  bool avisado = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (avisado) registro::escribir("[arranque] la otra copia de Nuvaro terminó: se abre la biblioteca");
      return fd;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      registro::escribir("[arranque] no se pudo tomar el cerrojo de la biblioteca: " + fallos::error_del_sistema(e));
      ::close(fd);
      return -1;
    }
    if (!avisado) {
      registro::escribir("[arranque] otra copia de Nuvaro tiene abierta la biblioteca: se espera a que termine");
      avisado = true;
    }
    // Tested after a try, so a wait of zero still tries once, and the last try may come slightly
    // after the limit.
    if (std::chrono::steady_clock::now() >= limite) {
      ::close(fd);
      return error(OCUPADA);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace cerrojo

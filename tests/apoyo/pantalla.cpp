#include "apoyo/pantalla.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace prueba {

Pantalla::Pantalla() {
  int tubo[2];
  if (::pipe(tubo) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(tubo[0]);
    const int nulo = ::open("/dev/null", O_RDWR);
    ::dup2(nulo, 1);
    ::dup2(nulo, 2);
    const std::string fd = std::to_string(tubo[1]);
    // -noreset: without it the server resets when its last client leaves,
    // and a client that connects meanwhile (the next app a test starts) is
    // refused with "cannot open display".
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(tubo[1]);
  // Xvfb writes its display number once it accepts connections, and the
  // pipe ends when it exits; the limit only stops a server that hangs.
  std::string numero;
  pollfd p{tubo[0], POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, 60000) > 0 && ::read(tubo[0], &c, 1) == 1 && c != '\n') numero += c;
  ::close(tubo[0]);
  if (c == '\n' && !numero.empty()) display_ = ":" + numero;
}

Pantalla::~Pantalla() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace prueba

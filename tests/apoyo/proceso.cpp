#include "apoyo/proceso.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace prueba {

Salida ejecutar(const std::vector<std::string>& argv, const std::map<std::string, std::string>& entorno,
                std::chrono::seconds limite) {
  Salida s;
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return s;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(tubo[1], 1);
    ::dup2(tubo[1], 2);
    for (const auto& [k, v] : entorno) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  const auto fin = std::chrono::steady_clock::now() + limite;
  char buf[4096];
  for (;;) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      s.agotado = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{tubo[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long>(resta.count(), 500))) > 0) {
      const ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n <= 0) break;
      s.texto.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  if (!s.agotado && WIFEXITED(estado)) s.codigo = WEXITSTATUS(estado);
  return s;
}

std::string carpeta_temporal(const std::string& nombre) {
  const auto p = std::filesystem::path(NUVARO_TEST_TMP) / (nombre + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

}  // namespace prueba

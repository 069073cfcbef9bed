// Only the app may have a secret read back. The parent must be the very file
// `mirtavolens` that sits beside this executable (same device and inode: a
// copy elsewhere, a renamed binary or an interpreter does not pass), run by
// this user with no change of identity, and no debugger may be attached to it
// or to us. The parent is read again at the end: a parent that ended and
// left us to another process fails.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kqvault.hpp"

namespace kqvault {

namespace {

namespace fs = std::filesystem;

// "Uid:" and "TracerPid:" of /proc/<pid>/status.
struct Estado {
  bool leido = false;
  bool mismo_usuario = false;
  long rastreador = -1;
};

Estado leer_estado(const std::string& pid) {
  Estado e;
  std::ifstream f("/proc/" + pid + "/status");
  if (!f) return e;
  const uid_t yo = ::getuid();
  bool uid = false, tracer = false;
  std::string linea;
  while (std::getline(f, linea)) {
    if (linea.rfind("Uid:", 0) == 0) {
      unsigned long r = 0, ef = 0, s = 0, fsu = 0;
      if (std::sscanf(linea.c_str() + 4, "%lu %lu %lu %lu", &r, &ef, &s, &fsu) == 4)
        e.mismo_usuario = r == yo && ef == yo && s == yo && fsu == yo;
      uid = true;
    } else if (linea.rfind("TracerPid:", 0) == 0) {
      e.rastreador = std::strtol(linea.c_str() + 10, nullptr, 10);
      tracer = true;
    }
  }
  e.leido = uid && tracer;
  return e;
}

}  // namespace

bool llama_la_app() {
  const pid_t padre = ::getppid();
  if (padre <= 1) return false;
  if (::getuid() != ::geteuid()) return false;
  const Estado propio = leer_estado("self");
  if (!propio.leido || propio.rastreador != 0) return false;

  const std::string pid = std::to_string(padre);
  const Estado suyo = leer_estado(pid);
  if (!suyo.leido || !suyo.mismo_usuario || suyo.rastreador != 0) return false;

  std::error_code ec;
  const fs::path yo = fs::read_symlink("/proc/self/exe", ec);
  if (ec || yo.empty()) return false;
  struct stat app {}, ejecutable {};
  if (::stat((yo.parent_path() / "mirtavolens").c_str(), &app) != 0) return false;
  // stat() through the magic link reaches the file the parent runs, even if
  // its name was changed or removed since.
  if (::stat(("/proc/" + pid + "/exe").c_str(), &ejecutable) != 0) return false;
  if (app.st_dev != ejecutable.st_dev || app.st_ino != ejecutable.st_ino) return false;
  return ::getppid() == padre;
}

}  // namespace kqvault

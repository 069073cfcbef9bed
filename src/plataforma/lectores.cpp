// Who reads a copy of ours: the processes that hold the reading end of the
// pipe the compositor handed over with the read, found in /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "plataforma/lecturas.hpp"

namespace plataforma {

namespace {

// A reader may still be handing the pipe over when its read reaches us
// (`wl-paste --watch` asks for the copy, then starts the command that reads
// it, then lets go of its ends): the writing end in another process, or no
// reading end to be seen (the command just started), means the readers are
// not settled yet.
constexpr auto ESPERA_DEL_TRASPASO = std::chrono::milliseconds(200);
constexpr auto ENTRE_MIRADAS = std::chrono::milliseconds(5);

// When process `pid` started (field 22 of its stat, after the command's
// closing parenthesis), in ticks since boot; 0 when it cannot be read.
std::uint64_t inicio_de(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  std::getline(f, linea);
  const auto cierre = linea.rfind(')');
  if (cierre == std::string::npos) return 0;
  std::istringstream campos(linea.substr(cierre + 1));
  std::string c;
  for (int i = 3; i <= 22 && campos >> c; ++i)
    if (i == 22) return std::strtoull(c.c_str(), nullptr, 10);
  return 0;
}

// Which ends of the pipe `enlace` names ("pipe:[123]") process `pid` holds.
struct Extremos {
  bool lectura = false, escritura = false;
};

Extremos extremos(int pid, const std::string& enlace) {
  Extremos x;
  const std::string carpeta = "/proc/" + std::to_string(pid);
  DIR* d = ::opendir((carpeta + "/fd").c_str());
  if (!d) return x;
  char destino[64];
  for (dirent* e; (e = ::readdir(d));) {
    if (e->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, destino, sizeof destino);
    if (n != static_cast<ssize_t>(enlace.size()) || std::memcmp(destino, enlace.data(), enlace.size()) != 0) continue;
    // The end is in its open flags.
    std::ifstream info(carpeta + "/fdinfo/" + e->d_name);
    for (std::string l; std::getline(info, l);)
      if (l.rfind("flags:", 0) == 0) {
        const auto modo = std::strtoul(l.c_str() + 6, nullptr, 8) & O_ACCMODE;
        (modo == O_WRONLY ? x.escritura : x.lectura) = true;
      }
  }
  ::closedir(d);
  return x;
}

}  // namespace

std::optional<std::vector<Lector>> lectores_de(int fd, int primero) {
  struct stat s {};
  if (::fstat(fd, &s) != 0 || !S_ISFIFO(s.st_mode)) return std::nullopt;
  const std::string enlace = "pipe:[" + std::to_string(s.st_ino) + "]";
  const int yo = static_cast<int>(::getpid());
  if (primero > 0 && primero != yo && extremos(primero, enlace).lectura)
    return std::vector<Lector>{{primero, inicio_de(primero)}};
  const auto hasta = std::chrono::steady_clock::now() + ESPERA_DEL_TRASPASO;
  for (;;) {
    std::vector<Lector> out;
    bool traspaso = false;
    if (DIR* proc = ::opendir("/proc")) {
      for (dirent* e; (e = ::readdir(proc));) {
        char* fin = nullptr;
        const long pid = std::strtol(e->d_name, &fin, 10);
        if (pid <= 0 || *fin != '\0') continue;
        const Extremos x = extremos(static_cast<int>(pid), enlace);
        // This process holds the writing end; a reading end here is a read
        // by one of our own windows.
        if (pid != yo) traspaso = traspaso || x.escritura;
        if (x.lectura) out.push_back({static_cast<int>(pid), inicio_de(static_cast<int>(pid))});
      }
      ::closedir(proc);
    }
    if ((!traspaso && !out.empty()) || std::chrono::steady_clock::now() >= hasta) return out;
    std::this_thread::sleep_for(ENTRE_MIRADAS);
  }
}

std::uint64_t tics_desde_el_arranque() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  const long tics = ::sysconf(_SC_CLK_TCK);
  if (tics <= 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * static_cast<std::uint64_t>(tics) +
         static_cast<std::uint64_t>(t.tv_nsec) / (1000000000ull / static_cast<std::uint64_t>(tics));
}

}  // namespace plataforma

// What the runner client adds to one request: the same stand-in runner
// (a shell script that reads the request and prints one reply line) timed
// through the client and started bare, side by side. The client notices a
// runner's end by polling every 100 ms, so its overhead goal is under that.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inteligencia/ejecutor.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_desde(Reloj::time_point t0) { return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count(); }

// The runner alone: started, fed through a pipe, waited for.
double directo(const std::string& runner, const std::string& pedido) {
  const auto t0 = Reloj::now();
  int in[2];
  if (::pipe(in) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  std::string r = runner;
  char* argv[] = {r.data(), nullptr};
  posix_spawn(&pid, runner.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  (void)!::write(in[1], pedido.data(), pedido.size());
  ::close(in[1]);
  ::waitpid(pid, nullptr, 0);
  return ms_desde(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int veces = argc > 1 ? std::atoi(argv[1]) : 20;
  const fs::path dir = fs::temp_directory_path() / ("bench-kqqwen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path runner = dir / "kqqwen";
  {
    std::ofstream f(runner);
    f << "#!/bin/sh\ncat > /dev/null\necho '{\"progreso\":1}'\necho '{\"ok\":true,\"texto\":\"listo\"}'\n";
  }
  ::chmod(runner.c_str(), 0755);
  for (std::size_t bytes : {1024u, 18000u, 200000u}) {
    inteligencia::Pedido p{"Resume.", std::string(bytes, 'a'), 1200, 0.2f, true};
    std::vector<double> cliente, solo;
    for (int i = 0; i < veces; ++i) {
      const auto t0 = Reloj::now();
      std::lock_guard<std::mutex> uso(inteligencia::EN_USO);
      auto r = inteligencia::pedir_con_plazo(runner, dir / "m.gguf", p, 60);
      if (!r) {
        std::printf("falló: %s\n", r.error().c_str());
        return 1;
      }
      cliente.push_back(ms_desde(t0));
      solo.push_back(directo(runner.string(), inteligencia::peticion(dir / "m.gguf", p)));
    }
    const double extra = mediana(cliente) - mediana(solo);
    std::printf("pedido de %7zu bytes: cliente %8.2f ms, ayudante solo %8.2f ms, sobrecosto %8.2f ms (meta < 100 ms)\n",
                bytes, mediana(cliente), mediana(solo), extra);
  }
  fs::remove_all(dir);
  return 0;
}

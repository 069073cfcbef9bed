// The local HTTPS server of the download tests (https_local.py): a routes
// file the test rewrites between cases, a log of the requests it served, and
// its own certificate authority, which test builds trust through
// NUVARO_PRUEBA_CA.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "apoyo/modelos.hpp"

extern char** environ;

namespace apoyo {

namespace https_detalle {
// Replaces the whole content: trunc drops what was there, and binary keeps the bytes as given.
inline void escribir(const std::filesystem::path& p, std::string_view s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
}
}  // namespace https_detalle

// A text's SHA-256 as 64 lower-case hexadecimal digits.
inline std::string sha256_de(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  std::string h;
  static const char* x = "0123456789abcdef";
  // The high half of the byte gives the first digit: 0x3f yields 3 and then 15, so "3f".
  for (unsigned char c : d) {
    h += x[c >> 4];
    h += x[c & 15];
  }
  return h;
}

// arrancar() comes first, since it fills the port, the authority and the paths the other methods
// use; parar() has to be called to end the child process.
struct ServidorHttps {
  pid_t pid = -1;
  int puerto = 0;
  std::string ca;
  std::filesystem::path dir, rutas, registro;

  void arrancar() {
    dir = carpeta_nueva("descarga-servidor");
    rutas = dir / "rutas.json";
    registro = dir / "peticiones.log";
    https_detalle::escribir(rutas, "{}");
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe, which is how its start-up line gets back here.
    posix_spawn_file_actions_adddup2(&fa, tubo[1], 1);
    posix_spawn_file_actions_addclose(&fa, tubo[0]);
    const std::string script = std::string(NUVARO_SOURCE_DIR) + "/tests/apoyo/https_local.py";
    std::vector<std::string> args = {"python3", script, "--dir", dir.string(), "--rutas", rutas.string(),
                                     "--registro", registro.string()};
    // These pointers reach into the strings of args, so args must stay alive and unchanged until
    // the spawn returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(tubo[1]);
    // Waits for one line of JSON with the port and the authority. The parent has closed its write
    // end by now, so a child that exits early ends the loop instead of blocking it.
    std::string linea;
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') linea += c;
    ::close(tubo[0]);
    auto j = nlohmann::json::parse(linea);
    puerto = j["puerto"];
    ca = j["ca"];
    ::setenv("NUVARO_PRUEBA_CA", ca.c_str(), 1);
  }
  void parar() {
    // The initial -1 must not reach kill, where it would signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string url(const std::string& ruta, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(puerto) + ruta;
  }
  void rutas_son(const nlohmann::json& j) const { https_detalle::escribir(rutas, j.dump()); }
  std::vector<nlohmann::json> peticiones() const {
    std::vector<nlohmann::json> v;
    // If the log does not exist yet, the stream fails to open and the result is an empty list.
    std::ifstream f(registro);
    for (std::string l; std::getline(f, l);)
      if (!l.empty()) v.push_back(nlohmann::json::parse(l));
    return v;
  }
  void olvidar_peticiones() const { https_detalle::escribir(registro, ""); }
};

}  // namespace apoyo

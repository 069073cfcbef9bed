// Memory of the loopback audio server while it serves a 1 GiB track: a full
// GET and the "bytes=0-" a media element asks first. The track is a sparse
// file in the build tree (reads of its holes cost disk nothing but go through
// the same path). Prints the rise of the process's resident memory beside the
// goal, and the rate. Then 3,000 requests the HTTP layer turns away itself
// (an encoded dot segment or a NUL in the path), half of them from clients
// that leave at once: their rate, and the process's open descriptors after
// them beside those before.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kqaudio.hpp"
#include "plataforma/kqaudio_local.hpp"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr double kObjetivoMiB = 16.0;

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long kib(const char* campo) {
  std::ifstream in("/proc/self/status");
  std::string linea;
  const std::string prefijo = std::string(campo) + ":";
  while (std::getline(in, linea)) {
    if (linea.rfind(prefijo, 0) == 0) return std::stol(linea.substr(prefijo.size()));
  }
  return -1;
}

// Resets the peak-resident counter to the present size; false where the
// kernel does not allow it.
bool reiniciar_pico() {
  std::ofstream o("/proc/self/clear_refs");
  o << "5";
  o.flush();
  return o.good();
}

struct Medida {
  std::uint64_t bytes = 0;
  double segundos = 0;
  double subida_mib = 0;
  bool cabecera_ok = false;
};

Medida servir(std::uint16_t puerto, const std::string& peticion, const char* estado) {
  Medida m;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return m;

  static char buf[1 << 16];
  const long base = kib("VmRSS");
  const bool pico = reiniciar_pico();
  std::atomic<bool> fin{false};
  std::atomic<long> maximo{base};
  // Samples the resident size too, in case the peak counter cannot be reset.
  std::thread vigia([&] {
    while (!fin) {
      const long r = kib("VmRSS");
      if (r > maximo) maximo = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = Reloj::now();
  ::send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL);
  std::string cabecera;
  ssize_t n;
  bool en_cuerpo = false;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    if (!en_cuerpo) {
      cabecera.append(buf, static_cast<std::size_t>(n));
      const auto f = cabecera.find("\r\n\r\n");
      if (f == std::string::npos) continue;
      en_cuerpo = true;
      m.cabecera_ok = cabecera.rfind(estado, 0) == 0;
      m.bytes += cabecera.size() - f - 4;
      continue;
    }
    m.bytes += static_cast<std::uint64_t>(n);
  }
  m.segundos = std::chrono::duration<double>(Reloj::now() - t0).count();
  fin = true;
  vigia.join();
  ::close(fd);
  long alto = maximo;
  if (pico) alto = std::max(alto, kib("VmHWM"));
  m.subida_mib = static_cast<double>(alto - base) / 1024.0;
  return m;
}

std::size_t descriptores_abiertos() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

int conectar(std::uint16_t puerto) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval t{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

// The rejected requests, in rounds of 40 whose 20 that stay are read to the
// server's close, so that the listening queue never overflows (a client
// beyond it would wait a second to retry and the rate would measure that).
bool rechazadas(std::uint16_t puerto) {
  const std::string h = "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n";
  const std::string malas[] = {"GET /x/%2F..%2Fy HTTP/1.1\r\n" + h + "\r\n", "GET /x%00.wav HTTP/1.1\r\n" + h + "\r\n"};
  constexpr int kPeticiones = 3000;
  const std::size_t antes = descriptores_abiertos();
  const auto t0 = Reloj::now();
  std::vector<int> quedan;
  int sin_cerrar = 0;
  for (int i = 0; i < kPeticiones; ++i) {
    const int fd = conectar(puerto);
    if (fd < 0) {
      std::printf("no se pudo conectar tras %d peticiones\n", i);
      return false;
    }
    ::send(fd, malas[i % 2].data(), malas[i % 2].size(), MSG_NOSIGNAL);
    // Once a connection was not closed, the rest leave at once.
    if (i % 2 == 0 || sin_cerrar > 0) {
      ::close(fd);
      continue;
    }
    quedan.push_back(fd);
    if (quedan.size() < 20 && i + 1 < kPeticiones) continue;
    for (int q : quedan) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(q, buf, sizeof buf, 0)) > 0) {
      }
      if (n < 0) ++sin_cerrar;
      ::close(q);
    }
    quedan.clear();
  }
  const double segundos = std::chrono::duration<double>(Reloj::now() - t0).count();
  std::size_t despues = descriptores_abiertos();
  for (int i = 0; i < 100 && despues > antes + 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    despues = descriptores_abiertos();
  }
  const bool ok = sin_cerrar == 0 && despues <= antes + 4;
  std::printf("%-24s %7.0f peticiones/s  descriptores %zu → %zu  sin cerrar %d  %s\n", "3000 rechazadas por HTTP",
              kPeticiones / segundos, antes, despues, sin_cerrar, ok ? "cumple" : "NO CUMPLE");
  return ok;
}

}  // namespace

int main() {
  const fs::path carpeta = fs::path(NUVARO_BINARY_DIR) / "bench-kqaudio" / std::to_string(::getpid());
  const fs::path notas = carpeta / "notas";
  fs::create_directories(notas);
  const fs::path pista = notas / "reunion larga.wav";
  {
    const int fd = ::open(pista.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kGiB)) != 0) {
      std::printf("no se pudo crear la pista de 1 GiB en %s\n", carpeta.c_str());
      return 1;
    }
    ::close(fd);
  }

  plataforma::ServidorDeAudio servidor([&](const std::string& archivo, const std::optional<std::string>& rango) {
    return kqaudio::atender(archivo, rango, notas, kqaudio::sin_cifrado(),
                            [&](const std::string& r) { return r == pista.string(); });
  });
  if (!servidor.activo()) return 1;
  const std::string url = servidor.url_de(pista);
  const std::string camino = url.substr(url.find('/', std::string("http://").size()));

  struct Caso {
    const char* que;
    std::string cabeceras;
    const char* estado;
  };
  bool bien = true;
  for (const Caso& c : {Caso{"GET entero de 1 GiB", "", "HTTP/1.1 200 "},
                        Caso{"GET bytes=0- de 1 GiB", "Range: bytes=0-\r\n", "HTTP/1.1 206 "}}) {
    const auto m = servir(servidor.puerto(), "GET " + camino + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(servidor.puerto()) + "\r\n" + c.cabeceras + "\r\n", c.estado);
    const bool ok = m.cabecera_ok && m.bytes == kGiB && m.subida_mib < kObjetivoMiB;
    bien = bien && ok;
    std::printf("%-24s memoria residente +%6.1f MiB (objetivo < %.0f MiB)  %7.0f MiB/s  %s\n", c.que,
                m.subida_mib, kObjetivoMiB, static_cast<double>(m.bytes) / (1 << 20) / m.segundos,
                ok ? "cumple" : (m.bytes == kGiB ? "NO CUMPLE" : "respuesta incompleta"));
  }
  bien = rechazadas(servidor.puerto()) && bien;
  fs::remove_all(carpeta);
  return bien ? 0 : 1;
}

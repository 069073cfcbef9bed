// The loopback audio server attacked with raw sockets, as a page elsewhere
// or another program on the machine would: what it answers to whom, ranges
// and names that once slipped through, strangers that hold connections, a
// reader that never reads, and quitting while a read blocks.
#include "plataforma/kqaudio_local.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "apoyo/proceso.hpp"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

// A connection to the server; -1 on failure. Never waits more than `espera`
// on an answer.
// A reader that takes little at a time asks for a small receive buffer
// (`recibir`), set before connecting so that the window it offers is small.
int conectar(std::uint16_t puerto, std::chrono::seconds espera = std::chrono::seconds(20), int recibir = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (recibir > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recibir, sizeof recibir);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval t{static_cast<time_t>(espera.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

std::string leer_hasta_el_cierre(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// One request, read to the server's close. Every request asks for the close,
// so that answers the HTTP library makes itself (a 400) end too.
std::string pedir(std::uint16_t puerto, std::string peticion) {
  peticion.insert(peticion.find("\r\n") + 2, "Connection: close\r\n");
  const int fd = conectar(puerto);
  if (fd < 0) return "";
  ::send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL);
  std::string out = leer_hasta_el_cierre(fd);
  ::close(fd);
  return out;
}

std::string cabeceras_de(const std::string& r) { return r.substr(0, r.find("\r\n\r\n") + 2); }
std::string cuerpo_de(const std::string& r) {
  const auto f = r.find("\r\n\r\n");
  return f == std::string::npos ? "" : r.substr(f + 4);
}

class AudioLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = prueba::carpeta_temporal("kqaudio-local");
    notas_ = base_ / "notas";
    fs::create_directories(notas_);
    contenido_.resize(1000);
    for (std::size_t i = 0; i < contenido_.size(); ++i) contenido_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(notas_ / "toma 1.wav", std::ios::binary) << contenido_;
    // Several pieces long, for readers that do not read.
    largo_.resize(256 * kqaudio::kPieza + 777);
    for (std::size_t i = 0; i < largo_.size(); ++i) largo_[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(notas_ / "larga.wav", std::ios::binary) << largo_;
    std::ofstream(notas_ / "dejado.txt") << "no es una pista";
    std::ofstream(base_ / "fuera.wav") << "RIFF de fuera";
    ::mkfifo((notas_ / "tubo.wav").c_str(), 0600);
    for (const char* n : {"toma 1.wav", "larga.wav", "tubo.wav"}) biblioteca_.insert((notas_ / n).string());
  }
  void TearDown() override { fs::remove_all(base_); }

  plataforma::ServidorDeAudio::Atender atender() {
    return [this](const std::string& archivo, const std::optional<std::string>& rango) {
      return kqaudio::atender(archivo, rango, notas_, kqaudio::sin_cifrado(),
                              [this](const std::string& r) { return biblioteca_.count(r) > 0; });
    };
  }
  // The request line's target for a file, as the pages write it.
  static std::string camino(const plataforma::ServidorDeAudio& s, const fs::path& archivo) {
    const std::string url = s.url_de(archivo);
    return url.substr(url.find('/', std::string("http://").size()));
  }
  static std::string host(const plataforma::ServidorDeAudio& s) {
    return "Host: 127.0.0.1:" + std::to_string(s.puerto()) + "\r\n";
  }

  fs::path base_, notas_;
  std::string contenido_, largo_;
  std::set<std::string> biblioteca_;
};

// Every kind of request a stranger or a page elsewhere can make, and the
// page's own: only the last kind gets audio, and no answer lets a page of
// another origin read it.
TEST_F(AudioLocal, SoloLaPaginaDeLaAppRecibeAudio) {
  plataforma::ServidorDeAudio s(atender());
  ASSERT_TRUE(s.activo());
  const std::string toma = camino(s, notas_ / "toma 1.wav");
  const std::string h = host(s);
  const std::string sin_secreto = "/" + kqaudio::codificar_componente((notas_ / "toma 1.wav").string());
  const std::string puerto = std::to_string(s.puerto());
  struct Caso {
    const char* que;
    std::string peticion;
    std::string estado;
    std::string cuerpo;  // of a success
  };
  const std::vector<Caso> casos = {
      {"la página, un rango", "GET " + toma + " HTTP/1.1\r\n" + h + "Range: bytes=10-19\r\n\r\n", "206",
       contenido_.substr(10, 10)},
      {"la página, entera", "GET " + toma + " HTTP/1.1\r\n" + h + "\r\n", "200", contenido_},
      {"HEAD", "HEAD " + toma + " HTTP/1.1\r\n" + h + "\r\n", "200", ""},
      {"sin secreto", "GET " + sin_secreto + " HTTP/1.1\r\n" + h + "\r\n", "403", ""},
      {"otro secreto", "GET /0123456789abcdef0123456789abcdef" + sin_secreto + " HTTP/1.1\r\n" + h + "\r\n", "403", ""},
      // A web page that had its own name resolve to 127.0.0.1.
      {"Host de otro nombre", "GET " + toma + " HTTP/1.1\r\nHost: evil.example:" + puerto + "\r\n\r\n", "403", ""},
      {"URI absoluta", "GET http://evil.example:" + puerto + toma + " HTTP/1.1\r\n" + h + "\r\n", "403", ""},
      {"dos Host", "GET " + toma + " HTTP/1.1\r\n" + h + "Host: evil.example\r\n\r\n", "403", ""},
      {"HTTP/1.0 sin Host", "GET " + toma + " HTTP/1.0\r\n\r\n", "403", ""},
      {"Origin ajeno", "GET " + toma + " HTTP/1.1\r\n" + h + "Origin: https://evil.example\r\n\r\n", "403", ""},
      {"Origin null", "GET " + toma + " HTTP/1.1\r\n" + h + "Origin: null\r\n\r\n", "403", ""},
      {"preflight CORS",
       "OPTIONS " + toma + " HTTP/1.1\r\n" + h +
           "Origin: https://evil.example\r\nAccess-Control-Request-Method: GET\r\n"
           "Access-Control-Request-Headers: range\r\n\r\n",
       "403", ""},
      {"DELETE", "DELETE " + toma + " HTTP/1.1\r\n" + h + "\r\n", "405", ""},
      {"POST", "POST " + toma + " HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n", "405", ""},
      {"FOO", "FOO " + toma + " HTTP/1.1\r\n" + h + "\r\n", "405", ""},
      {"método de 8 KB", std::string(8192, 'G') + " " + toma + " HTTP/1.1\r\n" + h + "\r\n", "405", ""},
      // The largest end there is: the rest of the track, not a wrapped length.
      {"rango hasta 2^64-1", "GET " + toma + " HTTP/1.1\r\n" + h + "Range: bytes=5-18446744073709551615\r\n\r\n",
       "206", contenido_.substr(5)},
      // An unreadable start is not a suffix.
      {"rango ' 0-1'", "GET " + toma + " HTTP/1.1\r\n" + h + "Range: bytes= 0-1\r\n\r\n", "200", contenido_},
      {"rango 'abc-5'", "GET " + toma + " HTTP/1.1\r\n" + h + "Range: bytes=abc-5\r\n\r\n", "200", contenido_},
      // A NUL in the path.
      {"%00", "GET " + toma + "%00.wav HTTP/1.1\r\n" + h + "\r\n", "400", ""},
      {"%00 en el secreto", "GET /%00" + sin_secreto + " HTTP/1.1\r\n" + h + "\r\n", "400", ""},
      // A regular file of the folder that is no track of the library.
      {"archivo dejado", "GET " + camino(s, notas_ / "dejado.txt") + " HTTP/1.1\r\n" + h + "\r\n", "403", ""},
      {"fuera de la carpeta", "GET " + camino(s, base_ / "fuera.wav") + " HTTP/1.1\r\n" + h + "\r\n", "403", ""},
      {"con '..'", "GET " + camino(s, notas_ / ".." / "fuera.wav") + " HTTP/1.1\r\n" + h + "\r\n", "400", ""},
      // A named pipe in the folder is refused at once, never opened.
      {"tubería", "GET " + camino(s, notas_ / "tubo.wav") + " HTTP/1.1\r\n" + h + "\r\n", "403", ""},
  };
  const std::set<std::string> de_la_puerta = {"sin secreto", "otro secreto", "Host de otro nombre", "URI absoluta",
                                              "dos Host", "HTTP/1.0 sin Host", "Origin ajeno", "Origin null",
                                              "preflight CORS", "DELETE", "POST", "FOO", "método de 8 KB"};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const auto r = pedir(s.puerto(), c.peticion);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.substr(9, 3), c.estado) << r.substr(0, 200);
    const std::string cab = cabeceras_de(r);
    EXPECT_EQ(cab.find("Access-Control-"), std::string::npos) << cab;
    if (c.estado.starts_with("2")) {
      EXPECT_NE(cab.find("Content-Length: " + std::to_string(c.que == std::string("HEAD") ? contenido_.size()
                                                                                           : c.cuerpo.size()) +
                         "\r\n"),
                std::string::npos)
          << cab;
      EXPECT_TRUE(cuerpo_de(r) == c.cuerpo) << cuerpo_de(r).size() << " bytes";
    } else {
      // Whoever the gate turns away learns nothing of the app.
      if (de_la_puerta.count(c.que)) EXPECT_EQ(cuerpo_de(r), "");
      if (c.estado == "405") EXPECT_NE(cab.find("Allow: GET, HEAD\r\n"), std::string::npos) << cab;
    }
  }
}

// A body of many pieces comes out whole and in order, ranged or not,
// several at once.
TEST_F(AudioLocal, LasPistasLargasLleganEnterasPorPiezas) {
  plataforma::ServidorDeAudio s(atender());
  ASSERT_TRUE(s.activo());
  const std::string larga = camino(s, notas_ / "larga.wav");
  const std::size_t a = kqaudio::kPieza - 3, b = 7 * kqaudio::kPieza + 5;
  std::vector<std::thread> hilos;
  std::vector<std::string> r(3);
  const std::vector<std::string> rangos = {"", "Range: bytes=0-\r\n",
                                           "Range: bytes=" + std::to_string(a) + "-" + std::to_string(b) + "\r\n"};
  for (std::size_t i = 0; i < rangos.size(); ++i)
    hilos.emplace_back([&, i] { r[i] = pedir(s.puerto(), "GET " + larga + " HTTP/1.1\r\n" + host(s) + rangos[i] + "\r\n"); });
  for (auto& t : hilos) t.join();
  EXPECT_TRUE(cuerpo_de(r[0]) == largo_);
  EXPECT_TRUE(cuerpo_de(r[1]) == largo_);
  EXPECT_TRUE(cuerpo_de(r[2]) == largo_.substr(a, b - a + 1));
  EXPECT_NE(r[2].find("Content-Range: bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                      std::to_string(largo_.size()) + "\r\n"),
            std::string::npos);
}

// Strangers cannot keep the player out: connections that send nothing, or a
// byte now and then, or ask for the track and read nothing, while the page
// still gets its answer at once; and a connection that never shows its
// request is let go.
TEST_F(AudioLocal, LosExtranosNoDejanSinAudioAlReproductor) {
  plataforma::ServidorDeAudio s(atender(), {.pendientes = 8, .cabecera = std::chrono::milliseconds(1500)});
  ASSERT_TRUE(s.activo());
  const std::string toma = "GET " + camino(s, notas_ / "toma 1.wav") + " HTTP/1.1\r\n" + host(s) +
                           "Range: bytes=0-9\r\n\r\n";
  const std::string larga = "GET " + camino(s, notas_ / "larga.wav") + " HTTP/1.1\r\n" + host(s) + "\r\n";
  std::vector<int> extranos;
  for (int i = 0; i < 40; ++i) extranos.push_back(conectar(s.puerto()));
  for (int i = 0; i < 20; ++i) {
    extranos.push_back(conectar(s.puerto()));
    ::send(extranos.back(), "G", 1, MSG_NOSIGNAL);
  }
  // Readers of a long track that take nothing (with the secret, so past the gate).
  for (int i = 0; i < 20; ++i) {
    const int fd = conectar(s.puerto(), std::chrono::seconds(20), 4096);
    ::send(fd, larga.data(), larga.size(), MSG_NOSIGNAL);
    extranos.push_back(fd);
  }
  for (int fd : extranos) ASSERT_GE(fd, 0);
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Reloj::now();
    const auto r = pedir(s.puerto(), toma);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 206 ")) << r.substr(0, 100);
    EXPECT_EQ(cuerpo_de(r), contenido_.substr(0, 10));
    EXPECT_LT(Reloj::now() - t0, std::chrono::seconds(1));
  }
  // The ones that never showed a request were let go: each reads its end.
  const auto t0 = Reloj::now();
  for (std::size_t i = 0; i < 60; ++i) {
    char c;
    EXPECT_LE(::recv(extranos[i], &c, 1, 0), 0) << i;
  }
  EXPECT_LT(Reloj::now() - t0, std::chrono::seconds(10));
  for (int fd : extranos) ::close(fd);
}

// A connection made within `espera` (one the server no longer takes waits in
// its queue, and the kernel retries for minutes); -1 otherwise. Answers are
// awaited for `espera` too.
int conectar_a_tiempo(std::uint16_t puerto, std::chrono::milliseconds espera) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t largo = sizeof err;
    if (errno != EINPROGRESS || ::poll(&p, 1, static_cast<int>(espera.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &largo) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval t{static_cast<time_t>(espera.count() / 1000), static_cast<suseconds_t>(espera.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

std::size_t descriptores_abiertos() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Requests the HTTP library turns away itself, before the app sees them (an
// encoded dot segment or a NUL in the path), by the thousand and with no
// secret, from clients that leave at once or stay connected: every one of
// those connections is closed after its answer, so none stays open on the
// server, and the player still gets its track afterwards.
TEST_F(AudioLocal, LasPeticionesQueRechazaHttpNoDejanConexionesAbiertas) {
  plataforma::ServidorDeAudio s(atender());
  ASSERT_TRUE(s.activo());
  const std::string h = host(s);
  const std::string toma = camino(s, notas_ / "toma 1.wav");
  const std::vector<std::string> malas = {
      "GET /x/%2F..%2Fy HTTP/1.1\r\n" + h + "\r\n",
      "GET " + toma + "%00.wav HTTP/1.1\r\n" + h + "\r\n",
      "GET /a%2F..%2F..%2Fetc%2Fpasswd HTTP/1.1\r\n" + h + "Connection: keep-alive\r\n\r\n",
      "GET /%00 HTTP/1.1\r\n" + h + "\r\n",
  };
  // As a desktop session's own limit would: connections left open by the
  // thousand would use up every descriptor, and the player would get nothing.
  struct rlimit limite{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limite), 0);
  const rlim_t antes_del_limite = limite.rlim_cur;
  limite.rlim_cur = std::min<rlim_t>(limite.rlim_cur, 2048);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limite), 0);
  struct Devolver {
    rlim_t cur;
    ~Devolver() {
      struct rlimit l{};
      ::getrlimit(RLIMIT_NOFILE, &l);
      l.rlim_cur = cur;
      ::setrlimit(RLIMIT_NOFILE, &l);
    }
  } devolver{antes_del_limite};
  const std::size_t antes = descriptores_abiertos();
  // Those that stay are read to the server's close, a batch at a time, each
  // batch within a few seconds: that keeps the connections waiting to be
  // accepted under the listening queue's length (a client beyond it waits a
  // second to retry) and the test's own descriptors under any limit. Once a
  // batch is not closed, the rest leave at once.
  std::vector<int> quedan;
  std::size_t quedaron = 0, cerradas = 0, con_400 = 0;
  bool esperar_el_cierre = true;
  auto leer_las_que_quedan = [&] {
    const auto hasta = Reloj::now() + std::chrono::seconds(3);
    for (int fd : quedan) {
      std::string r;
      char buf[4096];
      bool cerrada = false;
      while (!cerrada && Reloj::now() < hasta) {
        pollfd p{fd, POLLIN, 0};
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - Reloj::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(falta, 1))) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) r.append(buf, static_cast<std::size_t>(n));
        else cerrada = true;
      }
      if (r.starts_with("HTTP/1.1 400 ")) ++con_400;
      if (cerrada) ++cerradas;
      else esperar_el_cierre = false;
      ::close(fd);
    }
    quedaron += quedan.size();
    quedan.clear();
  };
  const auto t0 = Reloj::now();
  constexpr int kPeticiones = 3000;
  for (int i = 0; i < kPeticiones; ++i) {
    const int fd = conectar_a_tiempo(s.puerto(), std::chrono::milliseconds(3000));
    if (fd < 0) {
      ADD_FAILURE() << "el servidor dejó de aceptar conexiones tras " << i << " peticiones";
      break;
    }
    const std::string& p = malas[static_cast<std::size_t>(i) % malas.size()];
    ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    if (i % 2 == 0 || !esperar_el_cierre) {
      ::close(fd);  // leaves at once
    } else {
      quedan.push_back(fd);
      if (quedan.size() == 40) leer_las_que_quedan();
    }
  }
  leer_las_que_quedan();
  // Every client that stayed got its 400 and then the server's close.
  EXPECT_EQ(quedaron, kPeticiones / 2u);
  EXPECT_EQ(con_400, quedaron);
  EXPECT_EQ(cerradas, quedaron);
  // And the server let go of every connection, those whose client left too.
  const auto hasta = Reloj::now() + std::chrono::seconds(5);
  while (descriptores_abiertos() > antes + 4 && Reloj::now() < hasta)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(descriptores_abiertos(), antes + 4) << descriptores_abiertos() << " descriptores abiertos; antes " << antes;
  // The player's request is served as always.
  std::string r;
  if (const int fd = conectar_a_tiempo(s.puerto(), std::chrono::milliseconds(3000)); fd >= 0) {
    const std::string p = "GET " + toma + " HTTP/1.1\r\n" + h + "Range: bytes=100-199\r\n\r\n";
    ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    r = leer_hasta_el_cierre(fd);
    ::close(fd);
  }
  EXPECT_TRUE(r.starts_with("HTTP/1.1 206 ")) << r.substr(0, 100);
  EXPECT_NE(r.find("Content-Range: bytes 100-199/1000\r\n"), std::string::npos) << cabeceras_de(r);
  EXPECT_TRUE(cuerpo_de(r) == contenido_.substr(100, 100));
  EXPECT_LT(Reloj::now() - t0, std::chrono::seconds(20));
}

// No answer lasts longer than its bound, however slowly its reader takes it:
// a media element asks again for the rest.
TEST_F(AudioLocal, UnaRespuestaTieneSuTiempo) {
  plataforma::ServidorDeAudio s(atender(), {.respuesta = std::chrono::milliseconds(1000)});
  ASSERT_TRUE(s.activo());
  const int fd = conectar(s.puerto(), std::chrono::seconds(20), 4096);
  ASSERT_GE(fd, 0);
  const std::string peticion = "GET " + camino(s, notas_ / "larga.wav") + " HTTP/1.1\r\n" + host(s) + "\r\n";
  ::send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL);
  // A few bytes every 100 ms for two seconds: always some progress, never
  // much; then whatever is left as fast as it comes. The answer was cut at
  // its bound: what arrives is what had left the server by then.
  const auto t0 = Reloj::now();
  std::size_t leidos = 0;
  char buf[65536];
  ssize_t n;
  while (Reloj::now() - t0 < std::chrono::seconds(2) && (n = ::recv(fd, buf, 256, 0)) > 0) {
    leidos += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) leidos += static_cast<std::size_t>(n);
  ::close(fd);
  EXPECT_LT(leidos, largo_.size() / 2);
  EXPECT_LT(Reloj::now() - t0, std::chrono::seconds(10));
}

// A read that blocks holds only its own request: others are answered, and
// the server ends at once, without waiting for it.
TEST_F(AudioLocal, UnaLecturaQueSeBloqueaNoDetieneNiLaSalida) {
  std::mutex m;
  std::condition_variable cv;
  bool soltar = false;
  std::atomic<int> bloqueadas{0}, sueltas{0};
  auto base = atender();
  auto s = std::make_unique<plataforma::ServidorDeAudio>(
      [&, base](const std::string& archivo, const std::optional<std::string>& rango) {
        if (archivo.ends_with("larga.wav")) {
          ++bloqueadas;
          std::unique_lock<std::mutex> l(m);
          cv.wait(l, [&] { return soltar; });
        }
        auto r = base(archivo, rango);
        if (archivo.ends_with("larga.wav")) ++sueltas;
        return r;
      });
  ASSERT_TRUE(s->activo());
  const std::string larga = "GET " + camino(*s, notas_ / "larga.wav") + " HTTP/1.1\r\n" + host(*s) + "\r\n";
  std::vector<int> colgadas;
  for (int i = 0; i < 20; ++i) {
    colgadas.push_back(conectar(s->puerto()));
    ::send(colgadas.back(), larga.data(), larga.size(), MSG_NOSIGNAL);
  }
  while (bloqueadas < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto r = pedir(s->puerto(), "GET " + camino(*s, notas_ / "toma 1.wav") + " HTTP/1.1\r\n" + host(*s) +
                                        "Range: bytes=0-9\r\n\r\n");
  EXPECT_EQ(cuerpo_de(r), contenido_.substr(0, 10)) << r.substr(0, 100);
  const auto t0 = Reloj::now();
  s.reset();
  EXPECT_LT(Reloj::now() - t0, std::chrono::seconds(1));
  for (int fd : colgadas) ::close(fd);
  {
    std::lock_guard<std::mutex> l(m);
    soltar = true;
  }
  cv.notify_all();
  // Their answers go nowhere now; the test's files stay until they are done.
  while (sueltas < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

#include "app/kqaudio.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "apoyo/proceso.hpp"
#include "app/cifrado_app.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"

namespace fs = std::filesystem;

namespace {

// The whole body of an answer: the refusal text, or everything its source gives.
std::string cuerpo(const kqaudio::Respuesta& r) {
  if (!r.fuente) return r.cuerpo;
  std::string out;
  char pieza[kqaudio::kPieza];
  for (;;) {
    auto n = r.fuente->leer(pieza, sizeof pieza);
    EXPECT_TRUE(n.ok()) << n.error();
    if (!n || n.valor() == 0) return out;
    EXPECT_LE(n.valor(), sizeof pieza);
    out.append(pieza, n.valor());
  }
}

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = prueba::carpeta_temporal("kqaudio");
    notas_ = base_ / "notas";
    fs::create_directories(notas_);
    contenido_.resize(1000);
    for (std::size_t i = 0; i < contenido_.size(); ++i) contenido_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(notas_ / "toma 1.wav", std::ios::binary) << contenido_;
    std::ofstream(base_ / "fuera.wav") << "secreto";
    fs::create_symlink(base_ / "fuera.wav", notas_ / "enlace.wav");
    std::ofstream(notas_ / "cifrada.wav.kqv") << "KQVAULT2…";
  }
  void TearDown() override { fs::remove_all(base_); }

  kqaudio::Respuesta pedir(const fs::path& archivo, std::optional<std::string> rango = std::nullopt) {
    return kqaudio::atender("/" + kqaudio::codificar_componente(archivo.string()), rango, notas_,
                            kqaudio::sin_cifrado());
  }

  fs::path base_, notas_;
  std::string contenido_;
};

TEST_F(Audio, Rangos) {
  struct Caso {
    std::optional<std::string> rango;
    int estado;
    std::optional<std::string> content_range;
    std::size_t largo;
  };
  const std::vector<Caso> casos = {
      {std::nullopt, 200, std::nullopt, 1000},
      {"bytes=100-", 206, "bytes 100-999/1000", 900},
      {"bytes=100-99999", 206, "bytes 100-999/1000", 900},
      {"bytes=0-0", 206, "bytes 0-0/1000", 1},
      {"bytes=-100", 206, "bytes 900-999/1000", 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 1000},
      {"bytes=-0", 416, "bytes */1000", 0},
      {"bytes=1000-", 416, "bytes */1000", 0},
      {"bytes=500-100", 200, std::nullopt, 1000},
      {"items=0-9", 200, std::nullopt, 1000},
      {"bytes=0-9\x01", 200, std::nullopt, 1000},
      {"bytes=0-99,200-299", 206, "bytes 0-999/1000", 1000},
      {"bytes=+10-+19", 206, "bytes 10-19/1000", 10},
      {"bytes=", 200, std::nullopt, 1000},
  };
  for (const auto& c : casos) {
    const auto r = pedir(notas_ / "toma 1.wav", c.rango);
    EXPECT_EQ(r.estado, c.estado) << c.rango.value_or("(sin rango)");
    EXPECT_EQ(r.cabecera("Content-Range"), c.content_range) << c.rango.value_or("(sin rango)");
    EXPECT_EQ(cuerpo(r).size(), c.largo) << c.rango.value_or("(sin rango)");
    if (r.estado == 206 || r.estado == 200) {
      EXPECT_EQ(r.cabecera("Content-Type"), "audio/wav");
      EXPECT_EQ(r.cabecera("Content-Length"), std::to_string(c.largo));
      EXPECT_EQ(r.cabecera("Accept-Ranges"), "bytes");
    }
  }
  EXPECT_EQ(cuerpo(pedir(notas_ / "toma 1.wav", "bytes=100-109")), contenido_.substr(100, 10));
}

TEST_F(Audio, SoloArchivosDeLaCarpetaDeAudio) {
  struct Caso {
    std::string ruta;
    int estado;
    std::string cuerpo;
  };
  const std::vector<Caso> casos = {
      {(notas_ / ".." / "fuera.wav").string(), 403, "esa ruta no es una grabacion de esta app"},
      {(notas_ / "enlace.wav").string(), 403, "esa ruta no es una grabacion de esta app"},
      {(notas_ / "no-existe.wav").string(), 403, "esa ruta no es una grabacion de esta app"},
      {(base_ / "notas-falsas" / "x.wav").string(), 403, "esa ruta no es una grabacion de esta app"},
      {(notas_ / "cifrada.wav.kqv").string(), 423, "la app esta bloqueada"},
  };
  for (const auto& c : casos) {
    const auto r = pedir(c.ruta);
    EXPECT_EQ(r.estado, c.estado) << c.ruta;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << c.ruta;
    EXPECT_EQ(r.cabecera("Content-Type"), "text/plain; charset=utf-8");
  }
  // The folder itself passes the check and then fails to read, before
  // anything is sent.
  const auto carpeta = pedir(notas_);
  EXPECT_EQ(carpeta.estado, 500);
  EXPECT_EQ(carpeta.fuente, nullptr);
  EXPECT_NE(carpeta.cuerpo.find("no se pudo leer " + fs::canonical(notas_).string()), std::string::npos) << carpeta.cuerpo;
  EXPECT_EQ(kqaudio::atender("/x", std::nullopt, error("sin HOME"), kqaudio::sin_cifrado()).estado, 500);
}

// An encrypted track whose record does not decrypt (the file was damaged,
// or written under another key) is answered with an error status, never
// with a success that carries no audio; the records around it still play.
TEST_F(Audio, UnTrozoQueNoSeDescifraSeContestaConError) {
  Estados estados;
  const vault::Secreto clave = vault::Secreto::de_texto(std::string(32, 'k'));
  cifrado::cifrado_de(estados).recordar(clave);
  std::string claro = "RIFF";
  claro.resize(vault::kTrozo + 5000, 'x');
  std::ofstream(base_ / "claro.wav", std::ios::binary) << claro;
  const fs::path pista = notas_ / "dos-trozos.wav.kqv";
  const auto claves = cifrado_app::claves(estados);
  const std::string segundo = "bytes=" + std::to_string(vault::kTrozo + 10) + "-";
  struct Caso {
    const char* que;
    std::optional<std::int64_t> dano;  // the byte flipped, from the end when negative
    std::optional<std::string> rango;
    int estado;
  };
  const std::int64_t en_el_primero = vault::kCabecera + 100, en_el_segundo = -5;
  for (const Caso& c : std::vector<Caso>{
           {"intacta", std::nullopt, std::nullopt, 200},
           {"primer trozo dañado", en_el_primero, std::nullopt, 500},
           {"primer trozo dañado, por rango", en_el_primero, "bytes=0-3", 500},
           {"segundo trozo dañado, rango en él", en_el_segundo, segundo, 500},
           {"segundo trozo dañado, rango en el primero", en_el_segundo, "bytes=0-3", 206},
       }) {
    SCOPED_TRACE(c.que);
    fs::remove(pista);
    auto n = cifrado::cifrar_archivo(clave.bytes(), base_ / "claro.wav", pista);
    ASSERT_TRUE(n.ok()) << n.error();
    if (c.dano) {
      std::fstream f(pista, std::ios::in | std::ios::out | std::ios::binary);
      const auto largo = static_cast<std::int64_t>(fs::file_size(pista));
      const std::int64_t en = *c.dano < 0 ? largo + *c.dano : *c.dano;
      f.seekg(en);
      char b = 0;
      f.read(&b, 1);
      f.seekp(en);
      b = static_cast<char>(b ^ 0x5a);
      f.write(&b, 1);
    }
    auto r = kqaudio::atender("/" + kqaudio::codificar_componente(pista.string()), c.rango, notas_, claves);
    EXPECT_EQ(r.estado, c.estado);
    if (c.estado >= 500) {
      EXPECT_EQ(r.fuente, nullptr);
      EXPECT_EQ(r.cabecera("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(r.cuerpo.empty());
    } else {
      EXPECT_EQ(cuerpo(r).substr(0, 4), "RIFF");
    }
  }
}

TEST(AudioRuta, DecodificacionYExtension) {
  EXPECT_EQ(kqaudio::decodificar_ruta("///%2Ftmp%2Fa%20b.wav"), "/tmp/a b.wav");
  EXPECT_EQ(kqaudio::decodificar_ruta("/%zz%4"), "%zz%4");
  EXPECT_EQ(kqaudio::decodificar_ruta("/%C3%B1%FF"), "ñ\xEF\xBF\xBD");
  EXPECT_EQ(kqaudio::extension_de_audio("/n/a.wav.kqv"), "wav");
  EXPECT_EQ(kqaudio::extension_de_audio("/n/a.m4a"), "m4a");
  EXPECT_EQ(kqaudio::extension_de_audio("/n/a"), std::nullopt);
}

// A connection to the loopback server; -1 on failure.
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
  // Never hang a test on a server that stopped answering.
  const timeval espera{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  return fd;
}

// Everything the server sends until it closes.
std::string leer_hasta_el_cierre(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A plain HTTP exchange with the loopback server.
std::string pedir_http(std::uint16_t puerto, const std::string& peticion) {
  const int fd = conectar(puerto);
  if (fd < 0) return "";
  ::send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL);
  std::string out = leer_hasta_el_cierre(fd);
  ::close(fd);
  return out;
}

std::size_t hilos_del_proceso() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(Audio, ServidorLocalConSecreto) {
  kqaudio::Servidor s([&](std::string_view ruta, const std::optional<std::string>& rango) {
    return kqaudio::atender(ruta, rango, notas_, kqaudio::sin_cifrado());
  });
  ASSERT_TRUE(s.activo());
  const std::string url = s.url_de(notas_ / "toma 1.wav");
  ASSERT_TRUE(url.starts_with(s.base()));
  const std::string camino = url.substr(std::string("http://127.0.0.1:").size() + std::to_string(s.puerto()).size());
  const auto r = pedir_http(s.puerto(), "GET " + camino + " HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 206 Partial Content\r\n")) << r;
  EXPECT_NE(r.find("Content-Range: bytes 10-19/1000\r\n"), std::string::npos);
  EXPECT_TRUE(r.ends_with("\r\n\r\n" + contenido_.substr(10, 10)));

  // Without this run's secret, or with another one, nothing is served.
  const std::string sin = "/" + kqaudio::codificar_componente((notas_ / "toma 1.wav").string());
  for (const std::string& c : {sin, "/0123456789abcdef0123456789abcdef" + sin}) {
    const auto n = pedir_http(s.puerto(), "GET " + c + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(n.starts_with("HTTP/1.1 403")) << n;
  }
}

// A body several pieces long comes out whole and in order, ranged or not;
// HEAD sends the headers alone.
TEST_F(Audio, ElServidorEnviaArchivosLargosPorPiezas) {
  std::string largo(3 * kqaudio::kPieza + 777, '\0');
  for (std::size_t i = 0; i < largo.size(); ++i) largo[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(notas_ / "larga.wav", std::ios::binary) << largo;
  kqaudio::Servidor s([&](std::string_view ruta, const std::optional<std::string>& rango) {
    return kqaudio::atender(ruta, rango, notas_, kqaudio::sin_cifrado());
  });
  ASSERT_TRUE(s.activo());
  const std::string camino = s.url_de(notas_ / "larga.wav").substr(std::string("http://127.0.0.1:").size() +
                                                                    std::to_string(s.puerto()).size());
  struct Caso {
    std::string metodo, rango;
    std::string estado;
    std::string cuerpo;
  };
  const std::size_t a = kqaudio::kPieza - 3, b = 2 * kqaudio::kPieza + 5;
  const std::vector<Caso> casos = {
      {"GET", "", "HTTP/1.1 200 OK\r\n", largo},
      {"GET", "Range: bytes=0-\r\n", "HTTP/1.1 206 Partial Content\r\n", largo},
      {"GET", "Range: bytes=" + std::to_string(a) + "-" + std::to_string(b) + "\r\n",
       "HTTP/1.1 206 Partial Content\r\n", largo.substr(a, b - a + 1)},
      {"HEAD", "", "HTTP/1.1 200 OK\r\n", ""},
  };
  for (const auto& c : casos) {
    const auto r = pedir_http(s.puerto(), c.metodo + " " + camino + " HTTP/1.1\r\nHost: x\r\n" + c.rango + "\r\n");
    EXPECT_TRUE(r.starts_with(c.estado)) << c.metodo << " " << c.rango << r.substr(0, 200);
    const auto fin = r.find("\r\n\r\n");
    ASSERT_NE(fin, std::string::npos) << c.rango;
    const std::string cab = r.substr(0, fin + 2);
    const std::size_t esperado = c.metodo == "HEAD" ? largo.size() : c.cuerpo.size();
    EXPECT_NE(cab.find("Content-Length: " + std::to_string(esperado) + "\r\n"), std::string::npos) << cab;
    EXPECT_TRUE(r.substr(fin + 4) == c.cuerpo) << c.metodo << " " << c.rango << ": " << r.size() - fin - 4
                                                << " bytes de cuerpo";
  }
}

// A header that never ends is dropped: one too long at once, and one that
// trickles in a byte at a time past the time bound.
TEST_F(Audio, UnaCabeceraQueNoTerminaSeCorta) {
  kqaudio::Servidor s(
      [&](std::string_view ruta, const std::optional<std::string>& rango) {
        return kqaudio::atender(ruta, rango, notas_, kqaudio::sin_cifrado());
      },
      {.conexiones = 4, .cabecera = std::chrono::milliseconds(300), .largo_de_cabecera = 4096});
  ASSERT_TRUE(s.activo());
  const std::string camino = s.url_de(notas_ / "toma 1.wav").substr(std::string("http://127.0.0.1:").size() +
                                                                     std::to_string(s.puerto()).size());
  const std::string linea = "GET " + camino + " HTTP/1.1\r\nHost: x\r\n";

  // Too long: no answer for the file, at most a 431, and the connection closes.
  const auto r = pedir_http(s.puerto(), linea + "X-Relleno: " + std::string(20000, 'a'));
  EXPECT_TRUE(r.empty() || r.starts_with("HTTP/1.1 431 ")) << r.substr(0, 100);

  // Trickling: every byte arrives in time for the last one, but the header
  // as a whole does not. The server must close long before the 20 s this
  // test is willing to wait.
  const int fd = conectar(s.puerto());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, linea.data(), linea.size(), MSG_NOSIGNAL), static_cast<ssize_t>(linea.size()));
  bool cerrada = false;
  for (int i = 0; i < 1000 && !cerrada; ++i) {
    if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
      cerrada = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char c;
      cerrada = ::recv(fd, &c, 1, 0) <= 0;
      EXPECT_TRUE(cerrada) << "answered a request whose header never ended";
    }
  }
  EXPECT_TRUE(cerrada);
  ::close(fd);

  // The slots of both are free again: a whole request is served.
  std::string bien;
  for (int i = 0; i < 100; ++i) {
    bien = pedir_http(s.puerto(), linea + "Range: bytes=0-9\r\n\r\n");
    if (!bien.starts_with("HTTP/1.1 503")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(bien.starts_with("HTTP/1.1 206 ")) << bien.substr(0, 100);
}

// Past the cap, connections are answered 503 at once and cost no thread;
// once the held ones go, requests are served again.
TEST_F(Audio, MasConexionesQueElTopeSeRechazanSinCrecer) {
  constexpr std::size_t kTope = 4;
  kqaudio::Servidor s(
      [&](std::string_view ruta, const std::optional<std::string>& rango) {
        return kqaudio::atender(ruta, rango, notas_, kqaudio::sin_cifrado());
      },
      {.conexiones = kTope, .cabecera = std::chrono::seconds(60)});
  ASSERT_TRUE(s.activo());
  const std::size_t hilos = hilos_del_proceso();
  // Connections that never send a header hold their slots.
  std::vector<int> quietas;
  for (std::size_t i = 0; i < kTope; ++i) {
    quietas.push_back(conectar(s.puerto()));
    ASSERT_GE(quietas.back(), 0);
  }
  const std::string camino = s.url_de(notas_ / "toma 1.wav").substr(std::string("http://127.0.0.1:").size() +
                                                                     std::to_string(s.puerto()).size());
  const std::string peticion = "GET " + camino + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    const auto r = pedir_http(s.puerto(), peticion);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << i << ": " << r;
    EXPECT_NE(r.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  }
  EXPECT_LE(hilos_del_proceso(), hilos + kTope);

  for (int fd : quietas) ::close(fd);
  std::string bien;
  for (int i = 0; i < 100; ++i) {
    bien = pedir_http(s.puerto(), peticion);
    if (!bien.starts_with("HTTP/1.1 503")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(bien.ends_with("\r\n\r\n" + contenido_.substr(0, 10))) << bien.substr(0, 100);
}

}  // namespace

#include "app/kqaudio.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "apoyo/proceso.hpp"

namespace fs = std::filesystem;

namespace {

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
    EXPECT_EQ(r.cuerpo.size(), c.largo) << c.rango.value_or("(sin rango)");
    if (r.estado == 206 || r.estado == 200) {
      EXPECT_EQ(r.cabecera("Content-Type"), "audio/wav");
      EXPECT_EQ(r.cabecera("Content-Length"), std::to_string(c.largo));
      EXPECT_EQ(r.cabecera("Accept-Ranges"), "bytes");
    }
  }
  EXPECT_EQ(pedir(notas_ / "toma 1.wav", "bytes=100-109").cuerpo, contenido_.substr(100, 10));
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
  // The folder itself passes the check and then fails to read.
  EXPECT_EQ(pedir(notas_).estado, 500);
  EXPECT_EQ(kqaudio::atender("/x", std::nullopt, error("sin HOME"), kqaudio::sin_cifrado()).estado, 500);
}

TEST(AudioRuta, DecodificacionYExtension) {
  EXPECT_EQ(kqaudio::decodificar_ruta("///%2Ftmp%2Fa%20b.wav"), "/tmp/a b.wav");
  EXPECT_EQ(kqaudio::decodificar_ruta("/%zz%4"), "%zz%4");
  EXPECT_EQ(kqaudio::decodificar_ruta("/%C3%B1%FF"), "ñ\xEF\xBF\xBD");
  EXPECT_EQ(kqaudio::extension_de_audio("/n/a.wav.kqv"), "wav");
  EXPECT_EQ(kqaudio::extension_de_audio("/n/a.m4a"), "m4a");
  EXPECT_EQ(kqaudio::extension_de_audio("/n/a"), std::nullopt);
}

// A plain HTTP exchange with the loopback server.
std::string pedir_http(std::uint16_t puerto, const std::string& peticion) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  ::send(fd, peticion.data(), peticion.size(), 0);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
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

}  // namespace

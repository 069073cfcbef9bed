#include "app/kqaudio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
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
    std::ofstream(notas_ / "dejado.txt") << "no es una pista";
    std::ofstream(notas_ / "suelta.wav") << "RIFF de nadie";
    for (const char* n : {"toma 1.wav", "enlace.wav", "cifrada.wav.kqv", "no-existe.wav"})
      biblioteca_.insert((notas_ / n).string());
    biblioteca_.insert((notas_ / ".." / "fuera.wav").string());
  }
  void TearDown() override { fs::remove_all(base_); }

  kqaudio::DeLaBiblioteca de_la_biblioteca() const {
    return [this](const std::string& r) { return biblioteca_.count(r) > 0; };
  }
  kqaudio::Respuesta pedir(const std::string& archivo, std::optional<std::string> rango = std::nullopt,
                           const kqaudio::Claves& claves = kqaudio::sin_cifrado()) {
    return kqaudio::atender(archivo, rango, notas_, claves, de_la_biblioteca());
  }
  kqaudio::Respuesta pedir(const fs::path& archivo, std::optional<std::string> rango = std::nullopt) {
    return pedir(archivo.string(), std::move(rango));
  }

  fs::path base_, notas_;
  std::string contenido_;
  // The paths the library stores as tracks.
  std::set<std::string> biblioteca_;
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
      {"bytes=+10-+19", 206, "bytes 10-19/1000", 10},
      {"bytes=", 200, std::nullopt, 1000},
      {"bytes=-", 200, std::nullopt, 1000},
      // The largest end there is stops at the last byte; end + 1 must not
      // wrap to 0 (a 206 with a Content-Length of almost 2^64 and no body).
      {"bytes=5-18446744073709551615", 206, "bytes 5-999/1000", 995},
      {"bytes=5-18446744073709551614", 206, "bytes 5-999/1000", 995},
      {"bytes=5-18446744073709551616", 200, std::nullopt, 1000},
      // A start or an end that is not a number is not an absent one: the
      // header is ignored rather than read as a suffix or an open end.
      {"bytes= 0-1", 200, std::nullopt, 1000},
      {"bytes=abc-5", 200, std::nullopt, 1000},
      {"bytes=-5x", 200, std::nullopt, 1000},
      {"bytes=0-abc", 200, std::nullopt, 1000},
      {"bytes=0-99,200-299", 200, std::nullopt, 1000},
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
    EXPECT_EQ(r.cabecera("Access-Control-Allow-Origin"), std::nullopt);
  }
  EXPECT_EQ(cuerpo(pedir(notas_ / "toma 1.wav", "bytes=100-109")), contenido_.substr(100, 10));
}

TEST_F(Audio, SoloLasPistasDeLaBibliotecaEnLaCarpetaDeAudio) {
  mkfifo((notas_ / "tubo.wav").c_str(), 0600);
  biblioteca_.insert((notas_ / "tubo.wav").string());
  fs::create_directory(notas_ / "sub.wav");
  biblioteca_.insert((notas_ / "sub.wav").string());
  biblioteca_.insert(notas_.string());
  const std::string nul(1, '\0');
  struct Caso {
    std::string ruta;
    int estado;
    std::string cuerpo;
  };
  const std::string no_es = "esa ruta no es una grabacion de esta app";
  const std::vector<Caso> casos = {
      {(notas_ / ".." / "fuera.wav").string(), 403, no_es},
      {(notas_ / "enlace.wav").string(), 403, no_es},
      {(notas_ / "no-existe.wav").string(), 403, no_es},
      {(base_ / "notas-falsas" / "x.wav").string(), 403, no_es},
      // Regular files of the folder that are no track of the library.
      {(notas_ / "dejado.txt").string(), 403, no_es},
      {(notas_ / "suelta.wav").string(), 403, no_es},
      // A NUL: the name checked and the name opened would differ.
      {(notas_ / "cifrada.wav.kqv").string() + nul + ".wav", 403, no_es},
      {(notas_ / "toma 1.wav").string() + nul, 403, no_es},
      // Only regular files: a named pipe would block the read, a folder has
      // nothing to play.
      {(notas_ / "tubo.wav").string(), 403, no_es},
      {(notas_ / "sub.wav").string(), 403, no_es},
      {notas_.string(), 403, no_es},
      {"", 403, no_es},
      {(notas_ / "cifrada.wav.kqv").string(), 423, "la app esta bloqueada"},
  };
  for (const auto& c : casos) {
    // On a thread of its own: a request that blocks fails here instead of
    // hanging the test.
    auto r = std::async(std::launch::async, [&] { return pedir(c.ruta); });
    if (r.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "se quedó esperando: " << c.ruta;
      const int fd = ::open((notas_ / "tubo.wav").c_str(), O_RDWR | O_NONBLOCK);  // lets it go
      r.wait();
      ::close(fd);
      continue;
    }
    const auto a = r.get();
    EXPECT_EQ(a.estado, c.estado) << c.ruta;
    EXPECT_EQ(a.cuerpo, c.cuerpo) << c.ruta;
    EXPECT_EQ(a.fuente, nullptr) << c.ruta;
    EXPECT_EQ(a.cabecera("Content-Type"), "text/plain; charset=utf-8");
  }
  // The NUL is refused on its own account, not only because the library
  // knows no such name: the name checked for "kqv" and the name opened would
  // differ, and the encrypted track would go out as if it were plain.
  for (const std::string& r : {(notas_ / "cifrada.wav.kqv").string() + nul + ".wav", (notas_ / "toma 1.wav").string() + nul})
    EXPECT_EQ(kqaudio::atender(r, std::nullopt, notas_, kqaudio::sin_cifrado(), [](const std::string&) { return true; })
                  .estado,
              403);
  // The scheme's percent-decoding gives the NUL as it is: refused the same.
  EXPECT_EQ(pedir(kqaudio::decodificar_ruta("/" + kqaudio::codificar_componente((notas_ / "toma 1.wav").string()) +
                                            "%00.wav"))
                .estado,
            403);
  EXPECT_EQ(kqaudio::atender("/x", std::nullopt, error("sin HOME"), kqaudio::sin_cifrado(), de_la_biblioteca()).estado,
            500);
  // The library's track is served.
  EXPECT_EQ(pedir(notas_ / "toma 1.wav").estado, 200);
}

// A plain file that turned into something else between the check and the
// open is still never read as a track: opening does not wait on a writer and
// refuses what is not a regular file.
TEST_F(Audio, AbrirNoEsperaNiLeeLoQueNoEsUnArchivo) {
  mkfifo((notas_ / "tubo.wav").c_str(), 0600);
  auto r = std::async(std::launch::async, [&] { return kqaudio::abrir_llano(notas_ / "tubo.wav", 0, 10); });
  if (r.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "abrir una tubería se quedó esperando a quien escriba";
    const int fd = ::open((notas_ / "tubo.wav").c_str(), O_RDWR | O_NONBLOCK);
    r.wait();
    ::close(fd);
    return;
  }
  EXPECT_FALSE(r.get().ok());
  EXPECT_FALSE(kqaudio::abrir_llano(notas_, 0, 10).ok());
  EXPECT_TRUE(kqaudio::abrir_llano(notas_ / "toma 1.wav", 0, 10).ok());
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
    biblioteca_.insert(pista.string());
    auto r = pedir(pista.string(), c.rango, claves);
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

// The loopback form's gate, before anything is opened: this run's secret,
// the address the pages were given, no origin, GET and HEAD.
TEST(AudioPuerta, SoloLaPaginaDeLaAppPasa) {
  const std::string secreto = kqaudio::secreto_nuevo();
  ASSERT_EQ(secreto.size(), 32u);
  EXPECT_NE(kqaudio::secreto_nuevo(), secreto);
  const std::uint16_t puerto = 41234;
  const std::string aqui = "127.0.0.1:41234";
  const std::string ruta = "/" + secreto + "//home/u/notas/toma 1.wav";
  struct Caso {
    const char* que;
    std::string metodo, ruta, destino;
    std::optional<std::string> host, origen;
    int estado;  // 0: passes
  };
  const std::string otro = "/0123456789abcdef0123456789abcdef//home/u/notas/toma 1.wav";
  for (const Caso& c : std::vector<Caso>{
           {"la página", "GET", ruta, aqui, aqui, std::nullopt, 0},
           {"HEAD", "HEAD", ruta, aqui, aqui, std::nullopt, 0},
           {"sin secreto", "GET", "//home/u/notas/toma 1.wav", aqui, aqui, std::nullopt, 403},
           {"otro secreto", "GET", otro, aqui, aqui, std::nullopt, 403},
           {"secreto a medias", "GET", "/" + secreto.substr(0, 31), aqui, aqui, std::nullopt, 403},
           {"secreto sin barra", "GET", "/" + secreto, aqui, aqui, std::nullopt, 403},
           {"otro secreto y un método raro", "FOO", otro, aqui, aqui, std::nullopt, 403},
           {"Host de otro nombre", "GET", ruta, "evil.example:41234", "evil.example:41234", std::nullopt, 403},
           {"Host de otro puerto", "GET", ruta, "127.0.0.1:80", "127.0.0.1:80", std::nullopt, 403},
           {"Host sin puerto", "GET", ruta, "127.0.0.1:-1", "127.0.0.1", std::nullopt, 403},
           {"localhost", "GET", ruta, "localhost:41234", "localhost:41234", std::nullopt, 403},
           {"dos Host", "GET", ruta, aqui, aqui + ", evil.example", std::nullopt, 403},
           {"sin Host", "GET", ruta, aqui, std::nullopt, std::nullopt, 403},
           {"URI absoluta a otro", "GET", ruta, "evil.example:41234", aqui, std::nullopt, 403},
           {"Origin ajeno", "GET", ruta, aqui, aqui, "https://evil.example", 403},
           {"Origin null", "GET", ruta, aqui, aqui, "null", 403},
           {"Origin de las páginas", "GET", ruta, aqui, aqui, "nuvaro://app", 403},
           {"preflight CORS", "OPTIONS", ruta, aqui, aqui, "https://evil.example", 403},
           {"OPTIONS", "OPTIONS", ruta, aqui, aqui, std::nullopt, 405},
           {"DELETE", "DELETE", ruta, aqui, aqui, std::nullopt, 405},
           {"POST", "POST", ruta, aqui, aqui, std::nullopt, 405},
           {"FOO", "FOO", ruta, aqui, aqui, std::nullopt, 405},
           {"get", "get", ruta, aqui, aqui, std::nullopt, 405},
           {"método de 8 KB", std::string(8192, 'G'), ruta, aqui, aqui, std::nullopt, 405},
       }) {
    SCOPED_TRACE(c.que);
    const auto r = kqaudio::pasar({c.metodo, c.ruta, c.destino, c.host, c.origen}, secreto, puerto);
    if (c.estado == 0) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r));
      EXPECT_EQ(std::get<std::string>(r), "/home/u/notas/toma 1.wav");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<kqaudio::Respuesta>(r));
    const auto& no = std::get<kqaudio::Respuesta>(r);
    EXPECT_EQ(no.estado, c.estado);
    EXPECT_TRUE(no.cuerpo.empty());
    EXPECT_EQ(no.cabecera("Access-Control-Allow-Origin"), std::nullopt);
    if (c.estado == 405) EXPECT_EQ(no.cabecera("Allow"), "GET, HEAD");
  }
  // Without a secret of its own the gate lets nothing in.
  EXPECT_TRUE(std::holds_alternative<kqaudio::Respuesta>(
      kqaudio::pasar({"GET", "//home/u/notas/toma 1.wav", aqui, aqui, std::nullopt}, "", puerto)));
}

}  // namespace

#include "app/cerrojo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Carpeta {
  fs::path ruta;
  Carpeta() {
    char plantilla[] = "/tmp/cerrojo-XXXXXX";
    ruta = ::mkdtemp(plantilla);
  }
  ~Carpeta() {
    std::error_code ec;
    fs::permissions(ruta, fs::perms::owner_all, ec);
    fs::remove_all(ruta, ec);
  }
};

TEST(Cerrojo, UnaSolaCopiaTieneLaBiblioteca) {
  Carpeta c;
  auto primera = cerrojo::tomar(c.ruta, 0ms);
  ASSERT_TRUE(primera);
  ASSERT_GE(primera.valor(), 0);
  // Child processes (the tools the app starts) do not inherit it.
  EXPECT_TRUE(::fcntl(primera.valor(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(fs::status(c.ruta / cerrojo::ARCHIVO).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A second holder waits the time it was given, then refuses with the text
  // the person reads.
  const auto antes = std::chrono::steady_clock::now();
  auto segunda = cerrojo::tomar(c.ruta, 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - antes, 300ms);
  ASSERT_FALSE(segunda);
  EXPECT_EQ(segunda.error(), cerrojo::OCUPADA);

  // A copy that is still ending frees it while the next one waits.
  std::thread fin([fd = primera.valor()] {
    std::this_thread::sleep_for(200ms);
    ::close(fd);
  });
  auto tercera = cerrojo::tomar(c.ruta, 5s);
  fin.join();
  ASSERT_TRUE(tercera);
  EXPECT_GE(tercera.valor(), 0);
  ::close(tercera.valor());
}

TEST(Cerrojo, UnaCarpetaSinEscrituraNoImpideAbrir) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  Carpeta c;
  fs::permissions(c.ruta, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = cerrojo::tomar(c.ruta, 0ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.valor(), -1);
}

}  // namespace

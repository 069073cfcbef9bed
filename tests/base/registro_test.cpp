/*
 * Tests a log that appends stamped lines to one file and, when the next line would take it past
 * LIMITE, moves it to a single previous copy and starts again. The fixture opens the log in a
 * folder of its own before each test writes. The rotation tests set the file's size beforehand and
 * then compare sizes on both files.
 */
#include "base/registro.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that is missing reads as an empty string, so a failed write shows up as a size mismatch.
std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void rellenar(const fs::path& p, std::size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << std::string(n, 'a');
}

class Registro : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the removal below
    // clears what an earlier run with the same id left.
    dir_ = fs::path(NUVARO_TEST_TMP) / ("registro-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    ::umask(077);
    registro::abrir_en(dir_ / "Nuvaro");
    log_ = dir_ / "Nuvaro" / "mirtavolens.log";
    previo_ = dir_ / "Nuvaro" / "mirtavolens.anterior.log";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, log_, previo_;
};

// "YYYY-MM-DD HH:MM:SS " before the text and a line feed after it.
constexpr std::size_t kSello = 20;

TEST_F(Registro, LineaConSelloYModos) {
  registro::escribir("[prueba] hola");
  const std::string s = leer(log_);
  ASSERT_EQ(s.size(), kSello + std::string("[prueba] hola").size() + 1);
  EXPECT_TRUE(s.ends_with(" [prueba] hola\n"));
  // Positions 4 and 16 are the first dash of the date and the second colon of the time.
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[16], ':');
  struct stat st{};
  ASSERT_EQ(::stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Registro, RotacionEnElLimite) {
  const std::string texto = "[t] x";
  // 26 bytes here: 20 of stamp, 5 of text and the line feed.
  const std::size_t linea = kSello + texto.size() + 1;
  struct Caso {
    std::size_t tam_previo;
    bool rota;
  };
  const Caso casos[] = {
      {registro::LIMITE - linea, false},      // exactly reaching the limit stays
      {registro::LIMITE - linea + 1, true},   // one byte over rotates
      {5242870, true},                        // the documented example
  };
  for (const auto& c : casos) {
    // Drops the copy a preceding row may have left, so its presence speaks for this row alone.
    fs::remove(previo_);
    rellenar(log_, c.tam_previo);
    registro::escribir(texto);
    if (c.rota) {
      // The old content moves whole, and the line that caused the rotation is the only one in the
      // new file.
      EXPECT_EQ(fs::file_size(previo_), c.tam_previo);
      EXPECT_EQ(fs::file_size(log_), linea);
    } else {
      EXPECT_FALSE(fs::exists(previo_));
      EXPECT_EQ(fs::file_size(log_), c.tam_previo + linea);
    }
  }
}

TEST_F(Registro, ArchivoVacioNuncaRotaYSegundaRotacionReemplaza) {
  // An empty log takes even a line longer than the limit, as rotating would only save an empty
  // copy.
  rellenar(log_, 0);
  const std::string larga(registro::LIMITE + 10, 'z');
  registro::escribir(larga);
  EXPECT_FALSE(fs::exists(previo_));
  EXPECT_GT(fs::file_size(log_), registro::LIMITE);

  registro::escribir("[t] primera rotación");
  EXPECT_GT(fs::file_size(previo_), registro::LIMITE);
  rellenar(log_, registro::LIMITE);
  registro::escribir("[t] segunda rotación");
  // The copy goes from over the limit to exactly the limit, which shows it was replaced and not
  // appended to.
  EXPECT_EQ(fs::file_size(previo_), registro::LIMITE);
}

TEST(RegistroCarpeta, LugarDeLinux) {
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(registro::carpeta("/home/ana"), fs::path("/home/ana/.local/state/Nuvaro"));
  setenv("XDG_STATE_HOME", "/x/estado", 1);
  EXPECT_EQ(registro::carpeta("/home/ana"), fs::path("/x/estado/Nuvaro"));
  // A relative path in the variable is ignored, and the folder falls back to the one under the
  // home.
  setenv("XDG_STATE_HOME", "relativa", 1);
  EXPECT_EQ(registro::carpeta("/home/ana"), fs::path("/home/ana/.local/state/Nuvaro"));
  unsetenv("XDG_STATE_HOME");
}

}  // namespace

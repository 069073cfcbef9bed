// Helpers shared by the library database tests: throwaway data folders, raw
// key texts, whole-file snapshots and a dump of the schema.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "biblioteca/db.hpp"

namespace prueba {

namespace fs = std::filesystem;

// A fresh folder under the build's test folder, removed afterwards.
class Carpeta {
 public:
  Carpeta() {
    static std::atomic<int> n{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string nombre = std::string("db-") + (info ? info->name() : "x") + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(n++);
    for (char& ch : nombre)
      if (ch == '/') ch = '_';
    ruta_ = fs::path(NUVARO_TEST_TMP) / nombre;
    fs::remove_all(ruta_);
    fs::create_directories(ruta_);
  }
  ~Carpeta() {
    std::error_code ec;
    fs::remove_all(ruta_, ec);
  }
  const fs::path& ruta() const { return ruta_; }
  fs::path base() const { return ruta_ / db::ARCHIVO; }

 private:
  fs::path ruta_;
};

// SQLCipher's raw-key text for a key made of one repeated byte.
inline std::string clave_de(unsigned char byte) {
  static const char* hex = "0123456789abcdef";
  std::string k = "x'";
  for (int i = 0; i < 32; ++i) {
    k += hex[byte >> 4];
    k += hex[byte & 0xF];
  }
  k += "'";
  return k;
}

inline std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void escribir(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Every schema object in creation order, one block each.
inline std::string volcado_del_esquema(sqlite3* c) {
  std::string out;
  auto s = db::Sentencia::preparar(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  EXPECT_TRUE(s.ok());
  if (!s) return out;
  while (true) {
    auto fila = s.valor().paso();
    EXPECT_TRUE(fila.ok());
    if (!fila || !fila.valor()) break;
    out += "-- " + s.valor().texto(0) + " " + s.valor().texto(1) + " ON " + s.valor().texto(2) + "\n";
    out += s.valor().es_nulo(3) ? std::string("(sin sql)") : s.valor().texto(3) + ";";
    out += "\n\n";
  }
  return out;
}

inline std::int64_t entero(sqlite3* c, const std::string& sql) {
  auto n = db::consultar_entero(c, sql);
  EXPECT_TRUE(n.ok()) << sql << ": " << (n ? "" : n.error());
  return n.valor_o(-1);
}

// Files at most `bytes` long for the duration of a scope: writes past it
// fail with EFBIG, as a disk that has filled up would fail them.
class DiscoLleno {
 public:
  explicit DiscoLleno(rlim_t bytes) {
    anterior_senal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &anterior_);
    rlimit nuevo = anterior_;
    nuevo.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &nuevo);
  }
  ~DiscoLleno() {
    setrlimit(RLIMIT_FSIZE, &anterior_);
    std::signal(SIGXFSZ, anterior_senal_);
  }

 private:
  rlimit anterior_{};
  void (*anterior_senal_)(int) = nullptr;
};

}  // namespace prueba

// The set-up the suites share, compiled once into the test support library:
// throwaway folders, raw key texts, a library file opened with a key and
// registered in the state, a meeting row written straight into it, commands
// sent through the real command table as the main window sends them, file
// snapshots, a dump of the schema and a disk that fills up. Suites build
// their fixtures from these pieces instead of each repeating them.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "biblioteca/db.hpp"

namespace prueba {

namespace fs = std::filesystem;

// A fresh folder under the build's test folder, named after the running
// test, removed afterwards.
class Carpeta {
 public:
  Carpeta();
  ~Carpeta();
  Carpeta(const Carpeta&) = delete;
  Carpeta& operator=(const Carpeta&) = delete;
  const fs::path& ruta() const { return ruta_; }
  fs::path base() const { return ruta_ / db::ARCHIVO; }

 private:
  fs::path ruta_;
};

// SQLCipher's raw-key text for a key made of one repeated byte.
std::string clave_de(unsigned char byte);

// A whole file's bytes, and a file written whole.
std::string leer(const fs::path& p);
void escribir(const fs::path& p, std::string_view bytes);

// Every schema object in creation order, one block each.
std::string volcado_del_esquema(sqlite3* c);

// The integer a query answers (-1 and a test failure when it fails).
std::int64_t entero(sqlite3* c, const std::string& sql);
// The same query on a copy of the library file of `carpeta` alone, without
// its write-ahead log: what a crash after the log file was lost would leave.
std::int64_t entero_sin_el_registro(const fs::path& carpeta, std::optional<std::string> clave,
                                    const std::string& sql);

// Files at most `bytes` long for the duration of a scope: writes past it
// fail with EFBIG, as a disk that has filled up would fail them.
class DiscoLleno {
 public:
  explicit DiscoLleno(rlim_t bytes);
  ~DiscoLleno();
  DiscoLleno(const DiscoLleno&) = delete;
  DiscoLleno& operator=(const DiscoLleno&) = delete;

 private:
  rlimit anterior_{};
  void (*anterior_senal_)(int) = nullptr;
};

// Opens (creating it) the library in `carpeta` with SQLCipher's raw-key text
// `clave` (none: a library not yet encrypted) and registers it in `estados`.
// A fatal test failure when it does not open: call it under
// ASSERT_NO_FATAL_FAILURE.
void abrir_biblioteca(Estados& estados, const std::filesystem::path& carpeta, std::optional<std::string> clave);

// The first secret as Ajustes makes it before encrypting the library: a new
// recovery key, shown and confirmed, written as the vault record's secret
// (locks only). Answers the key in its dashed form; a test failure when it
// cannot be made.
std::string clave_confirmada(const std::filesystem::path& datos);

// One meeting row; the defaults are those of a finished recording.
struct NuevaReunion {
  std::string titulo = "Reunión";
  std::string kind = "meeting";
  std::int64_t started_at = 1700000000;
  std::optional<std::int64_t> carpeta;
  std::string estado = "lista";
  double segundos = 0;
};
// Writes it and answers its id (a test failure when the row is refused).
std::int64_t insertar_reunion(sqlite3* c, const NuevaReunion& n);

// Where the messages a command sends on its channel go (none: dropped).
using AlCanal = std::function<void(std::int64_t, const lib::json&)>;

// Sends one command as the main window sends it; the future holds the answer.
std::future<lib::Respuesta> enviar(lib::Despachador& d, const std::string& comando, lib::json args,
                                   AlCanal al_canal = {});

// One command, its answer waited for: at most `limite` (past it a test
// failure and an empty answer), or as long as it takes when there is none.
lib::Respuesta llamar_por(lib::Despachador& d, const std::string& comando, lib::json args,
                          std::optional<std::chrono::seconds> limite = std::chrono::seconds(60),
                          AlCanal al_canal = {});

// One command whose body answers before the dispatch returns (a synchronous
// one), sent from the window `ventana`: its answer, none when it did not
// answer at once.
std::optional<lib::Respuesta> llamar_en_el_acto(lib::Despachador& d, const std::string& comando, lib::json args,
                                                const std::string& ventana = "main");

// The answer's value, with a test failure when the command failed.
lib::json valor_de(const std::string& comando, const lib::Respuesta& r);
// The answer's error text, with a test failure when the command succeeded.
std::string error_de(const std::string& comando, const lib::Respuesta& r);

}  // namespace prueba

// A throwaway library for the retention tests: an encrypted SQLCipher file in
// a fresh folder with its own audio folder "notas", registered as the shared
// `db::Db` next to the work claims and the recording slot, a settable clock,
// and the retention commands in a real dispatcher.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pasada.hpp"
#include "apoyo/biblioteca.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "grabacion/sesion.hpp"
#include "base/despachador.hpp"

namespace prueba {

namespace fs = std::filesystem;
using lib::json;

// The fixture's clock starts at this value and stays there until a test stores another in `ahora`,
// so an age in days is exact and does not depend on when the tests run.
inline constexpr std::int64_t AHORA = 1'700'000'000;
inline constexpr std::int64_t DIA = 86400;

// One take as reunion() writes it into `takes`. Either side may have no file and then stays
// nullopt; `started_at` is on the same scale as AHORA.
struct TomaDePrueba {
  std::optional<std::string> mic;
  std::optional<std::string> sys;
  std::int64_t started_at = 0;
  double seconds = 0;
};

class Conservacion : public ::testing::Test {
 protected:
  // The library is opened before anything else because `base` is looked up in `estados`. The
  // folder and clock hooks read `notas` and `ahora` when they are called, so a test can move
  // either after set-up.
  void SetUp() override {
    carpeta = raiz.ruta();
    notas = carpeta / "notas";
    fs::create_directories(notas);
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta, clave_de(0xaa)));
    // The library was opened with a key; a file that is not encrypted on disk stops the test here.
    ASSERT_EQ(db::esta_cifrada(carpeta / db::ARCHIVO), db::EstadoArchivo::cifrada);
    base = estados.buscar<db::Db>();
    en_proceso = estados.crear<EnProceso>();
    estados.crear<Sessions>();
    auto entorno = estados.crear<conservacion::Entorno>();
    entorno->notas = [this]() -> Resultado<fs::path> { return notas; };
    entorno->reloj = [this] { return ahora.load(); };
    conservacion::registrar_comandos_de_conservacion(despachador);
  }
  void TearDown() override {
    // Drops only the fixture's own reference; `estados`, where it was found, is destroyed later
    // with the other members.
    base.reset();
  }

  // A file of `bytes` bytes; answers its path as text.
  std::string archivo(const fs::path& ruta, std::size_t bytes = 100) {
    // Creates the folders that are missing, and an existing file is replaced. The content is
    // filler, so only its size means anything.
    fs::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
    return ruta.string();
  }
  std::string en_notas(const std::string& nombre, std::size_t bytes = 100) { return archivo(notas / nombre, bytes); }

  // A meeting whose row mirrors its first take, like the recorder leaves it.
  std::int64_t reunion(const std::vector<TomaDePrueba>& tomas, const std::string& estado = "lista") {
    // One connection serves all the inserts. With no takes the meeting gets started_at 0 and no
    // paths.
    auto g = base->conn();
    std::optional<std::string> mic, sys;
    if (!tomas.empty()) mic = tomas[0].mic, sys = tomas[0].sys;
    auto r = db::ejecutar(g,
                          "INSERT INTO meetings (title, started_at, audio_path, system_audio_path, transcript_state) "
                          "VALUES ('r', ?1, ?2, ?3, ?4)",
                          tomas.empty() ? 0 : tomas[0].started_at, mic, sys, estado);
    EXPECT_TRUE(r.ok()) << r.error();
    // Read before the takes go in, since each insert into `takes` would change the last row id.
    const std::int64_t id = sqlite3_last_insert_rowid(g);
    std::int64_t ord = 1;
    for (const auto& t : tomas) {
      auto x = db::ejecutar(g,
                            "INSERT INTO takes (meeting_id, ord, mic_path, sys_path, seconds, started_at, source) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'grabacion')",
                            id, ord++, t.mic, t.sys, t.seconds, t.started_at);
      EXPECT_TRUE(x.ok()) << x.error();
    }
    return id;
  }
  void sql(const std::string& texto) {
    auto g = base->conn();
    ASSERT_EQ(sqlite3_exec(g, texto.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(g);
  }
  std::int64_t entero(const std::string& texto) {
    auto g = base->conn();
    auto r = db::consultar_entero(g, texto);
    EXPECT_TRUE(r.ok()) << r.error();
    // After the failure is recorded, -1 comes back, a value that no count gives.
    return r ? r.valor() : -1;
  }
  // Without a value the row is deleted, so having no term is the absence of the setting, which
  // ajuste() then reads as nullopt.
  void plazo(std::optional<std::string> v) {
    auto g = base->conn();
    if (v)
      ASSERT_TRUE(db::set_setting(g, "borrarAudioTrasDias", *v).ok());
    else
      ASSERT_TRUE(db::delete_setting(g, "borrarAudioTrasDias").ok());
  }
  std::optional<std::string> ajuste() {
    auto g = base->conn();
    return db::get_setting(g, "borrarAudioTrasDias");
  }

  lib::Respuesta llamar(const std::string& comando, json args = json::object()) {
    // A command that gave no answer on the spot becomes a failed reply, so a test sees `ok` false
    // instead of an empty optional.
    return llamar_en_el_acto(despachador, comando, std::move(args), "ajustes")
        .value_or(lib::Respuesta{false, nullptr, "sin respuesta"});
  }

  Carpeta raiz;  // removed last, once the library is closed
  fs::path carpeta, notas;
  // Atomic, so the clock hook may read it from another thread while a test moves it.
  std::atomic<std::int64_t> ahora{AHORA};
  Estados estados;
  std::shared_ptr<db::Db> base;
  std::shared_ptr<EnProceso> en_proceso;
  lib::Despachador despachador{estados};
};

}  // namespace prueba

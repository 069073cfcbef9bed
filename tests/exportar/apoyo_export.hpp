// One meeting stored in a real encrypted library file, read back the way the
// export commands read it, with the export command registered on the real
// command table. Dates are rendered in UTC so the expected texts are fixed.
#pragma once

#include <future>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "biblioteca/candado.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/apoyo_db.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/oradores.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "base/estado.hpp"
#include "exportar/comandos.hpp"
#include "exportar/referencia.hpp"
#include "exportar/render.hpp"
#include "base/despachador.hpp"

namespace prueba {

using lib::json;

// Local time is UTC for the life of the object.
class EnUtc {
 public:
  EnUtc() {
    if (const char* v = std::getenv("TZ")) antes_ = v, habia_ = true;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~EnUtc() {
    if (habia_)
      ::setenv("TZ", antes_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string antes_;
  bool habia_ = false;
};

class Exportacion : public ::testing::Test {
 protected:
  EnUtc utc;
  Carpeta carpeta;
  Estados estados;
  lib::Despachador despachador{estados};

  void SetUp() override {
    auto c = db::open_con_clave(carpeta.ruta(), clave_de(0x37));
    ASSERT_TRUE(c.ok()) << c.error();
    estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
    exportar::registrar_comandos_de_exportacion(despachador);
  }

  db::Db& base() { return estados.obtener<db::Db>(); }

  std::int64_t reunion(const std::string& titulo, std::int64_t started_at = 1700000000) {
    auto g = base().conn();
    EXPECT_TRUE(db::ejecutar(g,
                             "INSERT INTO meetings (title, kind, started_at, transcript_state) "
                             "VALUES (?1, 'meeting', ?2, 'lista')",
                             titulo, started_at)
                    .ok());
    return sqlite3_last_insert_rowid(g);
  }

  std::int64_t turno(std::int64_t meeting, std::int64_t ord) {
    auto g = base().conn();
    return entero(g, "SELECT id FROM turns WHERE meeting_id = " + std::to_string(meeting) +
                         " AND ord = " + std::to_string(ord));
  }

  // The meeting every format is checked against (referencia.hpp).
  std::int64_t reunion_de_referencia() {
    auto g = base().conn();
    return sembrar_reunion_de_referencia(g);
  }

  // The meeting and its summary as the export commands load them.
  db::Contenido contenido(std::int64_t id) {
    auto g = base().conn();
    auto r = db::contenido_abierto(estados, g, id, "Desbloquea para ver");
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? r.valor() : db::Contenido{};
  }

  // One command through the dispatcher, its answer waited for (a minute at
  // most): a synchronous one has answered when the dispatch returns.
  lib::Respuesta llamar(const std::string& cmd, json args) {
    auto prom = std::make_shared<std::promise<lib::Respuesta>>();
    auto fut = prom->get_future();
    lib::Llamada l;
    l.comando = cmd;
    l.args = std::move(args);
    l.ventana = "main";
    l.responder = [prom](lib::Respuesta r) { prom->set_value(std::move(r)); };
    EXPECT_TRUE(despachador.despachar(std::move(l)));
    if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " did not answer";
      return {};
    }
    return fut.get();
  }
};

inline std::string golden(const std::string& nombre) {
  return leer(fs::path(NUVARO_SOURCE_DIR) / "tests" / "exportar" / "golden" / nombre);
}

}  // namespace prueba

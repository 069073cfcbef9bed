// One meeting stored in a real encrypted library file, read back the way the
// export commands read it, with the export command registered on the real
// command table. Dates are rendered in UTC so the expected texts are fixed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "biblioteca/candado.hpp"
#include "biblioteca/ajustes.hpp"
#include "apoyo/biblioteca.hpp"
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
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta.ruta(), clave_de(0x37)));
    exportar::registrar_comandos_de_exportacion(despachador);
  }

  db::Db& base() { return estados.obtener<db::Db>(); }

  std::int64_t reunion(const std::string& titulo, std::int64_t started_at = 1700000000) {
    auto g = base().conn();
    return insertar_reunion(g, {.titulo = titulo, .started_at = started_at});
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

  // One command through the dispatcher, its answer waited for (a minute
  // at most): a synchronous one has answered when the dispatch returns.
  lib::Respuesta llamar(const std::string& cmd, json args) { return llamar_por(despachador, cmd, std::move(args)); }
};

inline std::string golden(const std::string& nombre) {
  return leer(fs::path(NUVARO_SOURCE_DIR) / "tests" / "exportar" / "golden" / nombre);
}

}  // namespace prueba

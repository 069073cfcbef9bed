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
#include "biblioteca/apoyo_db.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/oradores.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "base/estado.hpp"
#include "exportar/comandos.hpp"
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

  // The meeting every format is checked against: three takes (the second a
  // continuation), two notices, a corrected text, a renamed speaker, a
  // two-line turn, a blank turn, a turn past the hour and a summary.
  std::int64_t reunion_de_referencia() {
    const auto id = reunion("Revisión de \"presupuesto\" Q3");
    auto g = base().conn();
    std::vector<db::NuevaToma> tomas(3);
    tomas[0].seconds = 1800, tomas[0].started_at = 1700000000, tomas[0].source = db::Origen::grabacion;
    tomas[1].seconds = 125, tomas[1].started_at = 1700044920, tomas[1].source = db::Origen::continuacion;
    tomas[2].seconds = 2000, tomas[2].started_at = 1700045100, tomas[2].source = db::Origen::pausa;
    EXPECT_TRUE(db::en_transaccion(g.get(), [&]() -> Hecho {
                  auto r = db::fijar_tomas(g, id, tomas);
                  if (!r) return error(r.error());
                  return hecho();
                }).ok());
    EXPECT_TRUE(db::ejecutar(g,
                             "INSERT INTO avisos_de_grabacion (meeting_id, metodo, at, desde_toma) VALUES "
                             "(?1, 'voz', 1700000010, 1), (?1, 'recordatorio_apagado', 1700044920, 2)",
                             id)
                    .ok());
    const std::vector<asr::Segment> segmentos = {
        {"Hola a todos.", 0.0, 4.25, "SPEAKER_1", {}},
        {"Empezamos con las cifras", 65.5, 70.125, std::nullopt, {}},
        {"Línea uno\n  línea dos  ", 1800.0, 1803.0, "SPEAKER_2", {}},
        {" \n ", 1925.0, 1926.0, "SPEAKER_2", {}},
        {"Cierre <b>&amp;</b> fin", 3725.5, 3727.25, "SPEAKER_1", {}},
    };
    EXPECT_TRUE(db::insertar_turnos(g, id, segmentos, 0).ok());
    const auto t1 = entero(g, "SELECT id FROM turns WHERE ord = 1 AND meeting_id = " + std::to_string(id));
    EXPECT_TRUE(db::corregir_texto(g, id, t1, "Empezamos con las cifras", "Empezamos con las cifras",
                                   "Empezamos con \"las cifras\" \\ ahora")
                    .ok());
    auto renombrados = db::rename_speaker_en(g, id, "SPEAKER_1", "Ana");
    EXPECT_TRUE(renombrados.ok() && renombrados.valor() == 2);
    // Corrections are stamped with the current time; fix it for the goldens.
    EXPECT_TRUE(db::ejecutar(g, "UPDATE corrections SET at = 1700050000 WHERE meeting_id = ?1", id).ok());
    llm::Digest d;
    d.summary = "Se revisó el presupuesto.\n\nQueda pendiente el cierre.";
    d.decisions = {"Aprobar Q3", "Revisar \"gastos\""};
    d.action_items = {{"Enviar acta", "Ana", "viernes"}, {"Llamar al banco", "", ""}, {"Cerrar cuentas", "", "lunes"}};
    EXPECT_TRUE(db::save_digest(g, id, d).ok());
    return id;
  }

  // The meeting and its summary as the export commands load them.
  db::Contenido contenido(std::int64_t id) {
    auto g = base().conn();
    auto r = db::contenido_abierto(estados, g, id, "Desbloquea para ver");
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? r.valor() : db::Contenido{};
  }

  lib::Respuesta llamar(const std::string& cmd, json args) {
    lib::Respuesta out;
    bool llego = false;
    lib::Llamada l;
    l.comando = cmd;
    l.args = std::move(args);
    l.ventana = "main";
    l.responder = [&](lib::Respuesta r) {
      out = std::move(r);
      llego = true;
    };
    EXPECT_TRUE(despachador.despachar(std::move(l)));
    EXPECT_TRUE(llego) << cmd;
    return out;
  }
};

inline std::string golden(const std::string& nombre) {
  return leer(fs::path(NUVARO_SOURCE_DIR) / "tests" / "exportar" / "golden" / nombre);
}

}  // namespace prueba

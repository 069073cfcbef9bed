// A library on a real SQLCipher file with helpers to make meetings, takes and
// jobs the way recordings, imports and re-transcriptions leave them.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/biblioteca.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "base/estado.hpp"

namespace prueba {

// Gives each queue test its own encrypted library in a throwaway folder, with helpers that put
// meetings, takes and jobs into the state a test needs. Takes and job states are written by plain
// SQL, while enqueuing and picking the next job go through the cola functions under test. A take's
// ord ties its job to it, so encolar is given the same ord values as toma.
class Cola : public ::testing::Test {
 public:
  Carpeta carpeta;
  Estados estados;

  void SetUp() override { abrir(); }

  void abrir() {
    // Reopening needs the same key as the first opening, so the byte is fixed here. The macro
    // makes abrir return when the helper fails fatally.
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta.ruta(), clave_de(0x33)));
  }
  // Closes the file and opens it again, as a restart does.
  void reabrir() {
    // The null pointer takes the Db's place first, so the old connection is let go before the same
    // file is opened. References taken from base() earlier must not be used afterwards.
    estados.registrar(std::shared_ptr<db::Db>());
    abrir();
  }

  db::Db& base() { return estados.obtener<db::Db>(); }

  std::int64_t reunion(const std::string& titulo = "Reunión") {
    auto g = base().conn();
    return insertar_reunion(g, {.titulo = titulo});
  }
  void toma(std::int64_t m, std::int64_t ord, const char* origen = "grabacion", double segundos = 10) {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) VALUES "
                             "(?1, ?2, '/tmp/x.wav', ?3, 1700000000, ?4)",
                             m, ord, segundos, origen)
                    .ok());
  }
  void encolar(std::int64_t m, std::vector<std::int64_t> ords) {
    auto g = base().conn();
    auto r = cola::encolar_en(g, m, ords);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void poner(std::int64_t m, std::int64_t ord, const char* estado, std::optional<std::string> err = std::nullopt) {
    auto g = base().conn();
    // An UPDATE that matches no row still succeeds, so the job must have been enqueued before. The
    // error column is written each time: leaving err out replaces an earlier message.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE transcription_jobs SET estado = ?1, error = ?2 WHERE meeting_id = ?3 AND take_ord = ?4",
                             estado, err, m, ord)
                    .ok());
    ASSERT_TRUE(cola::refrescar_estado(g, m).ok());
  }
  std::string estado_del_trabajo(std::int64_t m, std::int64_t ord) {
    auto g = base().conn();
    // In SQL, joining text with NULL gives NULL, hence the coalesce: state "x" without an error
    // reads "x|-".
    auto s = db::Sentencia::preparar(g, "SELECT estado || '|' || coalesce(error, '-') FROM transcription_jobs WHERE meeting_id = ?1 AND take_ord = ?2", m, ord);
    EXPECT_TRUE(s.ok());
    auto f = s.valor().paso();
    EXPECT_TRUE(f.ok() && f.valor());
    return s.valor().texto(0);
  }
  std::string estado_guardado(std::int64_t m) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g, "SELECT transcript_state FROM meetings WHERE id = ?1", m);
    auto f = s.valor().paso();
    EXPECT_TRUE(f.ok() && f.valor());
    return s.valor().texto(0);
  }
  std::optional<cola::Trabajo> siguiente() {
    auto g = base().conn();
    auto t = cola::siguiente(g);
    EXPECT_TRUE(t.ok()) << t.error();
    // A failed call also returns nullopt, like an empty queue, but the expectation above has
    // already marked the test as failed.
    return t.valor_o(std::nullopt);
  }
  std::int64_t entero(const std::string& sql) {
    auto g = base().conn();
    return prueba::entero(g, sql);
  }
};

}  // namespace prueba

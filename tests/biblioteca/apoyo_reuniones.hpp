// A library on a real SQLCipher file behind the real command table, with the
// meeting commands registered, a fake lock bundle store (turns, marks and
// corrections of locked meetings held in memory) and a private data folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

#include "apoyo/biblioteca.hpp"
#include "base/datos.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/marcas.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "base/estado.hpp"
#include "grabacion/sesion.hpp"
#include "base/fallos.hpp"
#include "app/cuerpos.hpp"
#include "base/despachador.hpp"
#include "biblioteca/solo_lectura.hpp"

namespace prueba {
// The meeting tests share an executable with the listing tests, whose own
// fixture is also called Biblioteca.
inline namespace reuniones {

using lib::json;

// Locked meetings whose content sits in memory, as the lock subsystem keeps it
// in an encrypted bundle. Only meetings in `abiertas` are open.
class CandadosFalsos : public candado::Candados {
 public:
  // Keyed by meeting id. Having a package here doesn't make the meeting open; that depends on
  // abiertas alone.
  std::map<std::int64_t, candado::Paquete> paquetes;
  std::set<std::int64_t> abiertas;

  Resultado<std::optional<candado::Paquete>> paquete_si_esta_abierta(sqlite3*, std::int64_t id,
                                                                     bool bloqueada) override {
    // A meeting that is unlocked, closed or without a package gives a successful result holding
    // nothing, not an error.
    if (!bloqueada || !abiertas.count(id) || !paquetes.count(id)) return std::optional<candado::Paquete>();
    return std::optional<candado::Paquete>(paquetes.at(id));
  }

  std::optional<candado::Llaves> llaves_si_esta_abierta(sqlite3*, std::int64_t id) override {
    if (!abiertas.count(id)) return std::nullopt;
    candado::Llaves l;
    // Every meeting gets the same bytes. The methods below that take keys ignore them, so nothing
    // in this class depends on the value.
    l.datos.assign(32, 0x5A);
    return l;
  }
  // Background work finds the keys of the same meetings here.
  std::optional<candado::Llaves> llaves_de_la_grabacion(sqlite3* c, std::int64_t id) override {
    return llaves_si_esta_abierta(c, id);
  }
  Resultado<candado::Paquete> paquete_con(sqlite3*, const candado::Llaves&, std::int64_t id) override {
    // A missing package plays the part of keys that fail to open. abiertas isn't consulted,
    // because the caller already holds keys.
    if (!paquetes.count(id)) return error("no abre");
    return paquetes.at(id);
  }

  Hecho con_el_candado_abierto(sqlite3* c, const candado::Llaves&, std::int64_t id,
                               const candado::PasoDeEdicion& paso) override {
    // Filled inside the transaction but stored only after it succeeds, so a failed step leaves the
    // package in memory as it was.
    candado::Paquete nuevo;
    auto r = db::en_transaccion(c, [&]() -> Hecho {
      auto l = candado::tiene_candado(c, id);
      if (!l) return error(l.error());
      if (!l.valor()) return error(candado::SIN_CANDADO);
      auto h = desempacar(c, id, paquetes.at(id));
      // at() throws if the meeting is marked locked but has no package, so a locked meeting must
      // have gone through bloquear first.
      if (!h) return h;
      // The step finds ordinary rows and locked = 0, so it can edit the meeting as if it had never
      // been locked.
      h = paso(c);
      if (!h) return h;
      // Takes the rows out again and sets locked back to 1 within the same transaction as the
      // edit.
      return empacar(c, id, nuevo);
    });
    if (r) {
      // empacar fills only turns, corrections and marks. These four fields have to be carried over
      // from the old package, or the assignment below would drop them.
      nuevo.resumen = paquetes.at(id).resumen;
      nuevo.capture_note = paquetes.at(id).capture_note;
      nuevo.context = paquetes.at(id).context;
      nuevo.prompt = paquetes.at(id).prompt;
      paquetes[id] = std::move(nuevo);
    }
    return r;
  }

  // Moves a plain meeting's turns, corrections and marks into memory.
  void bloquear(sqlite3* c, std::int64_t id) {
    candado::Paquete p;
    // This also deletes the rows and sets locked to 1. abiertas is left alone, so the meeting
    // counts as closed unless its id is already there.
    ASSERT_TRUE(empacar(c, id, p).ok());
    paquetes[id] = std::move(p);
  }

  static Hecho desempacar(sqlite3* c, std::int64_t id, const candado::Paquete& p) {
    // Turns go in first because each correction below finds its turn among them.
    for (const auto& t : p.turnos) {
      auto r = db::ejecutar(c,
                            "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, corrected, speaker, "
                            "speaker_corrected, edited, words) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                            id, t.ord, t.start_s, t.end_s, t.text, t.corrected, t.speaker, t.speaker_corrected,
                            t.edited, t.words);
      if (!r) return r;
    }
    for (const auto& k : p.correcciones) {
      // Unpacked turns get new row ids, so a correction names its turn by ord: one with turn 3 is
      // attached to whatever id the row with ord 3 now has. If no turn has that ord, the SELECT
      // yields nothing and no correction is inserted, without an error.
      auto r = db::ejecutar(c,
                            "INSERT INTO corrections (meeting_id, turn_id, field, before, after, at) "
                            "SELECT ?1, id, ?2, ?3, ?4, ?5 FROM turns WHERE meeting_id = ?1 AND ord = ?6",
                            id, k.field == db::Campo::speaker ? "speaker" : "text", k.before, k.after, k.at, k.turn);
      if (!r) return r;
    }
    for (const auto& m : p.marcas) {
      auto r = db::ejecutar(c, "INSERT INTO marks (meeting_id, at_seconds, note) VALUES (?1, ?2, ?3)", id, m.at_seconds,
                            m.note);
      if (!r) return r;
    }
    return db::ejecutar(c, "UPDATE meetings SET locked = 0 WHERE id = ?1", id);
  }

  // Reads everything into p before deleting anything, and appends to its lists, so p should come
  // in empty.
  static Hecho empacar(sqlite3* c, std::int64_t id, candado::Paquete& p) {
    auto s = db::Sentencia::preparar(c,
                                     "SELECT ord, start_s, end_s, text, corrected, speaker, speaker_corrected, edited, "
                                     "words FROM turns WHERE meeting_id = ?1 ORDER BY ord",
                                     id);
    if (!s) return error(s.error());
    while (true) {
      auto f = s.valor().paso();
      if (!f) return error(f.error());
      if (!f.valor()) break;
      auto& st = s.valor();
      // The values follow the SELECT's column order, 0 to 8, and the package's field order; a
      // column added to one must be added to the others and to desempacar.
      p.turnos.push_back({st.entero(0), st.real(1), st.real(2), st.texto(3), st.texto_o_nulo(4), st.texto_o_nulo(5),
                          st.texto_o_nulo(6), st.entero(7), st.texto_o_nulo(8)});
    }
    // Swaps the finished SELECT for an empty statement, releasing it before the rows it read are
    // deleted.
    s = Resultado<db::Sentencia>(db::Sentencia());
    auto corr = db::corrections_of(c, id);
    if (!corr) return error(corr.error());
    p.correcciones = corr.valor();
    auto marcas = db::marks_of(c, id);
    if (!marcas) return error(marcas.error());
    // Only the time and the note are kept, so a mark gets a new row id when it is unpacked.
    for (const auto& m : marcas.valor()) p.marcas.push_back({m.at_seconds, m.note});
    auto r = db::ejecutar(c, "DELETE FROM marks WHERE meeting_id = ?1", id);
    // Each step runs only if the one before succeeded, so the meeting isn't marked locked while
    // its turns or marks are still in place, and the first error is the one returned.
    if (r) r = db::ejecutar(c, "DELETE FROM turns WHERE meeting_id = ?1", id);
    if (r) r = db::ejecutar(c, "UPDATE meetings SET locked = 1 WHERE id = ?1", id);
    return r;
  }
};

// Sets up a library, its shared states and the command table for each test. Members are destroyed
// in reverse order, so the dispatcher goes before the estados it was built from, and the folder is
// removed last of the three.
class Biblioteca : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  lib::Despachador despachador{estados};
  // Kept under its concrete type so that tests can reach paquetes and abiertas directly.
  std::shared_ptr<CandadosFalsos> candados = std::make_shared<CandadosFalsos>();
  std::shared_ptr<EnProceso> en_proceso = std::make_shared<EnProceso>();
  fs::path notas;
  // The library's key text; none opens a plain file.
  std::optional<std::string> clave = clave_de(0x42);

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "datos").c_str(), 1);
    // Asked for only after XDG_DATA_HOME points into the test's folder, so a path derived from it
    // stays out of the user's own data.
    auto n = arranque_notas();
    notas = n;
    fs::create_directories(notas);
    // SetUp writes no file at this path; a test that needs a policy can put one there.
    solo_lectura::fijar_ruta_de_politica(carpeta.ruta() / "policy.json");
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta.ruta(), clave));
    estados.registrar(en_proceso);
    estados.crear<Sessions>();
    // States are looked up by type, so the fake is registered as the interface that the commands
    // ask for.
    estados.registrar(std::static_pointer_cast<candado::Candados>(candados));
    lib::registrar_cuerpos(despachador);
  }

  static fs::path arranque_notas();

  db::Db& base() { return estados.obtener<db::Db>(); }

  // One call through the dispatcher, its answer waited for (a command of a
  // worker's lane answers from there): the value, or the error text.
  lib::Respuesta llamar(const std::string& cmd, json args) { return llamar_por(despachador, cmd, std::move(args)); }
  json ok(const std::string& cmd, json args) { return valor_de(cmd, llamar(cmd, std::move(args))); }
  std::string falla(const std::string& cmd, json args) { return error_de(cmd, llamar(cmd, std::move(args))); }

  std::int64_t reunion(const std::string& titulo = "Reunión", const std::string& estado = "lista") {
    auto g = base().conn();
    return insertar_reunion(g, {.titulo = titulo, .estado = estado});
  }
  void turnos(std::int64_t id, const std::vector<std::pair<std::string, std::optional<std::string>>>& textos) {
    std::vector<asr::Segment> segs;
    double t = 0;
    for (const auto& [texto, hablante] : textos) {
      // Turns run end to end, two seconds each: the first spans 0 to 2, the second 2 to 4.
      segs.push_back({texto, t, t + 2, hablante, {}});
      t += 2;
    }
    auto g = base().conn();
    ASSERT_TRUE(db::insertar_turnos(g, id, segs, 0).ok());
  }
  std::int64_t entero(const std::string& sql) {
    auto g = base().conn();
    return prueba::entero(g, sql);
  }
  std::optional<std::string> texto(const std::string& sql) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g, sql);
    EXPECT_TRUE(s.ok());
    auto f = s.valor().paso();
    EXPECT_TRUE(f.ok() && f.valor()) << sql;
    // A NULL column comes back as nullopt, whereas a query without rows fails the expectation
    // above.
    return s.valor().texto_o_nulo(0);
  }
  std::int64_t turno(std::int64_t meeting, std::int64_t ord) {
    // Editing a locked meeting deletes and reinserts its turns, so look the id up again afterwards
    // instead of keeping it.
    return entero("SELECT id FROM turns WHERE meeting_id = " + std::to_string(meeting) +
                  " AND ord = " + std::to_string(ord));
  }
  void bloquear(std::int64_t id, bool abierta) {
    auto g = base().conn();
    candados->bloquear(g, id);
    // Passing false doesn't close anything: an id already in abiertas stays open.
    if (abierta) candados->abiertas.insert(id);
  }
};

inline fs::path Biblioteca::arranque_notas() {
  auto n = arranque::notes_dir();
  // ASSERT_TRUE can't be used in a function that returns a value, so a failure is recorded here
  // and a fallback path returned.
  EXPECT_TRUE(n.ok());
  return n.valor_o(fs::path("/nonexistent"));
}

}  // namespace reuniones
}  // namespace prueba

// A library on a real SQLCipher file behind the real command table, with a
// fake lock subsystem: folder doors opened by the test, a data key the test
// puts in memory or takes away, and bundles whose folder layers are written
// as readable markers in locked_bundles so tests can count them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "apoyo/biblioteca.hpp"
#include "biblioteca/biblioteca.hpp"
#include "biblioteca/busqueda.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/db.hpp"
#include "base/estado.hpp"
#include "app/cuerpos.hpp"
#include "base/despachador.hpp"
#include "base/texto.hpp"
#include "grabacion/sesion.hpp"

namespace prueba {

using lib::json;

// Tests steer this fake through its public fields and read its effects from the database. A folder
// layer is a text suffix, «|c» plus the first byte of the key: the bundle «datos» wrapped with the
// key of folder 3 becomes «datos|c19», as 0x10 + 3 is 19. No real encryption takes place.
class CerradurasFalsas : public candado::Candados {
 public:
  std::set<std::int64_t> puertas_abiertas;  // locked folders whose door is open
  bool con_clave = false;                  // the library's data key in memory
  std::set<std::int64_t> grabaciones_abiertas;
  // A locked meeting with no entry here is never found by the search.
  std::map<std::int64_t, std::string> contenido;  // text of locked meetings, searched in memory
  // Filled only by searches that had the right key and were not told to fail, so an empty list
  // shows that no such search took place.
  std::vector<std::string> consultas_en_memoria;
  // Makes cerrar_candado fail before its COMMIT, which leaves the transaction open for the caller
  // to deal with.
  bool fallar_al_cerrar = false;
  std::optional<std::string> fallo_en_memoria;
  fs::path archivos;  // where locks leave their files

  std::set<std::int64_t> carpetas_cerradas(sqlite3* c) override {
    // Starts from the base class's answer and takes away the doors the test has opened, so a
    // locked folder counts as closed until its id is in puertas_abiertas.
    auto todas = candado::Candados::carpetas_cerradas(c);
    for (auto id : puertas_abiertas) todas.erase(id);
    return todas;
  }
  std::set<std::int64_t> carpetas_abiertas() override { return puertas_abiertas; }
  std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(sqlite3*,
                                                                                      std::int64_t id) override {
    // The id inside both texts lets a test tell which folder's context reached its destination.
    return {"contexto abierto " + std::to_string(id), "términos abiertos " + std::to_string(id)};
  }
  std::optional<candado::Clave> clave_de_datos() override {
    if (!con_clave) return std::nullopt;
    // The same 32 bytes that buscar_en_memoria compares against; the two must change together.
    return candado::Clave(std::vector<std::uint8_t>(32, 0xD0));
  }
  std::map<std::int64_t, candado::Clave> claves_de_carpetas() override {
    std::map<std::int64_t, candado::Clave> out;
    // Only open doors have a key here, so code that needs the key of a closed folder finds none.
    for (auto id : puertas_abiertas) out.emplace(id, candado::Clave(std::vector<std::uint8_t>(32, llave(id))));
    return out;
  }
  void abrir_grabacion(std::int64_t id) override { grabaciones_abiertas.insert(id); }

  Resultado<std::vector<db::Hit>> buscar_en_memoria(sqlite3* c, const candado::Clave& datos, std::string_view consulta,
                                                    const db::Filtro& filtro) override {
    // The checks run in this order: wrong key, then the failure set by the test, and only then is
    // the query noted down, untrimmed as it arrived.
    if (datos.bytes != std::vector<std::uint8_t>(32, 0xD0)) return error("clave equivocada");
    if (fallo_en_memoria) return error(*fallo_en_memoria);
    consultas_en_memoria.emplace_back(consulta);
    // The choice of locked meetings comes from the library's own function, so folder and tag
    // filters behave as they do outside the tests.
    auto bloqueadas = db::bloqueadas_que_pasan_el_filtro(c, filtro);
    if (!bloqueadas) return error(bloqueadas.error());
    std::vector<db::Hit> out;
    const std::string q = texto::recortar_blancos(consulta);
    for (const auto& b : bloqueadas.valor()) {
      auto it = contenido.find(b.id);
      // A blank query matches nothing. Otherwise it is a plain substring search that tells
      // capitals from small letters.
      if (q.empty() || it == contenido.end() || it->second.find(q) == std::string::npos) continue;
      // Each hit carries -1 in its third field and the meeting's whole text, not an excerpt.
      out.push_back({b.id, b.title, ~std::int64_t{0}, 0.0, it->second, b.folder, b.tags});
    }
    return out;
  }

  Hecho desenvolver_bundle(sqlite3* c, const candado::Clave& k, std::int64_t id) override {
    auto capas = capas_de(c, id);
    if (!capas) return error("no se encontró el contenido con candado: " + std::to_string(id));
    const std::string marca = "|c" + std::to_string(k.bytes.at(0));
    // The length is compared first because the subtraction is unsigned: on a bundle shorter than
    // the mark it would wrap round and substr would throw.
    if (capas->size() < marca.size() || capas->substr(capas->size() - marca.size()) != marca)
      return error("no se pudo sacar el contenido de la puerta: otra llave");
    // Takes off the outermost layer only, so layers must come off in the reverse order of
    // wrapping. With the key of folder 2, «datos|c19» is refused and stays as it was.
    return guardar(c, id, capas->substr(0, capas->size() - marca.size()));
  }
  Hecho envolver_bundle(sqlite3* c, const candado::Clave& k, std::int64_t id) override {
    auto capas = capas_de(c, id);
    if (!capas) return error("no se encontró el contenido con candado: " + std::to_string(id));
    // Adds a layer without looking at those already there: wrapping twice by mistake leaves two
    // marks, which a test can see.
    return guardar(c, id, *capas + "|c" + std::to_string(k.bytes.at(0)));
  }
  // Expects the caller to have a transaction open: this writes the rows but neither begins nor
  // commits. The encrypted file goes into provisionales, for descartar if something fails, and the
  // returned paths are the plain files, to be deleted only once the lock is final.
  Resultado<std::vector<std::string>> bloquear_en(sqlite3* c, const candado::Clave& datos, std::int64_t id,
                                                  std::vector<std::string>& provisionales) override {
    if (datos.bytes.size() != 32) return error("sin clave");
    const std::string cifrado = (archivos / ("audio-" + std::to_string(id) + ".kqv")).string();
    std::ofstream(cifrado) << "cifrado";
    // Noted before any SQL runs, so a failure further down still lets the caller remove the file.
    provisionales.push_back(cifrado);
    const std::string en_claro = (archivos / ("audio-" + std::to_string(id) + ".wav")).string();
    std::ofstream(en_claro) << "en claro";
    std::vector<std::uint8_t> blob{'d', 'a', 't', 'o', 's'};
    auto r = db::ejecutar(c, "INSERT INTO locked_bundles (meeting_id, blob, locked_at) VALUES (?1, ?2, 0)", id, blob);
    // Each step runs only if the one before succeeded, so r ends up holding the first error.
    if (r) r = db::ejecutar(c, "DELETE FROM turns WHERE meeting_id = ?1", id);
    if (r) r = db::ejecutar(c, "UPDATE meetings SET locked = 1 WHERE id = ?1", id);
    if (!r) return error(r.error());
    return std::vector<std::string>{en_claro};
  }
  Hecho cerrar_candado(sqlite3* c, std::vector<std::string>&, const std::vector<std::string>& en_claro) override {
    if (fallar_al_cerrar) return error("no se pudo reescribir el índice de búsqueda sin el texto retirado: prueba");
    // The commit comes before the plain files are deleted. The other way round, a failed commit
    // would leave the meeting unlocked with its audio gone.
    if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return error(db::ultimo_error(c));
    for (const auto& f : en_claro) fs::remove(f);
    return hecho();
  }
  void descartar(const std::vector<std::string>& provisionales) override {
    // A file that is already gone is no error for fs::remove, so a list can be discarded twice.
    for (const auto& f : provisionales) fs::remove(f);
  }

  // One byte, so keys differ only between folders whose ids are not 256 apart; folder 1 gives 17.
  static std::uint8_t llave(std::int64_t folder) { return static_cast<std::uint8_t>(0x10 + folder); }

  // A failed query and a missing bundle both come back as no value, and the callers report either
  // as content not found.
  static std::optional<std::string> capas_de(sqlite3* c, std::int64_t id) {
    auto s = db::Sentencia::preparar(c, "SELECT blob FROM locked_bundles WHERE meeting_id = ?1", id);
    if (!s) return std::nullopt;
    auto f = s.valor().paso();
    if (!f || !f.valor()) return std::nullopt;
    auto b = s.valor().blob(0);
    return std::string(b.begin(), b.end());
  }
  // An UPDATE that touches no row still succeeds, so the two callers read the bundle first and
  // fail there if it is missing.
  static Hecho guardar(sqlite3* c, std::int64_t id, const std::string& capas) {
    std::vector<std::uint8_t> b(capas.begin(), capas.end());
    return db::ejecutar(c, "UPDATE locked_bundles SET blob = ?1 WHERE meeting_id = ?2", b, id);
  }
};

// Each test gets a new encrypted library with the command table registered over it. Tests prepare
// rows with the helpers, drive the app through ok or falla, and change what is locked or open
// through cerraduras.
class Biblioteca : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  // Built on estados, so it has to be declared after it.
  lib::Despachador despachador{estados};
  std::shared_ptr<CerradurasFalsas> cerraduras = std::make_shared<CerradurasFalsas>();
  std::shared_ptr<EnProceso> en_proceso = std::make_shared<EnProceso>();

  void SetUp() override {
    // An ASSERT inside a helper only leaves the helper; the wrapper makes SetUp stop too, before
    // it uses a library that did not open.
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta.ruta(), clave_de(0x42)));
    estados.registrar(en_proceso);
    estados.crear<Sessions>();
    // Registered under the base type, the one the fake stands in for, while the fixture keeps the
    // derived pointer to steer it.
    estados.registrar(std::static_pointer_cast<candado::Candados>(cerraduras));
    cerraduras->archivos = carpeta.ruta() / "audio";
    // Opening a stream does not create folders, so this one must exist before bloquear_en writes
    // its files.
    fs::create_directories(cerraduras->archivos);
    lib::registrar_cuerpos(despachador);
  }

  db::Db& base() { return estados.obtener<db::Db>(); }

  // One call through the dispatcher (waiting for an asynchronous reply).
  lib::Respuesta llamar(const std::string& cmd, json args) {
    return llamar_por(despachador, cmd, std::move(args), std::chrono::seconds(30));
  }
  json ok(const std::string& cmd, json args = json::object()) { return valor_de(cmd, llamar(cmd, std::move(args))); }
  std::string falla(const std::string& cmd, json args = json::object()) {
    return error_de(cmd, llamar(cmd, std::move(args)));
  }

  void sql(const std::string& s) {
    // Connections are taken inside each helper and given back when it returns, so a test holds
    // none when it goes on to call a command.
    auto g = base().conn();
    auto r = db::ejecutar_lote(g, s.c_str());
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << s;
  }
  std::int64_t entero(const std::string& s) {
    auto g = base().conn();
    auto r = db::consultar_entero(g, s);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()) << "\n" << s;
    // A failed query marks the test as failed and gives -1, so the test can go on to its other
    // checks.
    return r.valor_o(-1);
  }

  using Nueva = NuevaReunion;
  std::int64_t reunion(const Nueva& n) {
    auto g = base().conn();
    return insertar_reunion(g, n);
  }
  std::int64_t reunion(const std::string& titulo, std::optional<std::int64_t> carpeta_id = std::nullopt,
                       std::int64_t started_at = 1700000000) {
    Nueva n;
    n.titulo = titulo;
    n.carpeta = carpeta_id;
    n.started_at = started_at;
    return reunion(n);
  }
  std::int64_t carpeta_nueva(const std::string& nombre, bool con_candado = false) {
    auto g = base().conn();
    auto r = db::ejecutar(g, "INSERT INTO folders (name, position, created_at, locked) VALUES (?1, 0, 0, ?2)",
                          nombre, con_candado);
    EXPECT_TRUE(r.ok());
    // Read before the next insert, which sets the last row id anew.
    const std::int64_t id = sqlite3_last_insert_rowid(g);
    if (con_candado)
      EXPECT_TRUE(db::ejecutar(g, "INSERT INTO folder_keys (folder_id, meta, created_at) VALUES (?1, '{}', 0)", id).ok());
    return id;
  }
  void turno(std::int64_t meeting, const std::string& texto, double start = 0,
             std::optional<std::string> corregido = std::nullopt) {
    auto g = base().conn();
    // Turns are numbered from 0 in the order they are added: with none yet, the maximum counts as
    // -1. Each lasts two seconds from its start.
    auto ord = db::consultar_entero(g, "SELECT coalesce(max(ord), -1) + 1 FROM turns WHERE meeting_id = ?1", meeting);
    ASSERT_TRUE(ord.ok());
    auto r = db::ejecutar(g,
                          "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, corrected)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          meeting, ord.valor(), start, start + 2, texto, corregido);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Marks a plain meeting as locked (its bundle holds the data layer only).
  void bloquear(std::int64_t meeting) {
    // Unlike bloquear_en, this leaves the meeting's turns in place and writes no files.
    auto g = base().conn();
    std::vector<std::uint8_t> blob{'d', 'a', 't', 'o', 's'};
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO locked_bundles (meeting_id, blob, locked_at) VALUES (?1, ?2, 0)", meeting,
                             blob)
                    .ok());
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET locked = 1 WHERE id = ?1", meeting).ok());
  }
  std::string capas(std::int64_t meeting) {
    auto g = base().conn();
    // The fixed text stands for a meeting with no bundle, so a comparison fails with something
    // readable.
    return CerradurasFalsas::capas_de(g, meeting).value_or("(sin paquete)");
  }

  static std::vector<std::int64_t> ids_de(const json& lista, const char* clave = "id") {
    std::vector<std::int64_t> out;
    // at throws when the key is missing, so a reply with the wrong shape fails the test instead of
    // giving a shorter list.
    for (const auto& e : lista) out.push_back(e.at(clave).get<std::int64_t>());
    return out;
  }
};

}  // namespace prueba

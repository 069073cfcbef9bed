// Folder keys, the closed folder context, the folder lock commands and moving
// meetings into and out of locked folders, on a real library file with the
// real lock implementation.
#include <future>

#include "candados/apoyo_candados.hpp"

#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "biblioteca/comandos.hpp"
#include "biblioteca/mover.hpp"
#include "candados/carpetas.hpp"
#include "candados/comandos.hpp"
#include "candados/llaves.hpp"
#include "cifrado/formatos.hpp"
#include "cifrado/secretos.hpp"

namespace prueba {
namespace {

vault::Vista vista(std::string_view t) { return {reinterpret_cast<const unsigned char*>(t.data()), t.size()}; }

class Carpetas : public Candados {
 protected:
  // A text cell read on a connection the test already holds.
  static std::string en(sqlite3* g, const std::string& sql) {
    auto st = db::Sentencia::preparar(g, sql);
    if (!st || !st.valor().paso().valor_o(false)) return "(nada)";
    return st.valor().es_nulo(0) ? "(null)" : st.valor().texto(0);
  }
  std::int64_t nueva_carpeta(const std::string& nombre = "Privada", bool con_candado = false) {
    auto g = base().conn();
    EXPECT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, position, locked, created_at) VALUES (?1, 1, ?2, 0)", nombre,
                             static_cast<std::int64_t>(con_candado))
                    .ok());
    return sqlite3_last_insert_rowid(g);
  }
  Resultado<vault::Secreto> llave(std::int64_t f, std::string_view secreto = "secreto-uno") {
    auto g = base().conn();
    return candado::llave_de_la_carpeta(g, f, vista(secreto));
  }
  std::vector<std::uint8_t> blob(std::int64_t id) {
    auto g = base().conn();
    return candado::blob_de(g, id).valor_o({});
  }
};

TEST_F(Carpetas, ElRegistroDeLaLlaveSeCreaLeeAbreYOlvida) {
  const auto f = nueva_carpeta();
  auto g = base().conn();
  auto k = puerta::crear_llave(g, f, vista("secreto-uno"));
  ASSERT_TRUE(k.ok()) << k.error();
  ASSERT_EQ(k.valor().size(), 32u);
  const std::string meta = en(g, "SELECT meta FROM folder_keys");
  EXPECT_EQ(meta.rfind("{\"version\":2,\"salt\":\"", 0), 0u) << meta;
  EXPECT_NE(meta.find("\"m_cost\":65536,\"t_cost\":3,\"p_cost\":1,\"check\":"), std::string::npos);
  EXPECT_NE(meta.find("\"alcance\":\"biblioteca\",\"dek\":"), std::string::npos);
  EXPECT_NE(meta.find("\"tipo_secreto\":\"contrasena\"}"), std::string::npos);

  auto abierta = puerta::abrir_llave(g, f, vista("secreto-uno"));
  ASSERT_TRUE(abierta.ok()) << abierta.error();
  EXPECT_TRUE(abierta.valor() == k.valor());
  EXPECT_EQ(puerta::abrir_llave(g, f, vista("otro")).error(), puerta::OTRA_CONTRASENA);

  // A damaged "dek" reads as another secret too.
  auto m = puerta::meta_de(g, f).valor();
  ASSERT_TRUE(m && m->dek);
  auto dek = *vault::de_base64(*m->dek);
  dek[dek.size() - 1] ^= 1;
  m->dek = vault::a_base64({dek.data(), dek.size()});
  ASSERT_TRUE(db::ejecutar(g, "UPDATE folder_keys SET meta = ?1", vault::a_json(*m, false)).ok());
  EXPECT_EQ(puerta::abrir_llave(g, f, vista("secreto-uno")).error(), puerta::OTRA_CONTRASENA);

  // A record asking for more passes than any key this app makes is refused
  // as it is read, never handed to Argon2.
  m->t_cost = 11;
  ASSERT_TRUE(db::ejecutar(g, "UPDATE folder_keys SET meta = ?1", vault::a_json(*m, false)).ok());
  EXPECT_EQ(puerta::abrir_llave(g, f, vista("secreto-uno")).error(),
            "la llave de la carpeta es ilegible: invalid value: integer `11`, expected t_cost from 1 to 10");

  ASSERT_TRUE(puerta::olvidar_llave(g, f).ok());
  auto ninguna = puerta::meta_de(g, f);
  ASSERT_TRUE(ninguna.ok());
  EXPECT_FALSE(ninguna.valor());
  EXPECT_EQ(puerta::abrir_llave(g, f, vista("secreto-uno")).error(), puerta::SIN_LLAVE_PROPIA);
  EXPECT_EQ(candado::llave_de_la_carpeta(g, f, vista("secreto-uno")).error(), candado::CARPETA_SIN_CANDADO);
  EXPECT_EQ(prueba::entero(g, "SELECT count(*) FROM folder_keys"), 0);
}

TEST_F(Carpetas, UnCandadoDeAntesSeMigraALaPrimeraLlave) {
  // An old folder lock: the flag, its meetings sealed under the data key
  // only, and its context still in plain.
  const auto f = nueva_carpeta("Vieja");
  const auto a = reunion(1, 4096, f);
  const auto b = reunion(1, 4096, f);
  ASSERT_TRUE(poner(a).ok());
  ASSERT_TRUE(poner(b).ok());
  sql("UPDATE folders SET locked = 1, context = 'proyecto secreto', terms = 'Zeta' WHERE id = 1");
  auto k = llave(f);
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(entero("SELECT count(*) FROM folder_keys WHERE folder_id = 1"), 1);
  EXPECT_EQ(texto("SELECT context FROM folders"), "(null)");
  EXPECT_EQ(texto("SELECT terms FROM folders"), "(null)");
  for (auto id : {a, b}) {
    EXPECT_EQ(abrir(id).error(), candado::CONTRASENA_INCORRECTA) << id;
    EXPECT_TRUE(abrir(id, k.valor().bytes()).ok()) << id;
  }
  auto g = base().conn();
  auto cerrado = puerta::contexto_cerrado(g, f, k.valor().bytes());
  ASSERT_TRUE(cerrado.ok() && cerrado.valor()) << cerrado.error();
  EXPECT_EQ(*cerrado.valor(), (puerta::ContextoCerrado{"proyecto secreto", "Zeta"}));
  // The journal was truncated after the commit.
  EXPECT_EQ(fs::file_size(carpeta.ruta() / "mirtavolens.db-wal"), 0u);

  // Later calls open the same key.
  auto otra_vez = candado::llave_de_la_carpeta(g, f, vista("secreto-uno"));
  ASSERT_TRUE(otra_vez.ok());
  EXPECT_TRUE(otra_vez.valor() == k.valor());
}

TEST_F(Carpetas, ElContextoCerradoSeLeeDeSusDosFormas) {
  struct Caso {
    const char* texto;
    std::optional<puerta::ContextoCerrado> sale;
    const char* error = "";
  };
  const Caso casos[] = {
      {R"({"context":"a","terms":"b"})", puerta::ContextoCerrado{"a", "b"}},
      {R"({"terms":"b"})", puerta::ContextoCerrado{std::nullopt, "b"}},
      {R"({"context":null,"terms":null})", puerta::ContextoCerrado{}},
      {R"(["a",null])", puerta::ContextoCerrado{"a", std::nullopt}},
      {R"({"context":"a","context":"b"})", std::nullopt, "duplicate field `context`"},
      {R"(["a"])", std::nullopt, "invalid length 1"},
      {R"("a")", std::nullopt, "expected struct ContextoCerrado"},
      {R"({"context":3})", std::nullopt, "invalid type"},
  };
  for (const auto& c : casos) {
    auto r = puerta::leer_contexto_cerrado(c.texto);
    if (c.sale) {
      ASSERT_TRUE(r.ok()) << c.texto << ": " << r.error();
      EXPECT_EQ(r.valor(), *c.sale) << c.texto;
    } else {
      ASSERT_FALSE(r.ok()) << c.texto;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.texto << ": " << r.error();
    }
  }
}

TEST_F(Carpetas, ElContextoDeUnaCarpetaParaLosDemas) {
  const auto f = nueva_carpeta("Con contexto", true);
  const auto sin_llave = nueva_carpeta("Sin llave");
  auto g = base().conn();
  auto k = puerta::crear_llave(g, f, vista("s"));
  ASSERT_TRUE(k.ok());
  // Nothing plain: closing writes nothing.
  ASSERT_TRUE(candado::cerrar_el_contexto_que_quedo_en_claro(g, f, k.valor().bytes()).ok());
  EXPECT_EQ(en(g, "SELECT typeof(context) FROM folder_keys"), "null");
  ASSERT_TRUE(db::ejecutar(g, "UPDATE folders SET context = 'en claro', terms = 'T' WHERE id = ?1", f).ok());
  using Par = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(candado::contexto_de_carpeta(g, puertas(), f), Par{}) << "door closed";
  puertas().abrir(f, k.valor());
  EXPECT_EQ(candado::contexto_de_carpeta(g, puertas(), f), (Par{"en claro", "T"})) << "nothing sealed yet";
  ASSERT_TRUE(candado::cerrar_el_contexto_que_quedo_en_claro(g, f, k.valor().bytes()).ok());
  EXPECT_EQ(en(g, "SELECT context FROM folders"), "(null)");
  EXPECT_EQ(candado::contexto_de_carpeta(g, puertas(), f), (Par{"en claro", "T"}));
  // The seam the library listing and the model context use answers the same.
  EXPECT_EQ(candado::de(estados).contexto_de_carpeta(g, f), (Par{"en claro", "T"}));
  EXPECT_EQ(puerta::cerrar_contexto(g, sin_llave, k.valor().bytes(), "x", std::nullopt).error(),
            puerta::SIN_LLAVE_PROPIA);
}

// The commands, through the dispatcher, with a real "vault.json".
class ComandosDeCarpetas : public Carpetas {
 protected:
  lib::Despachador despachador{estados};
  void SetUp() override {
    Carpetas::SetUp();
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "xdg").c_str(), 1);
    auto datos = arranque::carpeta_de_datos();
    ASSERT_TRUE(datos.ok());
    fs::create_directories(datos.valor());
    vault::VaultMeta meta;
    meta.alcance = vault::Alcance::candados;
    meta.salt = vault::a_base64(vault::azar(16).valor().bytes());
    ASSERT_TRUE(vault::envolver_clave(vista("secreto-uno"), meta, clave.bytes()).ok());
    meta.check = vault::sellar_comprobacion(clave.bytes()).valor();
    ASSERT_TRUE(cifrado::escribir_meta(datos.valor(), meta).ok());
    candado::registrar_comandos_de_candados(despachador);
  }
  void TearDown() override { candado::esperar_lo_que_quedo_abierto(); }
  lib::Respuesta llamar(const std::string& cmd, lib::json args) { return llamar_por(despachador, cmd, std::move(args)); }
  lib::Respuesta con_secreto(const std::string& cmd, std::int64_t id, const std::string& secreto = "secreto-uno") {
    return llamar(cmd, {{"id", id}, {"password", secreto}});
  }
};

TEST_F(ComandosDeCarpetas, PonerAbrirYQuitarElCandadoDeUnaCarpeta) {
  const auto f = nueva_carpeta();
  sql("UPDATE folders SET context = 'de la carpeta', terms = 'Kappa'");
  const auto a = reunion(1, 4096, f);
  const auto b = reunion(1, 4096, f);
  const auto c = reunion(1, 4096, f);
  const auto propia = reunion(1, 4096, f);
  ASSERT_TRUE(poner(propia).ok());  // locked on its own before the folder
  sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (" + std::to_string(c) +
      ", 1, 'en cola', 0)");
  puertas().abrir(f, clave);  // a door open before the lock closes with it

  auto r = con_secreto("lock_folder", f);
  ASSERT_TRUE(r.ok) << r.error;
  // The meeting locked on its own is under the folder's lock too: counted
  // apart, so the page can say the folder's lock covers three.
  EXPECT_EQ(r.valor.dump(), R"({"locked":2,"skipped":1,"alreadyLocked":1})");
  EXPECT_FALSE(puertas().clave(f));
  EXPECT_EQ(entero("SELECT locked FROM folders"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE locked = 1"), 3);
  EXPECT_EQ(texto("SELECT context FROM folders"), "(null)");
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 2) << "only the queued meeting stays in plain";
  for (auto id : {a, b, propia}) EXPECT_EQ(abrir(id).error(), candado::CONTRASENA_INCORRECTA) << id;

  r = con_secreto("open_folder", f, "otra");
  ASSERT_FALSE(r.ok);
  EXPECT_FALSE(puertas().clave(f));

  r = con_secreto("open_folder", f);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, 3);
  auto k = puertas().clave(f);
  ASSERT_TRUE(k);
  for (auto id : {a, b, propia}) EXPECT_TRUE(abrir(id, k->bytes()).ok()) << id;
  {
    auto g = base().conn();
    using Par = std::pair<std::optional<std::string>, std::optional<std::string>>;
    EXPECT_EQ(candado::de(estados).contexto_de_carpeta(g, f), (Par{"de la carpeta", "Kappa"}));
  }
  candado::esperar_lo_que_quedo_abierto();

  // The queued meeting's job ends; the next door opening locks it.
  sql("UPDATE transcription_jobs SET estado = 'lista'");
  r = con_secreto("open_folder", f);
  ASSERT_TRUE(r.ok) << r.error;
  candado::esperar_lo_que_quedo_abierto();
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE locked = 1"), 4);

  r = con_secreto("remove_folder_lock", f);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, 4);
  EXPECT_FALSE(puertas().clave(f));
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE locked = 1"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM folder_keys"), 0);
  EXPECT_EQ(entero("SELECT locked FROM folders"), 0);
  EXPECT_EQ(texto("SELECT context FROM folders"), "de la carpeta");
  EXPECT_EQ(texto("SELECT terms FROM folders"), "Kappa");
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 8);

  for (const char* cmd : {"remove_folder_lock", "open_folder"}) {
    r = con_secreto(cmd, f);
    ASSERT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.error, "Esa carpeta no tiene candado") << cmd;
  }
}

// In a library that is not encrypted, a meeting locked on its own and one
// locked with its folder leave none of their plain content in any file SQLite
// keeps for the library (the file, its log, its shared memory, a journal),
// read as they are right after the commands, with the connection still open
// as a kill -9 would leave it.
TEST_F(ComandosDeCarpetas, LoQueSellaUnCandadoNoQuedaEnNingunArchivo) {
  db::registrar_comandos_de_biblioteca(despachador);  // the settling after every command, as in the app
  auto en_algun_archivo = [&](const std::string& bytes) {
    for (const auto& e : fs::directory_iterator(carpeta.ruta())) {
      if (e.path().filename().string().rfind(db::ARCHIVO, 0) != 0 || !e.is_regular_file()) continue;
      if (leer(e.path()).find(bytes) != std::string::npos) return true;
    }
    return false;
  };
  const auto f = nueva_carpeta();
  const auto sola = reunion();
  const auto en_carpeta = reunion(1, 4096, f);
  sql("UPDATE turns SET text = 'el ornitorrinco azul' WHERE ord = 0 AND meeting_id = " + std::to_string(sola));
  sql("UPDATE turns SET text = 'el mapache verde' WHERE ord = 0 AND meeting_id = " + std::to_string(en_carpeta));
  {
    auto g = base().conn();
    ASSERT_TRUE(db::asentar(g).ok());
  }
  const std::vector<std::string> en_claro = {"ornitorrinco", "mapache", "resumen privado", "contexto privado",
                                             "nota de captura", "ojo aqu"};
  for (const auto& t : en_claro) ASSERT_TRUE(en_algun_archivo(t)) << t;

  auto r = llamar("lock_meeting", {{"id", sola}});
  ASSERT_TRUE(r.ok) << r.error;
  r = con_secreto("lock_folder", f);
  ASSERT_TRUE(r.ok) << r.error;

  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE locked = 1"), 2);
  for (const auto& t : en_claro) EXPECT_FALSE(en_algun_archivo(t)) << t;
  EXPECT_TRUE(en_algun_archivo("Presupuesto"));  // titles stay in plain
}

TEST_F(ComandosDeCarpetas, UnaCarpetaVaciaYUnaCerradaConOtraContrasena) {
  const auto vacia = nueva_carpeta("Vacía");
  auto r = con_secreto("lock_folder", vacia);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor.dump(), R"({"locked":0,"skipped":0,"alreadyLocked":0})");
  EXPECT_EQ(entero("SELECT count(*) FROM folder_keys"), 1);

  // The folder's record wraps its key under a secret the library no longer
  // takes: the library opens, this folder does not, and nothing changes.
  const auto f = nueva_carpeta("Otra");
  const auto m = reunion(1, 4096, f);
  ASSERT_TRUE(poner(m).ok());
  sql("UPDATE folders SET locked = 1 WHERE id = 2");
  {
    auto g = base().conn();
    ASSERT_TRUE(puerta::crear_llave(g, f, vista("la de antes")).ok());
  }
  const std::string meta = texto("SELECT meta FROM folder_keys WHERE folder_id = 2");
  const auto sellado = blob(m);
  r = con_secreto("remove_folder_lock", f);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Esta carpeta se cerró con otra contraseña");
  EXPECT_EQ(texto("SELECT meta FROM folder_keys WHERE folder_id = 2"), meta);
  EXPECT_EQ(blob(m), sellado);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 1);
}

// A key record that is present but does not read is not "no key": before
// the mend the migration made a new key over the bundles sealed under the old
// one and replaced the record, so they could never be opened again.
TEST_F(ComandosDeCarpetas, UnaLlaveIlegibleNoSeReemplaza) {
  const auto f = nueva_carpeta();
  const auto a = reunion(1, 4096, f);
  const auto b = reunion(1, 4096, f);
  ASSERT_TRUE(con_secreto("lock_folder", f).ok);
  const std::string meta = texto("SELECT meta FROM folder_keys");
  const auto sellado_a = blob(a);
  const auto sellado_b = blob(b);
  sql("UPDATE folder_keys SET meta = '{\"version\":2,' WHERE folder_id = 1");

  for (const char* cmd : {"open_folder", "lock_folder", "remove_folder_lock"}) {
    auto r = con_secreto(cmd, f);
    ASSERT_FALSE(r.ok) << cmd;
    // The person reads the humanized sentence around the record's error.
    EXPECT_NE(r.error.find("(la llave de la carpeta es ilegible: EOF while parsing"), std::string::npos)
        << cmd << ": " << r.error;
    EXPECT_EQ(texto("SELECT meta FROM folder_keys"), "{\"version\":2,") << cmd;
    EXPECT_EQ(blob(a), sellado_a) << cmd;
    EXPECT_EQ(blob(b), sellado_b) << cmd;
    EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE locked = 1"), 2) << cmd;
  }
  EXPECT_FALSE(puertas().clave(f));

  // With the record back the folder opens and its meetings read.
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE folder_keys SET meta = ?1", meta).ok());
  }
  auto r = con_secreto("open_folder", f);
  ASSERT_TRUE(r.ok) << r.error;
  auto k = puertas().clave(f);
  ASSERT_TRUE(k);
  for (auto id : {a, b}) {
    auto p = abrir(id, k->bytes());
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.valor().turnos.at(0).text, "la frase secreta del presupuesto");
  }
}

// Moving meetings into and out of locked folders, through the real locks.
class MoverConCandados : public Carpetas {
 protected:
  // Two locked folders with keys (1 and 2) and one plain folder (3).
  void SetUp() override {
    Carpetas::SetUp();
    for (const char* n : {"Uno", "Dos"}) {
      const auto f = nueva_carpeta(n, true);
      auto g = base().conn();
      llaves[f] = puerta::crear_llave(g, f, vista("s")).valor();
    }
    nueva_carpeta("Abierta");
  }
  std::map<std::int64_t, vault::Secreto> llaves;

  Resultado<db::Movido> mover(std::vector<std::int64_t> ids, std::optional<std::int64_t> destino,
                              std::set<std::int64_t> ocupadas = {}) {
    auto& cerraduras = candado::de(estados);
    db::Movimiento m;
    m.ids = std::move(ids);
    m.destino = destino;
    m.datos = cerraduras.clave_de_datos();
    m.claves_de_carpetas = cerraduras.claves_de_carpetas();
    auto g = base().conn();
    auto r = db::mover(g, cerraduras, m, ocupadas);
    if (r) for (auto id : r.valor().abiertas) cerraduras.abrir_grabacion(id);
    return r;
  }
  // A meeting locked inside a locked folder (its door open while locking).
  std::int64_t sellada_en(std::int64_t f) {
    const auto id = reunion(1, 4096, f);
    puertas().abrir(f, llaves[f]);
    EXPECT_TRUE(poner(id).ok());
    return id;
  }
  bool abre_con(std::int64_t id, std::optional<std::int64_t> f) {
    if (!f) return abrir(id).ok();
    return abrir(id, llaves[*f].bytes()).ok();
  }
};

TEST_F(MoverConCandados, LosCasosDelMovimiento) {
  struct Caso {
    const char* nombre;
    std::function<std::vector<std::int64_t>()> preparar;
    std::optional<std::int64_t> destino;
    std::set<std::int64_t> abiertas;  // doors open for the move
    bool con_clave = true;
    std::string respuesta;  // {"moved":…} or the error text
    std::optional<std::int64_t> sellada_con;  // folder seal afterwards (0 = data seal only, none = plain)
  };
  const Caso casos[] = {
      {"sale de una carpeta abierta a ninguna",
       [this] { return std::vector<std::int64_t>{sellada_en(1)}; }, std::nullopt, {1}, true,
       R"({"moved":1,"locked":0})", 0},
      {"sale de una carpeta cerrada",
       [this] { return std::vector<std::int64_t>{sellada_en(1)}; }, std::nullopt, {}, true,
       "Abre la carpeta con tu contraseña para sacar esto de ahí", 1},
      {"dos entran a una carpeta abierta, una en la cola",
       [this] { return std::vector<std::int64_t>{reunion(), reunion()}; }, 1, {1}, true,
       R"({"moved":2,"locked":1})", 1},
      {"entra a una carpeta cerrada",
       [this] { return std::vector<std::int64_t>{reunion()}; }, 1, {}, true,
       "Abre la carpeta con tu contraseña para verla", std::nullopt},
      {"entra sin la clave de la biblioteca",
       [this] { return std::vector<std::int64_t>{reunion()}; }, 1, {1}, false,
       "Desbloquea para mover aquí", std::nullopt},
      {"a la carpeta en la que ya está",
       [this] { return std::vector<std::int64_t>{sellada_en(1)}; }, 1, {1}, true,
       R"({"moved":0,"locked":0})", 1},
      {"entre dos carpetas abiertas",
       [this] { return std::vector<std::int64_t>{sellada_en(1)}; }, 2, {1, 2}, true,
       R"({"moved":1,"locked":0})", 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    sql("DELETE FROM meetings");
    puertas().cerrar_todas();
    auto ids = c.preparar();
    std::set<std::int64_t> ocupadas;
    if (std::string(c.nombre).find("en la cola") != std::string::npos) ocupadas.insert(ids.back());
    puertas().cerrar_todas();
    for (auto f : c.abiertas) puertas().abrir(f, llaves[f]);
    if (!c.con_clave) cifrado::cifrado_de(estados).olvidar();
    const auto antes = entero("SELECT coalesce(folder_id, 0) FROM meetings WHERE id = " + std::to_string(ids[0]));
    auto r = mover(ids, c.destino, ocupadas);
    if (!c.con_clave) cifrado::cifrado_de(estados).recordar(clave);
    const std::int64_t id = ids[0];
    if (c.respuesta.front() == '{') {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(lib::a_json(r.valor().cuentas).dump(), c.respuesta);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.respuesta);
      EXPECT_EQ(entero("SELECT coalesce(folder_id, 0) FROM meetings WHERE id = " + std::to_string(id)), antes);
    }
    if (!c.sellada_con) {
      EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)), 0);
    } else if (*c.sellada_con == 0) {
      EXPECT_TRUE(abre_con(id, std::nullopt));
      EXPECT_TRUE(puertas().grabacion_abierta(id)) << "it stays readable out of its open folder";
    } else {
      EXPECT_TRUE(abre_con(id, *c.sellada_con));
      EXPECT_FALSE(abre_con(id, std::nullopt));
    }
    if (ids.size() == 2) EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(ids[1])), 0);
  }
}

}  // namespace
}  // namespace prueba

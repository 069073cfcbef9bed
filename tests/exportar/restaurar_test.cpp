// Restoring a real backup into an empty install, through the commands the
// settings and unlock pages call: a backup that cannot be a library is
// refused before anything moves, one whose library does not open with its
// key is rolled back at its first unlock (and can then be restored again),
// audio whose records do not authenticate is reported on its meetings, and
// the backup is assembled inside the data folder, never through a link left
// in the shared temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>

#include "apoyo/proceso.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/borrado.hpp"
#include "biblioteca/tomas.hpp"
#include "apoyo/biblioteca.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/restauracion.hpp"
#include "biblioteca/sentencia.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/secretos.hpp"
#include "exportar/copia.hpp"
#include "exportar/escritorio.hpp"
#include "grabacion/sesion.hpp"

namespace prueba {
namespace {

using lib::json;

constexpr const char* DANADA_AL_ABRIR =
    "La copia restaurada está dañada o incompleta y no se pudo abrir: este equipo volvió a quedar como antes de "
    "restaurarla. Vuelve a exportarla en el otro equipo y restaura la nueva.";
constexpr const char* MAS_NUEVA_AL_ABRIR =
    "La copia restaurada la hizo una versión más nueva de la app: este equipo volvió a quedar como antes de "
    "restaurarla. Actualiza la app y vuelve a restaurarla.";
constexpr const char* DANADA =
    "Esa copia está dañada o incompleta: vuelve a exportarla en el otro equipo y restaura la nueva.";
constexpr const char* MAS_NUEVA =
    "Esa copia la hizo una versión más nueva de la app: actualiza la app y vuelve a intentarlo.";

void escribir(const fs::path& p, const std::string& t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << t;
}

// A WAV-looking file of `n` bytes.
std::string wav(std::size_t n) {
  std::string s = "RIFF";
  for (std::size_t i = 4; i < n; ++i) s.push_back(static_cast<char>((i * 7) & 0xff));
  return s;
}

// One command through a dispatcher, waiting for its answer (the restore and
// unlock commands run on the asynchronous pool).
lib::Respuesta llamar(lib::Despachador& d, const std::string& cmd, json args = json::object()) {
  struct Buzon {
    std::mutex m;
    std::condition_variable cv;
    std::optional<lib::Respuesta> r;
  };
  auto b = std::make_shared<Buzon>();
  lib::Llamada l;
  l.comando = cmd;
  l.args = std::move(args);
  l.ventana = "main";
  l.responder = [b](lib::Respuesta r) {
    std::lock_guard g(b->m);
    b->r = std::move(r);
    b->cv.notify_all();
  };
  EXPECT_TRUE(d.despachar(std::move(l)));
  std::unique_lock g(b->m);
  EXPECT_TRUE(b->cv.wait_for(g, std::chrono::minutes(5), [&] { return b->r.has_value(); })) << cmd;
  return b->r.value_or(lib::Respuesta{false, nullptr, "sin respuesta"});
}

// An install of the app: its own data folder (XDG_DATA_HOME is switched to
// it around each call), its library, and the backup and encryption commands.
struct Instalacion {
  fs::path raiz, datos;
  Estados estados;
  lib::Despachador despachador{estados};
  std::vector<std::pair<std::string, std::string>> avisos;

  explicit Instalacion(const fs::path& r) : raiz(r) {
    fs::create_directories(raiz);
    entrar();
    datos = arranque::carpeta_de_datos().valor();
    fs::create_directories(datos / "notas");
    auto c = db::open_con_clave(datos, std::nullopt);
    EXPECT_TRUE(c.ok()) << c.error();
    estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
    estados.crear<Sessions>();
    estados.crear<EnProceso>();
    auto& e = cifrado::enlaces_de(estados);
    e.en_fondo = [](std::function<void()> f) { f(); };
    e.avisar = [this](const std::string& t, const std::string& c2) { avisos.emplace_back(t, c2); };
    copia::registrar_comandos_de_copia(despachador);
    cifrado::registrar_comandos_de_cifrado(despachador);
  }
  void entrar() const { ::setenv("XDG_DATA_HOME", raiz.c_str(), 1); }
  lib::Respuesta comando(const std::string& cmd, json args = json::object()) {
    entrar();
    return llamar(despachador, cmd, std::move(args));
  }
  template <class F>
  auto con_la_base(F&& f) {
    auto g = estados.obtener<db::Db>().conn();
    return f(g.get());
  }
  std::string ajuste(const std::string& k) {
    return con_la_base([&](sqlite3* c) { return db::get_setting(c, k).value_or("<nada>"); });
  }
};

// Every name in a folder, recursively (a folder ends in "/"), with each
// file's bytes: what the install holds, to compare before and after.
std::map<std::string, std::string> contenido(const fs::path& d) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(d)) {
    const std::string rel = fs::relative(e.path(), d).string();
    if (rel.rfind(db::ARCHIVO, 0) == 0) continue;  // the open database's own files
    out[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : leer(e.path());
  }
  return out;
}

// A backup changed by hand, and the sentence it must end in.
struct Variante {
  const char* que;
  std::function<void(const fs::path& copia)> cambiar;
  const char* texto;
};

class Restaurar : public ::testing::Test {
 protected:
  // One encrypted library with two meetings and their audio, backed up once
  // through `export_backup`; every case restores it or a copy changed by hand.
  static void SetUpTestSuite() {
    raiz_ = fs::path(NUVARO_TEST_TMP) / ("restaurar-" + std::to_string(::getpid()));
    fs::remove_all(raiz_);
    Instalacion origen(raiz_ / "origen");
    const fs::path notas = origen.datos / "notas";
    for (int i = 1; i <= 2; ++i) {
      const fs::path mic = notas / ("nota-" + std::to_string(i) + ".wav");
      escribir(mic, wav(i == 1 ? 2 * 1048576 + 123 : 5000));
      origen.con_la_base([&](sqlite3* c) {
        const std::string t = i == 1 ? "Plan de obra" : "Presupuesto";
        EXPECT_TRUE(db::ejecutar(c,
                                 "INSERT INTO meetings (id, title, started_at, audio_path, transcript_state) "
                                 "VALUES (?1, ?2, 0, ?3, 'lista')",
                                 std::int64_t{i}, t, mic.string())
                        .ok());
        EXPECT_TRUE(db::ejecutar(c,
                                 "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) "
                                 "VALUES (?1, 1, ?2, 3, 0, 'grabacion')",
                                 std::int64_t{i}, mic.string())
                        .ok());
        return 0;
      });
    }
    origen.entrar();
    clave_ = prueba::clave_confirmada(origen.datos);
    auto a = cifrado::activar(origen.estados, origen.datos, vault::Secreto::de_texto(clave_));
    ASSERT_TRUE(a.ok()) << a.error();
    cifrado::recordar_y_reportar(origen.estados, origen.datos, a.valor().clave);
    archivo_ = raiz_ / "buena.kqcopia";
    exportar::Escritorio e;
    e.guardar = [](const std::string&, const exportar::Filtro&) { return exportar::Eleccion(archivo_.string()); };
    exportar::instalar_escritorio(e);
    auto r = origen.comando("export_backup");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.valor["audios"], 2);
    fs::create_directories(raiz_ / "buena");
    ASSERT_TRUE(copia::desempaquetar(archivo_, raiz_ / "buena", 1ull << 32).ok());
  }
  static void TearDownTestSuite() {
    exportar::instalar_escritorio({});
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  void SetUp() override {
    static int n = 0;
    destino_ = std::make_unique<Instalacion>(raiz_ / ("destino-" + std::to_string(++n)));
    // The empty install's own settings and a loose file, to see them come back.
    destino_->con_la_base([](sqlite3* c) { return db::set_setting(c, "marca", "la de antes").ok(); });
    escribir(destino_->datos / "notas" / "suelta.wav", "suelta");
  }

  // The backup, changed by `cambiar` on an unpacked copy and packed again.
  static fs::path variante(const std::string& nombre, const std::function<void(const fs::path& copia)>& cambiar) {
    const fs::path d = raiz_ / ("v-" + nombre);
    fs::remove_all(d);
    fs::create_directories(d);
    fs::copy(raiz_ / "buena" / "copia", d / "copia", fs::copy_options::recursive);
    cambiar(d / "copia");
    const fs::path a = raiz_ / ("v-" + nombre + ".kqcopia");
    EXPECT_TRUE(copia::empaquetar(d / "copia", a).ok());
    return a;
  }

  lib::Respuesta restaurar(const fs::path& archivo) {
    exportar::Escritorio e;
    e.abrir = [archivo](const std::string&, const exportar::Filtro&) { return exportar::Eleccion(archivo.string()); };
    exportar::instalar_escritorio(e);
    return destino_->comando("restore_backup");
  }
  lib::Respuesta desbloquear(const std::string& secreto = clave_) {
    return destino_->comando("unlock_vault", {{"password", secreto}});
  }
  json estado() { return destino_->comando("encryption_status").valor; }

  // The library key of the backup, as SQLCipher's key text.
  static std::string texto_de_la_clave(const fs::path& copia) {
    auto meta = cifrado::leer_meta(copia);
    EXPECT_TRUE(meta.ok());
    auto k = cifrado::verificar_con(meta.valor(), clave_);
    EXPECT_TRUE(k.ok());
    return std::string(vault::sqlcipher_key(k.valor().bytes()).texto());
  }

  static inline fs::path raiz_, archivo_;
  static inline std::string clave_;
  std::unique_ptr<Instalacion> destino_;
};

// What cannot be a library is seen before anything moves: a vault record the
// start-up reader cannot read or that asks for costs far beyond the app's, a
// plain database (a backup is only ever made of
// an encrypted library), a version too long to read.
TEST_F(Restaurar, LoQueNoPuedeSerUnaBibliotecaNoSeInstala) {
  const Variante casos[] = {
      {"cofre cortado",
       [](const fs::path& c) {
         const std::string v = leer(c / "vault.json");
         escribir(c / "vault.json", v.substr(0, v.size() / 2));
       },
       DANADA},
      // Its own record, asking for 3 GiB and years of passes: it would take
      // that at the first unlock.
      {"cofre con costes desmedidos",
       [](const fs::path& c) {
         std::string v = leer(c / "vault.json");
         const auto m = v.find("\"m_cost\": 65536");
         ASSERT_NE(m, std::string::npos) << v;
         v.replace(m, 15, "\"m_cost\": 3145728");
         escribir(c / "vault.json", v);
       },
       DANADA},
      {"base en claro de una versión futura",
       [](const fs::path& c) {
         fs::remove(c / db::ARCHIVO);
         auto con = db::abrir_conexion((c / db::ARCHIVO).string());
         ASSERT_TRUE(con.ok());
         ASSERT_TRUE(db::ejecutar_lote(con.valor(), "CREATE TABLE meetings (id INTEGER); PRAGMA user_version = 99;").ok());
       },
       DANADA},
      {"versión que no cabe en tres números",
       [](const fs::path& c) {
         escribir(c / "copia.json", "{\"formato\":1,\"version\":\"99999999999.0.0\",\"creada\":1,\"audios\":2}");
       },
       MAS_NUEVA},
  };
  const auto antes = contenido(destino_->datos);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    auto r = restaurar(variante(caso.que, caso.cambiar));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, caso.texto);
    EXPECT_EQ(contenido(destino_->datos), antes);
    EXPECT_EQ(destino_->ajuste("marca"), "la de antes");
    EXPECT_EQ(cifrado::alcance(destino_->datos), cifrado::Alcance::ninguno);
  }
}

// A library the key does not open, one cut short, and one of a newer schema
// install (only the key can tell), and are rolled back at the first unlock
// with the key: the empty install is back as it was and answers again, and
// the good backup can then be restored and opened.
TEST_F(Restaurar, LaCopiaQueNoAbreSeDeshaceAlDesbloquearla) {
  const Variante casos[] = {
      {"base de bytes al azar",
       [](const fs::path& c) {
         std::string b = leer(c / db::ARCHIVO);
         std::mt19937 azar(7);
         for (char& ch : b) ch = static_cast<char>(azar());
         escribir(c / db::ARCHIVO, b);
       },
       DANADA_AL_ABRIR},
      {"base cortada",
       [](const fs::path& c) {
         const std::string b = leer(c / db::ARCHIVO);
         ASSERT_GE(b.size(), 8u * 4096);
         escribir(c / db::ARCHIVO, b.substr(0, (b.size() / 4096 / 2) * 4096));
       },
       DANADA_AL_ABRIR},
      {"base cifrada de una versión futura",
       [](const fs::path& c) {
         auto con = db::abrir_conexion((c / db::ARCHIVO).string());
         ASSERT_TRUE(con.ok());
         ASSERT_TRUE(db::aplicar_clave(con.valor(), texto_de_la_clave(c)).ok());
         ASSERT_TRUE(db::ejecutar_lote(con.valor(), "PRAGMA user_version = 99; PRAGMA wal_checkpoint(TRUNCATE);").ok());
       },
       MAS_NUEVA_AL_ABRIR},
  };
  const auto antes = contenido(destino_->datos);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    auto r = restaurar(variante(caso.que, caso.cambiar));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(cifrado::alcance(destino_->datos), cifrado::Alcance::biblioteca);
    EXPECT_EQ(estado()["restauradaSinAbrir"], true);
    // A wrong secret tells nothing about the copy: it stays to be opened
    // (tried once; each try costs a key derivation).
    if (&caso == &casos[0]) {
      auto mal = desbloquear("AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA");
      EXPECT_EQ(mal.error, "clave de recuperación incorrecta");
      EXPECT_EQ(estado()["restauradaSinAbrir"], true);
    }

    auto u = desbloquear();
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, caso.texto);
    EXPECT_EQ(contenido(destino_->datos), antes);
    EXPECT_EQ(cifrado::alcance(destino_->datos), cifrado::Alcance::ninguno);
    EXPECT_FALSE(cifrado::bloqueada(destino_->estados));
    EXPECT_EQ(destino_->ajuste("marca"), "la de antes");
    const json e = estado();
    EXPECT_EQ(e["activo"], false);
    EXPECT_EQ(e["restauradaSinAbrir"], false);
  }

  // The good one restores into the same install and opens.
  auto r = restaurar(archivo_);
  ASSERT_TRUE(r.ok) << r.error;
  auto u = desbloquear();
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_EQ(destino_->con_la_base([](sqlite3* c) { return db::consultar_entero(c, "SELECT count(*) FROM meetings").valor_o(-1); }), 2);
  EXPECT_TRUE(fs::exists(destino_->datos / "notas" / "suelta.wav"));
  EXPECT_EQ(estado()["restauradaSinAbrir"], false);
  EXPECT_TRUE(destino_->avisos.empty());
}

// A backup made by a development build names its version "dev": it restores
// and opens like any other, with its meetings.
TEST_F(Restaurar, LaDeUnaVersionDeDesarrolloSeRestaura) {
  auto r = restaurar(variante("de desarrollo", [](const fs::path& c) {
    std::string m = leer(c / "copia.json");
    const auto v = m.find("\"version\": \"" NUVARO_VERSION "\"");
    ASSERT_NE(v, std::string::npos) << m;
    m.replace(v, std::string("\"version\": \"" NUVARO_VERSION "\"").size(), "\"version\": \"dev\"");
    escribir(c / "copia.json", m);
  }));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["version"], "dev");
  auto u = desbloquear();
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_EQ(destino_->con_la_base([](sqlite3* c) { return db::consultar_entero(c, "SELECT count(*) FROM meetings").valor_o(-1); }), 2);
}

// A record of restored audio that does not authenticate is found once the key
// is known: its meeting carries a note saying so, the person is told which
// meeting, and the rest opens as restored.
TEST_F(Restaurar, ElAudioDanadoSeAnotaEnSuReunion) {
  auto r = restaurar(variante("audio dañado", [](const fs::path& c) {
    const fs::path a = c / "notas" / "nota-1.wav.kqv";
    std::string b = leer(a);
    b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x01);
    escribir(a, b);
  }));
  ASSERT_TRUE(r.ok) << r.error;
  auto u = desbloquear();
  ASSERT_TRUE(u.ok) << u.error;
  auto nota = [&](int id) {
    return destino_->con_la_base([&](sqlite3* c) {
      auto t = db::textos_de(db::Sentencia::preparar(c, "SELECT coalesce(capture_note, '') FROM meetings WHERE id = ?1",
                                                     std::int64_t{id}));
      return t && !t.valor().empty() ? t.valor().front() : std::string("<sin fila>");
    });
  };
  EXPECT_EQ(nota(1),
            "El audio de esta reunión llegó dañado en la copia de seguridad restaurada: puede que no se escuche entero. "
            "La transcripción está completa.");
  EXPECT_EQ(nota(2), "");
  ASSERT_EQ(destino_->avisos.size(), 1u);
  EXPECT_EQ(destino_->avisos[0].first, "Audio dañado en la copia restaurada");
  EXPECT_EQ(destino_->avisos[0].second,
            "El audio de «Plan de obra» no se pudo verificar al restaurar la copia: puede que no se escuche entero. "
            "Las transcripciones están completas.");
  // Checked once: the next unlock says nothing more.
  ASSERT_TRUE(destino_->comando("lock_vault").ok);
  ASSERT_TRUE(desbloquear().ok);
  EXPECT_EQ(destino_->avisos.size(), 1u);
}

// A restored library that never opened is never a dead end: another backup
// may be restored over it, and it can be discarded for the empty install.
TEST_F(Restaurar, LaQueNuncaAbrioSeReemplazaOSeDescarta) {
  const auto antes = contenido(destino_->datos);
  ASSERT_TRUE(restaurar(archivo_).ok);
  auto otra = restaurar(archivo_);
  ASSERT_TRUE(otra.ok) << otra.error;
  EXPECT_EQ(estado()["restauradaSinAbrir"], true);
  auto d = destino_->comando("discard_restore");
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(contenido(destino_->datos), antes);
  EXPECT_EQ(destino_->ajuste("marca"), "la de antes");
  EXPECT_EQ(estado()["activo"], false);
  EXPECT_EQ(destino_->comando("discard_restore").error, restauracion::NADA_QUE_DESCARTAR);
  // Opened once, it is the library: nothing to discard any more.
  ASSERT_TRUE(restaurar(archivo_).ok);
  ASSERT_TRUE(desbloquear().ok);
  EXPECT_EQ(destino_->comando("discard_restore").error, restauracion::NADA_QUE_DESCARTAR);
  EXPECT_FALSE(fs::exists(destino_->datos / restauracion::APARTADA));
}

// An install whose password serves only its locks, with that key in memory,
// accepts a restore; the restored library then waits locked for its own key
// (the locks' key is not its key), and discarding it brings the locks'
// password back.
TEST_F(Restaurar, ConLaClaveDeLosCandadosEnMemoriaLaCopiaQuedaBloqueada) {
  destino_->entrar();
  auto k = cifrado::crear_secreto(destino_->datos, "la de mis candados", vault::TipoSecreto::contrasena);
  ASSERT_TRUE(k.ok()) << k.error();
  cifrado::cifrado_de(destino_->estados).recordar(k.valor());
  ASSERT_TRUE(restaurar(archivo_).ok);
  EXPECT_TRUE(cifrado::bloqueada(destino_->estados));
  EXPECT_EQ(estado()["desbloqueado"], false);
  ASSERT_TRUE(destino_->comando("discard_restore").ok);
  EXPECT_EQ(cifrado::alcance(destino_->datos), cifrado::Alcance::candados);
  EXPECT_TRUE(cifrado::verificar_contrasena(destino_->datos, "la de mis candados").ok());
  ASSERT_TRUE(restaurar(archivo_).ok);
  ASSERT_TRUE(desbloquear().ok);
  EXPECT_EQ(estado()["desbloqueado"], true);
}

// What a restore or an export was doing when the app ended: the unpacking and
// assembling folders go at the next start, an installation cut in the middle
// is undone, and a finished one that never opened stays for its unlock.
TEST_F(Restaurar, AlArrancarSeAsientaLoQueQuedoAMedias) {
  const fs::path& datos = destino_->datos;
  const auto antes = contenido(datos);
  // As a restore does, the library closes before its files move.
  auto& handle = destino_->estados.obtener<db::Db>();
  handle.reemplazar(std::move(db::vacia_en_memoria().valor()));
  const std::string base = leer(datos / db::ARCHIVO);
  // Cut after the empty install went aside and the database came in.
  ASSERT_TRUE(restauracion::apartar(datos, {"nota-1.wav.kqv", "suelta.wav"}).ok());
  fs::copy_file(raiz_ / "buena" / "copia" / db::ARCHIVO, datos / db::ARCHIVO);
  escribir(datos / "notas" / "nota-1.wav.kqv", "a medias");
  escribir(datos / restauracion::RESTAURANDO / "copia" / "vault.json", "{}");
  escribir(datos / "exportando-Ab12Cd" / "copia" / db::ARCHIVO, "x");
  EXPECT_EQ(restauracion::estado(datos), restauracion::Estado::a_medias);
  EXPECT_EQ(restauracion::al_arrancar(datos),
            (std::vector<std::string>{"[copia] se retiró una restauración que quedó a medias",
                                      "[copia] se retiró una copia que quedó a medias al exportarla",
                                      "[copia] una restauración quedó a medias: el equipo volvió a como estaba "
                                      "antes de ella"}));
  EXPECT_EQ(contenido(datos), antes);
  EXPECT_EQ(leer(datos / db::ARCHIVO), base);
  handle.reemplazar(std::move(db::open_con_clave(datos, std::nullopt).valor()));
  EXPECT_EQ(destino_->ajuste("marca"), "la de antes");

  ASSERT_TRUE(restaurar(archivo_).ok);
  const auto restaurada = contenido(datos);
  EXPECT_TRUE(restauracion::al_arrancar(datos).empty());
  EXPECT_EQ(contenido(datos), restaurada);
  EXPECT_EQ(restauracion::estado(datos), restauracion::Estado::sin_abrir);
  ASSERT_TRUE(desbloquear().ok);
}

// The backup is assembled inside the data folder: a link planted in the shared
// temporary folder under every name the old scheme could pick (process id and
// second) is never written through.
TEST(Copia, SeArmaDentroDeLaCarpetaDeDatos) {
  Carpeta c;
  const fs::path& raiz = c.ruta();
  const fs::path tmp = raiz / "tmp-compartido";
  const fs::path blanco = raiz / "blanco";
  fs::create_directories(tmp);
  fs::create_directories(blanco);
  const std::int64_t ahora = static_cast<std::int64_t>(::time(nullptr));
  for (std::int64_t t = ahora - 5; t <= ahora + 120; ++t)
    fs::create_directory_symlink(blanco, tmp / ("kqcopia-" + std::to_string(::getpid()) + "-" + std::to_string(t)));
  const char* antes = std::getenv("TMPDIR");
  const std::string antes_tmp = antes ? antes : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);

  Instalacion otra(raiz / "otra-origen");
  otra.entrar();
  auto a = cifrado::activar(otra.estados, otra.datos, vault::Secreto::de_texto(prueba::clave_confirmada(otra.datos)));
  ASSERT_TRUE(a.ok()) << a.error();
  cifrado::recordar_y_reportar(otra.estados, otra.datos, a.valor().clave);
  const fs::path salida = raiz / "otra.kqcopia";
  exportar::Escritorio e;
  e.guardar = [&](const std::string&, const exportar::Filtro&) { return exportar::Eleccion(salida.string()); };
  exportar::instalar_escritorio(e);
  auto r = otra.comando("export_backup");
  exportar::instalar_escritorio({});
  if (antes)
    ::setenv("TMPDIR", antes_tmp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(fs::is_empty(blanco));
  auto lista = ejecutar({"unzip", "-Z1", salida.string()});
  EXPECT_EQ(lista.texto, "copia/\ncopia/copia.json\ncopia/mirtavolens.db\ncopia/notas/\ncopia/vault.json\n");
  // Nothing of the assembly stays in the data folder either.
  for (const auto& x : fs::directory_iterator(otra.datos))
    EXPECT_NE(x.path().filename().string().rfind("exportando-", 0), 0u) << x.path();
}

// A meeting whose deletion has begun (and was cut short: its row and its
// audio still there) is not in a backup: neither its rows, nor its words in
// the search index, nor its audio; the other meeting is.
TEST(Copia, NoLlevaLaReunionQueSeEstaBorrando) {
  Carpeta c;
  Instalacion inst(c.ruta() / "borrando");
  for (int i = 1; i <= 2; ++i) {
    const fs::path mic = inst.datos / "notas" / ("nota-" + std::to_string(i) + ".wav");
    escribir(mic, wav(5000));
    inst.con_la_base([&](sqlite3* g) {
      EXPECT_TRUE(db::ejecutar(g, "INSERT INTO meetings (id, title, started_at, transcript_state) VALUES (?1, ?2, 0, 'lista')",
                               std::int64_t{i}, i == 1 ? "Zorzal" : "Mirlo")
                      .ok());
      EXPECT_TRUE(db::add_take(g, i, {mic, std::nullopt, 3, 0, db::Origen::grabacion, {}}).ok());
      EXPECT_TRUE(db::ejecutar(g, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (?1, 0, 0, 1, ?2)",
                               std::int64_t{i}, i == 1 ? "el zorzal canta" : "el mirlo canta")
                      .ok());
      return 0;
    });
  }
  inst.entrar();
  const std::string clave = prueba::clave_confirmada(inst.datos);
  auto a = cifrado::activar(inst.estados, inst.datos, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(a.ok()) << a.error();
  cifrado::recordar_y_reportar(inst.estados, inst.datos, a.valor().clave);
  // The deletion of the first one, cut before its audio went.
  auto durante = inst.estados.crear<db::DuranteElBorrado>();
  durante->tras_un_paso = [](std::int64_t) { throw std::runtime_error("corte"); };
  EXPECT_THROW((void)db::borrar_reunion(inst.estados, 1), std::runtime_error);
  durante->tras_un_paso = nullptr;
  ASSERT_TRUE(fs::exists(inst.datos / "notas" / "nota-1.wav.kqv"));

  const fs::path salida = c.ruta() / "borrando.kqcopia";
  exportar::Escritorio e;
  e.guardar = [&](const std::string&, const exportar::Filtro&) { return exportar::Eleccion(salida.string()); };
  exportar::instalar_escritorio(e);
  auto r = inst.comando("export_backup");
  exportar::instalar_escritorio({});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["audios"], 1);
  const fs::path d = c.ruta() / "desempaquetada";
  fs::create_directories(d);
  ASSERT_TRUE(copia::desempaquetar(salida, d, 1ull << 32).ok());
  std::vector<std::string> audios;
  for (const auto& x : fs::directory_iterator(d / "copia" / "notas")) audios.push_back(x.path().filename().string());
  EXPECT_EQ(audios, std::vector<std::string>{"nota-2.wav.kqv"});
  auto meta = cifrado::leer_meta(d / "copia");
  ASSERT_TRUE(meta.ok());
  auto k = cifrado::verificar_con(meta.valor(), clave);
  ASSERT_TRUE(k.ok());
  auto copia = db::abrir_conexion((d / "copia" / db::ARCHIVO).string());
  ASSERT_TRUE(copia.ok());
  ASSERT_TRUE(db::aplicar_clave(copia.valor(), vault::sqlcipher_key(k.valor().bytes()).texto()).ok());
  EXPECT_EQ(db::textos_de(db::Sentencia::preparar(copia.valor(), "SELECT title FROM meetings")).valor_o({}),
            std::vector<std::string>{"Mirlo"});
  EXPECT_EQ(entero(copia.valor(), "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'zorzal'"), 0);
  EXPECT_EQ(entero(copia.valor(), "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'mirlo'"), 1);
  EXPECT_EQ(entero(copia.valor(), "SELECT count(*) FROM borrados_en_curso"), 0);
}

}  // namespace
}  // namespace prueba

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "apoyo/biblioteca.hpp"
#include "apoyo/claves.hpp"
#include "audio/audio.hpp"
#include "base/datos.hpp"
#include "base/estado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/esquema.hpp"
#include "biblioteca/recifrado.hpp"
#include "biblioteca/reindexado.hpp"
#include "biblioteca/sentencia.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/secretos.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTurno = "la frase secreta del presupuesto trimestral";

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void escribir(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

// A WAV-looking file of `n` bytes: "RIFF" and then a byte pattern.
std::string wav(std::size_t n) {
  std::string s = "RIFF";
  for (std::size_t i = 4; i < n; ++i) s.push_back(static_cast<char>((i * 7) & 0xff));
  return s;
}

// A data folder of its own with a plain library: one meeting, one turn with
// known text, one take with two tracks of a few records each.
class BibliotecaCifrada : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = fs::temp_directory_path() / ("nuvaro-cifrada-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz_);
    fs::create_directories(raiz_);
    setenv("XDG_DATA_HOME", raiz_.c_str(), 1);
    datos_ = arranque::carpeta_de_datos().valor();
    fs::create_directories(datos_ / "notas");
    auto c = db::open_con_clave(datos_, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error();
    mic_ = datos_ / "notas" / "nota-1.wav";
    sys_ = datos_ / "notas" / "nota-1-sistema.wav";
    escribir(mic_, wav(2 * 1048576 + 123));
    escribir(sys_, wav(5000));
    ASSERT_TRUE(db::ejecutar(c.valor(), "INSERT INTO meetings (id, title, started_at, audio_path) VALUES (1, 'Plan', 0, ?1)",
                             mic_.string()).ok());
    ASSERT_TRUE(db::ejecutar(c.valor(), "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (1, 0, 0, 1, ?1)",
                             kTurno).ok());
    ASSERT_TRUE(db::ejecutar(c.valor(),
                             "INSERT INTO takes (meeting_id, ord, mic_path, sys_path, seconds, started_at, source) "
                             "VALUES (1, 1, ?1, ?2, 3, 0, 'grabacion')",
                             mic_.string(), sys_.string()).ok());
    estados_.registrar(std::make_shared<db::Db>(std::move(c.valor())));
    auto& e = cifrado::enlaces_de(estados_);
    e.en_fondo = [](std::function<void()> f) { f(); };
    e.reanudar_cola = [this](Estados&) { ++reanudada_; };
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  std::int64_t contar(const char* sql) {
    auto g = estados_.obtener<db::Db>().conn();
    auto n = db::consultar_entero(g, sql);
    return n ? n.valor() : -1;
  }
  std::vector<fs::path> empiezan_por_riff() {
    std::vector<fs::path> out;
    for (auto& f : fs::directory_iterator(datos_ / "notas"))
      if (leer(f.path()).rfind("RIFF", 0) == 0) out.push_back(f.path());
    return out;
  }

  fs::path raiz_, datos_, mic_, sys_;
  Estados estados_;
  int reanudada_ = 0;
};

TEST_F(BibliotecaCifrada, EncenderBloquearAbrirYApagarConservaTodo) {
  const std::string mic = leer(mic_), sys = leer(sys_);

  const std::string clave = prueba::clave_confirmada(datos_);
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.valor().migracion.reuniones, 1);
  EXPECT_EQ(a.valor().migracion.archivos, 2u);
  EXPECT_EQ(a.valor().migracion.bytes, mic.size() + sys.size());
  cifrado::recordar_y_reportar(estados_, datos_, a.valor().clave);

  // Nothing readable is left on disk.
  EXPECT_EQ(leer(datos_ / db::ARCHIVO).find(kTurno), std::string::npos);
  EXPECT_TRUE(empiezan_por_riff().empty());
  EXPECT_FALSE(fs::exists(mic_));
  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::biblioteca);
  auto de_vuelta = cifrado::leer_audio(cifrado::cifrado_de(estados_), cifrado::ruta_cifrada_de(mic_));
  ASSERT_TRUE(de_vuelta.ok()) << de_vuelta.error();
  EXPECT_EQ(std::string(de_vuelta.valor().begin(), de_vuelta.valor().end()), mic);
  EXPECT_EQ(contar("SELECT count(*) FROM takes WHERE mic_path LIKE '%.kqv' AND sys_path LIKE '%.kqv'"), 1);
  EXPECT_EQ(contar("SELECT count(*) FROM meetings WHERE audio_path LIKE '%.kqv'"), 1);

  // Locked: the placeholder answers, encrypted audio is refused.
  auto l = cifrado::lock_vault(estados_);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_TRUE(cifrado::bloqueada(estados_));
  EXPECT_EQ(contar("SELECT count(*) FROM meetings"), 0);
  auto cerrada = cifrado::leer_audio(cifrado::cifrado_de(estados_), cifrado::ruta_cifrada_de(mic_));
  ASSERT_FALSE(cerrada.ok());
  EXPECT_EQ(cerrada.error(), "la app está bloqueada");
  auto rango = cifrado::leer_rango_de_audio(cifrado::cifrado_de(estados_), cifrado::ruta_cifrada_de(mic_), 0, 10);
  EXPECT_FALSE(rango.ok());

  // A wrong key is refused; the recovery key as typed in lower case opens it.
  EXPECT_EQ(cifrado::verificar_contrasena(datos_, "no-es-la-clave").error(), "clave de recuperación incorrecta");
  std::string tecleada;
  for (char ch : clave) tecleada += ch == '-' ? ' ' : static_cast<char>(std::tolower(ch));
  auto k = cifrado::verificar_contrasena(datos_, tecleada);
  ASSERT_TRUE(k.ok()) << k.error();
  auto e = cifrado::tras_desbloquear(estados_, k.valor());
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE(e.valor().desbloqueado);
  EXPECT_FALSE(cifrado::bloqueada(estados_));
  EXPECT_EQ(reanudada_, 1);
  EXPECT_EQ(contar("SELECT count(*) FROM turns"), 1);

  // Off: plain again, byte for byte, and no vault left.
  auto d = cifrado::desactivar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d.valor().archivos, 2u);
  EXPECT_EQ(d.valor().reuniones, 1);
  EXPECT_EQ(leer(mic_), mic);
  EXPECT_EQ(leer(sys_), sys);
  EXPECT_FALSE(fs::exists(cifrado::ruta_cifrada_de(mic_)));
  EXPECT_NE(leer(datos_ / db::ARCHIVO).find(kTurno), std::string::npos);
  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::ninguno);
  EXPECT_EQ(contar("SELECT count(*) FROM takes WHERE mic_path NOT LIKE '%.kqv' AND sys_path NOT LIKE '%.kqv'"), 1);
}

// Encryption turned on during the one-time rebuild of the search indexes (a
// library of an earlier build): the rebuild goes on in the encrypted file
// from where it was, and says it is done once the index there is the new one.
TEST_F(BibliotecaCifrada, CifrarMientrasSeRehaceElIndiceLoDejaRehecho) {
  constexpr int kTurnos = 3000;
  {
    auto g = estados_.obtener<db::Db>().conn();
    ASSERT_TRUE(db::ejecutar_lote(g, "INSERT INTO turns_fts(turns_fts, rank) VALUES ('secure-delete', 0);"
                                     " INSERT INTO meetings_fts(meetings_fts, rank) VALUES ('secure-delete', 0)")
                    .ok());
    auto r = db::en_transaccion(g.get(), [&]() -> Hecho {
      for (int i = 1; i <= kTurnos; ++i)
        if (auto h = db::ejecutar(g, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (1, ?1, 0, 1, ?2)",
                                  i, "cosecha número " + std::to_string(i));
            !h)
          return h;
      return hecho();
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  db::OpcionesDelIndice op;
  op.por_paso = 1000;
  op.pausa = std::chrono::milliseconds(300);
  auto rehecho = std::async(std::launch::async, [&] { return db::rehacer_indices(estados_, op); });
  // The first step is in the file: the new index holds its first turns.
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (contar("SELECT count(*) FROM sqlite_master WHERE name = 'turns_fts_progreso'") != 1 &&
         std::chrono::steady_clock::now() < hasta)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(db::estado_del_indice(), db::EstadoDelIndice::preparando);

  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(prueba::clave_confirmada(datos_)));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_EQ(rehecho.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(rehecho.get(), db::EstadoDelIndice::al_dia);
  EXPECT_EQ(db::estado_del_indice(), db::EstadoDelIndice::al_dia);
  auto g = estados_.obtener<db::Db>().conn();
  ASSERT_EQ(db::esta_cifrada(datos_ / db::ARCHIVO), db::EstadoArchivo::cifrada);
  auto falta = db::indices_por_rehacer(g);
  ASSERT_TRUE(falta.ok()) << falta.error();
  EXPECT_FALSE(falta.valor()) << "the index in the encrypted file is still the old one";
  for (const char* indice : {"turns_fts", "meetings_fts"})
    EXPECT_EQ(db::consultar_entero(g, std::string("SELECT v FROM ") + indice + "_config WHERE k = 'secure-delete'").valor_o(0), 1)
        << indice;
  EXPECT_FALSE(db::existe_tabla(g, "turns_fts_nuevo"));
  EXPECT_EQ(db::consultar_entero(g, "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'cosecha'").valor_o(-1), kTurnos);
}

TEST_F(BibliotecaCifrada, ElSecretoEquivocadoNoCambiaNada) {
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(prueba::clave_confirmada(datos_)));
  ASSERT_TRUE(a.ok()) << a.error();
  cifrado::recordar_y_reportar(estados_, datos_, a.valor().clave);
  auto d = cifrado::desactivar(estados_, datos_, vault::Secreto::de_texto("0000-0000-0000-0000-0000-0000-0000"));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "clave de recuperación incorrecta");
  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::biblioteca);
  EXPECT_TRUE(empiezan_por_riff().empty());
  // A second activation is refused.
  auto otra = cifrado::activar(estados_, datos_, vault::Secreto::de_texto("x"));
  ASSERT_FALSE(otra.ok());
  EXPECT_EQ(otra.error(), "el cifrado ya está activado");
}

TEST_F(BibliotecaCifrada, UnaContrasenaDeCandadosCifraLaBiblioteca) {
  auto k = cifrado::crear_secreto(datos_, "mi contraseña larga", vault::TipoSecreto::contrasena);
  ASSERT_TRUE(k.ok()) << k.error();
  auto sin = cifrado::activar(estados_, datos_, std::nullopt);
  ASSERT_FALSE(sin.ok());
  EXPECT_EQ(sin.error(), "Escribe tu contraseña para cifrar la biblioteca");
  auto mala = cifrado::activar(estados_, datos_, vault::Secreto::de_texto("otra"));
  ASSERT_FALSE(mala.ok());
  EXPECT_EQ(mala.error(), "contraseña incorrecta");
  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::candados);
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto("mi contraseña larga"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::biblioteca);
  auto e = cifrado::estado(cifrado::cifrado_de(estados_), datos_, {}, {});
  EXPECT_EQ(e.secreto, "contrasena");
}

TEST_F(BibliotecaCifrada, LoQueDejaUnaConversionCortadaSeRetira) {
  // A conversion stopped after the encrypted copy was in use but before the
  // plain file went: the plain twin and a temporary file remain.
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(prueba::clave_confirmada(datos_)));
  ASSERT_TRUE(a.ok()) << a.error();
  escribir(mic_, wav(100));
  fs::path tmp = cifrado::ruta_cifrada_de(sys_);
  tmp += ".tmp";
  escribir(tmp, "medio");
  auto g = estados_.obtener<db::Db>().conn();
  EXPECT_EQ(cifrado::retirar_sobrantes(g), 2u);
  EXPECT_FALSE(fs::exists(mic_));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(fs::exists(cifrado::ruta_cifrada_de(mic_)));
}

TEST_F(BibliotecaCifrada, LasPistasQueQuedaronEnClaroSeCifranAlAbrir) {
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(prueba::clave_confirmada(datos_)));
  ASSERT_TRUE(a.ok()) << a.error();
  const vault::Secreto clave = a.valor().clave;
  // A track left plain (an interrupted run): referenced plain, file present.
  {
    auto g = estados_.obtener<db::Db>().conn();
    auto d = cifrado::descifrar_el_audio(g, clave.bytes());
    ASSERT_TRUE(d.ok()) << d.error();
  }
  EXPECT_FALSE(empiezan_por_riff().empty());
  // The files in use are asked for while nobody holds the library: a
  // recording holds its session and then the library, so asking with the
  // library held could leave both waiting for each other.
  int con_la_biblioteca_tomada = 0;
  cifrado::enlaces_de(estados_).rutas_en_vuelo = [&](Estados& s) {
    auto libre = std::async(std::launch::async, [&s] { return s.obtener<db::Db>().intentar().has_value(); });
    if (!libre.get()) ++con_la_biblioteca_tomada;
    return std::set<std::string>{};
  };
  ASSERT_TRUE(cifrado::lock_vault(estados_).ok());
  auto e = cifrado::tras_desbloquear(estados_, clave);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE(empiezan_por_riff().empty());
  EXPECT_EQ(reanudada_, 1);
  EXPECT_EQ(con_la_biblioteca_tomada, 0);
}

// "vault.json" removed while the encrypted library is open: the library is
// still encrypted (its database file is), new audio is written encrypted,
// it can still be locked, the status says the record is missing, and no new
// secret may replace it under another key.
TEST_F(BibliotecaCifrada, SinVaultLaBibliotecaSigueCifrada) {
  const std::string clave = prueba::clave_confirmada(datos_);
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(a.ok()) << a.error();
  cifrado::recordar_y_reportar(estados_, datos_, a.valor().clave);
  const fs::path vault = datos_ / cifrado::kArchivoVault, aparte = raiz_ / "vault.aparte";
  fs::rename(vault, aparte);

  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::biblioteca);
  const auto e = cifrado::estado(cifrado::cifrado_de(estados_), datos_, {}, {});
  EXPECT_TRUE(e.activo);
  EXPECT_FALSE(e.contrasena);
  EXPECT_EQ(e.alcance, "biblioteca");
  EXPECT_TRUE(e.desbloqueado);
  EXPECT_FALSE(cifrado::bloqueada(estados_));

  // A recording saved now goes to disk encrypted.
  const fs::path nueva = datos_ / "notas" / "nota-2.wav";
  escribir(nueva, wav(3000));
  {
    auto g = estados_.obtener<db::Db>().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meetings (id, title, started_at) VALUES (2, 'Otra', 0)").ok());
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) "
                             "VALUES (2, 1, ?1, 1, 0, 'grabacion')",
                             nueva.string()).ok());
  }
  auto p = cifrado::proteger_la_grabacion(estados_.obtener<db::Db>(), datos_, cifrado::cifrado_de(estados_), 2);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(fs::exists(nueva));
  EXPECT_TRUE(fs::exists(cifrado::ruta_cifrada_de(nueva)));
  EXPECT_TRUE(empiezan_por_riff().empty());

  for (auto tipo : {vault::TipoSecreto::clave, vault::TipoSecreto::contrasena}) {
    auto otro = cifrado::crear_secreto(datos_, "una contraseña nueva", tipo);
    ASSERT_FALSE(otro.ok());
    EXPECT_EQ(otro.error(), cifrado::kFaltaElVault);
  }
  EXPECT_FALSE(fs::exists(vault));

  auto l = cifrado::lock_vault(estados_);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_TRUE(cifrado::bloqueada(estados_));
  EXPECT_EQ(contar("SELECT count(*) FROM meetings"), 0);

  // The record back in place opens it again, with everything there.
  fs::rename(aparte, vault);
  auto k = cifrado::verificar_contrasena(datos_, clave);
  ASSERT_TRUE(k.ok()) << k.error();
  ASSERT_TRUE(cifrado::tras_desbloquear(estados_, k.valor()).ok());
  EXPECT_EQ(contar("SELECT count(*) FROM takes WHERE mic_path LIKE '%.kqv'"), 2);
}

// A stand-in keyring tool that notes each command word it is run with and
// answers every one as done.
fs::path llavero_que_anota(const fs::path& carpeta, const fs::path& anotadas) {
  const fs::path p = carpeta / "kqvault";
  escribir(p, "#!/bin/sh\necho \"$1\" >> '" + anotadas.string() +
                  "'\ncat > /dev/null\necho '{\"ok\":true}'\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Turning encryption off keeps "vault.json" while anything still needs the
// secret (a locked folder counts even with no locked meeting in it: its key
// is wrapped under that secret), and only when the record goes does the
// keyring forget the data key and the secret.
TEST_F(BibliotecaCifrada, ApagarConservaElSecretoMientrasHayaCandadosYSinoVaciaElLlavero) {
  const fs::path anotadas = raiz_ / "llavero.txt";
  setenv("NUVARO_PRUEBA_KQVAULT", llavero_que_anota(raiz_, anotadas).c_str(), 1);
  const std::string clave = prueba::clave_confirmada(datos_);
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(a.ok()) << a.error();
  cifrado::recordar_y_reportar(estados_, datos_, a.valor().clave);
  {
    auto g = estados_.obtener<db::Db>().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Contratos', 0, 1)").ok());
  }

  auto d = cifrado::desactivar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d.valor().candados, 0);
  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::candados) << "the locked folder still needs its secret";
  EXPECT_TRUE(cifrado::verificar_contrasena(datos_, clave).ok());
  EXPECT_EQ(leer(anotadas).find("borrar"), std::string::npos) << "the keyring keeps what the secret still opens";

  // On again with the same secret, the folder's lock gone, off again: the
  // record goes and the keyring is emptied with it.
  auto otra = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(otra.ok()) << otra.error();
  cifrado::recordar_y_reportar(estados_, datos_, otra.valor().clave);
  {
    auto g = estados_.obtener<db::Db>().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE folders SET locked = 0 WHERE id = 7").ok());
  }
  d = cifrado::desactivar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::ninguno);
  EXPECT_NE(leer(anotadas).find("borrar"), std::string::npos) << "the keyring still holds the key and the secret";
  unsetenv("NUVARO_PRUEBA_KQVAULT");
}

// The library file was replaced by its converted copy and then does not
// open: the app must not go on writing into the replaced file (those writes
// would vanish). It reads as locked, on the empty placeholder, until the
// library is opened again.
TEST_F(BibliotecaCifrada, SiLaBaseConvertidaNoAbreNadieEscribeEnLaReemplazada) {
  const std::string contrasena = "mi contraseña larga";
  ASSERT_TRUE(cifrado::crear_secreto(datos_, contrasena, vault::TipoSecreto::contrasena).ok());
  auto& enlaces = cifrado::enlaces_de(estados_);
  const auto abrir = enlaces.abrir_la_base;
  enlaces.abrir_la_base = [](const fs::path&, std::optional<std::string_view>) -> Resultado<db::Conexion> {
    return error("no se pudo abrir la base: disk I/O error");
  };
  // Where the handle's connection writes: "" for the placeholder in memory.
  auto archivo_en_uso = [&] {
    auto g = estados_.obtener<db::Db>().conn();
    const char* f = sqlite3_db_filename(g, "main");
    return std::string(f ? f : "");
  };

  // On: the file is encrypted, the reopen fails.
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(contrasena));
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "no se pudo abrir la base: disk I/O error");
  EXPECT_TRUE(cifrado::bloqueada(estados_));
  EXPECT_EQ(archivo_en_uso(), "");
  EXPECT_EQ(contar("SELECT count(*) FROM meetings"), 0);
  // Opened again with the password, nothing is missing.
  enlaces.abrir_la_base = abrir;
  auto k = cifrado::verificar_contrasena(datos_, contrasena);
  ASSERT_TRUE(k.ok()) << k.error();
  ASSERT_TRUE(cifrado::tras_desbloquear(estados_, k.valor()).ok());
  EXPECT_EQ(contar("SELECT count(*) FROM turns"), 1);
  EXPECT_EQ(leer(datos_ / db::ARCHIVO).find(kTurno), std::string::npos);

  // Off: the file is plain again, the reopen fails.
  enlaces.abrir_la_base = [](const fs::path&, std::optional<std::string_view>) -> Resultado<db::Conexion> {
    return error("no se pudo abrir la base: disk I/O error");
  };
  auto d = cifrado::desactivar(estados_, datos_, vault::Secreto::de_texto(contrasena));
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().find("no se pudo abrir la base: disk I/O error"), std::string::npos) << d.error();
  // What to do comes last, after the cause.
  EXPECT_TRUE(d.error().ends_with(". Cierra Nuvaro y vuelve a abrirlo: tus reuniones ya quedaron en claro")) << d.error();
  EXPECT_TRUE(cifrado::bloqueada(estados_));
  EXPECT_EQ(archivo_en_uso(), "");
  EXPECT_FALSE(cifrado::cifrado_de(estados_).tiene_clave());
  auto llana = db::open_con_clave(datos_, std::nullopt);
  ASSERT_TRUE(llana.ok()) << llana.error();
  EXPECT_EQ(db::consultar_entero(llana.valor(), "SELECT count(*) FROM turns").valor(), 1);
}

// Without any secret yet, turning encryption on is refused before anything
// changes, with or without a password: a key made by the call would be known
// only to its answer, and the library would end under it. The same once
// turning encryption off has removed the secret.
TEST_F(BibliotecaCifrada, SinSecretoNoSeCifraNada) {
  ASSERT_EQ(leer(datos_ / db::ARCHIVO).rfind("SQLite format 3", 0), 0u);
  auto intentar = [&](const char* cuando) {
    SCOPED_TRACE(cuando);
    for (const auto& contrasena : {std::optional<vault::Secreto>(), std::optional(vault::Secreto::de_texto("mi contraseña larga"))}) {
      auto a = cifrado::activar(estados_, datos_, contrasena);
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error(), "Haz primero tu clave de recuperación: la biblioteca se cifra con ella");
      EXPECT_FALSE(cifrado::hay_contrasena(datos_));
      EXPECT_EQ(cifrado::alcance(datos_), cifrado::Alcance::ninguno);
      EXPECT_EQ(leer(datos_ / db::ARCHIVO).rfind("SQLite format 3", 0), 0u) << "the library file stays plain";
      auto llana = db::open_con_clave(datos_, std::nullopt);
      ASSERT_TRUE(llana.ok()) << llana.error();
      EXPECT_EQ(db::consultar_entero(llana.valor(), "SELECT count(*) FROM turns").valor(), 1);
      EXPECT_EQ(empiezan_por_riff().size(), 2u);
      EXPECT_FALSE(cifrado::cifrado_de(estados_).tiene_clave());
    }
  };
  intentar("sin secreto");

  const std::string clave = prueba::clave_confirmada(datos_);
  auto a = cifrado::activar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(a.ok()) << a.error();
  cifrado::recordar_y_reportar(estados_, datos_, a.valor().clave);
  auto d = cifrado::desactivar(estados_, datos_, vault::Secreto::de_texto(clave));
  ASSERT_TRUE(d.ok()) << d.error();
  cifrado::cifrado_de(estados_).olvidar();
  intentar("con el secreto retirado al apagar");
}

TEST(EstadoDeCifrado, ClavesEnOrdenYSinBoveda) {
  Estados estados;
  cifrado::Estado e = cifrado::estado(cifrado::cifrado_de(estados), fs::temp_directory_path() / "no-existe-nuvaro", {3, 1}, {});
  auto j = cifrado::a_json(e);
  EXPECT_EQ(prueba::claves(j), (std::vector<std::string>{"activo", "contrasena", "secreto", "alcance", "desbloqueado",
                                                           "claveSinConfirmar", "candados", "carpetasConCandado",
                                                           "touchId", "restauradaSinAbrir"}));
  EXPECT_EQ(prueba::claves(j["touchId"]),
            (std::vector<std::string>{"biometria", "llavero", "guardada", "secreto", "motivo"}));
  EXPECT_EQ(j["secreto"], "ninguno");
  EXPECT_EQ(j["alcance"], "ninguno");
  EXPECT_EQ(j["candados"], 3);
  EXPECT_EQ(j["carpetasConCandado"], 1);
  EXPECT_EQ(j["restauradaSinAbrir"], false);
}

TEST(EstadoDeCifrado, OlvidarDejaLaClavePendienteYLaClaveSeBorra) {
  cifrado::Cifrado c;
  EXPECT_FALSE(c.clave().has_value());
  c.recordar(vault::Secreto::de_texto("0123456789abcdef0123456789abcdef"));
  c.fijar_pendiente(vault::Secreto::de_texto("AAAA-BBBB"));
  EXPECT_EQ(c.exigir_clave_confirmada().error(), "Marca «Ya la guardé» antes de poner el candado");
  c.olvidar();
  EXPECT_FALSE(c.tiene_clave());
  EXPECT_FALSE(c.exigir_clave_confirmada().ok());
}

TEST(AudioCifrado, NombresYExtensiones) {
  struct Caso {
    const char* ruta;
    bool cifrada;
    std::optional<std::string> extension;
  };
  for (const Caso& c : std::vector<Caso>{{"/n/nota-1.wav", false, "wav"},
                                         {"/n/nota-1.wav.kqv", true, "wav"},
                                         {"/n/nota.kqv", true, std::nullopt},
                                         {"/n/nota-1.wav.KQV", false, "KQV"},
                                         {"/n/.kqv", false, std::nullopt}}) {
    EXPECT_EQ(cifrado::es_audio_cifrado(c.ruta), c.cifrada) << c.ruta;
    EXPECT_EQ(cifrado::extension_de_audio(c.ruta), c.extension) << c.ruta;
  }
  EXPECT_EQ(cifrado::ruta_cifrada_de("/n/nota-1.wav").string(), "/n/nota-1.wav.kqv");
}

TEST(AudioCifrado, PrepararLeePorElLectorLasPistasCifradas) {
  Estados estados;
  auto sin = audio::AudioALeer::preparar(estados, "/n/nota.wav.kqv");
  ASSERT_FALSE(sin.ok());
  EXPECT_EQ(sin.error(), "la app está bloqueada");
  auto l = estados.crear<audio::LectorCifrado>();
  fs::path leida;
  l->leer = [&](const fs::path& p) -> Resultado<std::vector<std::uint8_t>> {
    leida = p;
    return std::vector<std::uint8_t>{1, 2, 3};
  };
  auto con = audio::AudioALeer::preparar(estados, "/n/nota.wav.kqv");
  ASSERT_TRUE(con.ok());
  EXPECT_EQ(leida, fs::path("/n/nota.wav.kqv"));
  auto llano = audio::AudioALeer::preparar(estados, "/n/nota.wav");
  ASSERT_TRUE(llano.ok());
  EXPECT_EQ(llano.valor().ruta(), fs::path("/n/nota.wav"));
}

}  // namespace

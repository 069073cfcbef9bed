// Creating and changing the secret through the commands: a new key is in
// force only once it is confirmed, and then the old password or key opens
// nothing and the new key opens the same data key; a change killed at any
// moment leaves a record that the old secret or the key already shown opens.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/archivos.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <thread>

#include "apoyo/biblioteca.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/eventos.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
#include "biblioteca/db.hpp"
#include "cifrado/claves.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/llavero.hpp"
#include "cifrado/recuperacion.hpp"
#include "cifrado/secretos.hpp"

namespace fs = std::filesystem;
using lib::json;

namespace {

constexpr const char* kContrasena = "contraseña de ocho";

class Claves : public ::testing::Test {
 protected:
  fs::path raiz, datos;
  Estados estados;
  lib::Despachador d{estados};

  void SetUp() override {
    static std::atomic<int> n{0};
    raiz = fs::path(NUVARO_TEST_TMP) / ("claves-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(raiz);
    ::setenv("XDG_DATA_HOME", (raiz / "datos").c_str(), 1);
    // No keyring tool here: every command must still work without it.
    ::setenv("NUVARO_PRUEBA_KQVAULT", (raiz / "no-esta" / "kqvault").c_str(), 1);
    datos = arranque::carpeta_de_datos().valor();
    fs::create_directories(datos);
    ASSERT_NO_FATAL_FAILURE(prueba::abrir_biblioteca(estados, datos, std::nullopt));
    auto& e = cifrado::enlaces_de(estados);
    e.en_fondo = [](std::function<void()> f) { f(); };
    e.touch_id = [] { return llavero::estado(); };
    cifrado::registrar_comandos_de_cifrado(d);
    cifrado::registrar_comandos_de_claves(d);
  }
  void TearDown() override {
    ::unsetenv("NUVARO_PRUEBA_KQVAULT");
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }

  lib::Respuesta llamar(const std::string& cmd, json args = json::object()) {
    return prueba::llamar_por(d, cmd, std::move(args), std::nullopt);
  }

  // The data key the typed text opens, or "" when it opens nothing.
  std::string abre(std::string_view escrito) {
    auto k = cifrado::verificar_contrasena(datos, escrito);
    return k ? std::string(k.valor().texto()) : std::string();
  }
};

TEST_F(Claves, CambiarLaContrasenaPorClaveYGenerarOtraDejanSinValorLasAnteriores) {
  auto r = llamar("create_password", {{"password", kContrasena}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor.at("secreto"), "contrasena");
  EXPECT_EQ(r.valor.at("desbloqueado"), true);
  // No tool: the status says why the keyring is not in use.
  EXPECT_TRUE(r.valor.at("touchId").at("motivo").is_string());
  const std::string clave_de_datos = abre(kContrasena);
  ASSERT_EQ(clave_de_datos.size(), 32u);

  r = llamar("switch_to_recovery_key", {{"password", "otra contraseña"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(abre(kContrasena), clave_de_datos) << "a refused change leaves the password in force";

  r = llamar("switch_to_recovery_key", {{"password", kContrasena}});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string primera = r.valor.at("clave");
  EXPECT_EQ(r.valor.dump(), "{\"clave\":\"" + primera + "\"}");
  EXPECT_EQ(primera.size(), 34u);
  // Shown, not yet saved: the password still opens, the key not yet.
  EXPECT_EQ(abre(kContrasena), clave_de_datos);
  EXPECT_EQ(abre(primera), "");
  r = llamar("encryption_status");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor.at("claveSinConfirmar"), true);
  // Saved and confirmed: from now on only the key opens.
  r = llamar("confirm_recovery_key");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor.at("secreto"), "clave");
  EXPECT_EQ(r.valor.at("claveSinConfirmar"), false);
  EXPECT_EQ(abre(kContrasena), "") << "the old password opens nothing";
  EXPECT_EQ(abre(primera), clave_de_datos);
  EXPECT_EQ(cifrado::leer_meta(datos).valor().tipo_secreto, vault::TipoSecreto::clave);
  // A second confirmation finds nothing pending: the status, nothing changes.
  r = llamar("confirm_recovery_key");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(abre(primera), clave_de_datos);

  r = llamar("regenerate_recovery_key");
  ASSERT_TRUE(r.ok) << r.error;
  const std::string segunda = r.valor.at("clave");
  EXPECT_NE(segunda, primera);
  EXPECT_EQ(abre(primera), clave_de_datos) << "in force until the new one is confirmed";
  ASSERT_TRUE(llamar("confirm_recovery_key").ok);
  EXPECT_EQ(abre(primera), "") << "the previous key opens nothing";
  EXPECT_EQ(abre(segunda), clave_de_datos);
  // Typed as people do: lower case, spaces, look-alike letters.
  std::string escrita;
  for (char c : segunda) escrita += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(abre(escrita), clave_de_datos);
  EXPECT_EQ(cifrado::leer_meta(datos).valor().alcance, vault::Alcance::candados) << "the scope is kept";

  // Without the key in memory a new key needs the current secret first.
  cifrado::cifrado_de(estados).olvidar();
  r = llamar("regenerate_recovery_key");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Desbloquea con el llavero del sistema o con tu clave actual para generar otra");
  EXPECT_EQ(abre(segunda), clave_de_datos);
}

TEST_F(Claves, LaPrimeraClaveEsperaSuConfirmacion) {
  auto a = llamar("create_recovery_key");
  ASSERT_TRUE(a.ok) << a.error;
  auto b = llamar("create_recovery_key");
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(a.valor.at("clave"), b.valor.at("clave")) << "the same pending key is shown again";
  EXPECT_FALSE(cifrado::hay_contrasena(datos)) << "nothing is written before the confirmation";
  auto e = llamar("encryption_status");
  EXPECT_EQ(e.valor.at("claveSinConfirmar"), true);

  auto c = llamar("confirm_recovery_key");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.valor.at("secreto"), "clave");
  EXPECT_EQ(c.valor.at("claveSinConfirmar"), false);
  EXPECT_EQ(abre(a.valor.at("clave").get<std::string>()).size(), 32u);

  auto otra = llamar("create_recovery_key");
  EXPECT_FALSE(otra.ok);
  EXPECT_EQ(otra.error, "Ya hay un secreto: regenéralo desde Ajustes");
  auto p = llamar("create_password", {{"password", kContrasena}});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "ya hay una contraseña: es la misma para el cifrado y los candados");
}

// Two pages (or two clicks) asking for the first key at once are shown the
// same key, and that key is the one that waits for the confirmation.
TEST_F(Claves, DosPeticionesALaVezMuestranLaMismaClave) {
  int distintas = 0;
  for (int i = 0; i < 100 && distintas == 0; ++i) {
    cifrado::cifrado_de(estados).fijar_pendiente(std::nullopt);
    auto a = std::async(std::launch::async, [&] { return llamar("create_recovery_key"); });
    auto b = std::async(std::launch::async, [&] { return llamar("create_recovery_key"); });
    const auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra.ok && rb.ok) << ra.error << rb.error;
    auto pendiente = cifrado::cifrado_de(estados).pendiente();
    ASSERT_TRUE(pendiente.has_value());
    const std::string guardada(pendiente->texto());
    if (ra.valor.at("clave") != guardada || rb.valor.at("clave") != guardada) ++distintas;
  }
  EXPECT_EQ(distintas, 0) << "a key was shown that is not the one kept";
}

// "Usar el llavero del sistema en este equipo" when encrypting with the
// secret of the locks: ticked, the data key and the secret go to the keyring;
// unticked, the keyring is not asked to keep anything.
TEST_F(Claves, CifrarConElLlaveroMarcadoGuardaLaClaveEnElLlavero) {
  const fs::path anotadas = raiz / "llavero.txt";
  const fs::path herramienta = raiz / "kqvault";
  {
    std::ofstream f(herramienta);
    f << "#!/bin/sh\necho \"$1\" >> '" << anotadas.string() << "'\ncat > /dev/null\n"
      << "echo '{\"ok\":true,\"biometria\":true,\"llavero\":true}'\n";
  }
  fs::permissions(herramienta, fs::perms::owner_all);
  ::setenv("NUVARO_PRUEBA_KQVAULT", herramienta.c_str(), 1);
  auto palabras = [&] {
    std::ifstream f(anotadas);
    std::vector<std::string> v;
    for (std::string l; std::getline(f, l);)
      if (l != "estado") v.push_back(l);
    return v;
  };
  for (const bool marcado : {false, true}) {
    SCOPED_TRACE(marcado ? "marcado" : "sin marcar");
    ASSERT_TRUE(cifrado::crear_secreto(datos, kContrasena, vault::TipoSecreto::contrasena).ok());
    fs::remove(anotadas);
    auto r = llamar("enable_encryption", {{"password", kContrasena}, {"touchId", marcado}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.valor.at("clave").is_null());
    const std::vector<std::string> esperadas =
        marcado ? std::vector<std::string>{"guardar", "guardar-secreto"} : std::vector<std::string>{};
    EXPECT_EQ(palabras(), esperadas);
    ASSERT_TRUE(llamar("disable_encryption", {{"password", kContrasena}}).ok);
  }
}

// What the windows are told when a conversion leaves the library locked:
// the doors closed, "candado:cerrado", the share folder emptied and the main
// window sent to the unlock page with the sentence to show there.
struct Ventanas {
  Estados& estados;
  int puertas = 0, compartir = 0, cerrados = 0;
  std::vector<std::string> desbloqueos;
  explicit Ventanas(Estados& e) : estados(e) {
    auto& en = cifrado::enlaces_de(estados);
    en.cerrar_puertas = [this](Estados&) { ++puertas; };
    en.vaciar_compartir = [this](Estados&) { ++compartir; };
    en.mostrar_desbloqueo = [this](const std::string& aviso) { desbloqueos.push_back(aviso); };
    eventos::instalar([this](const std::string& ev, const nlohmann::ordered_json&, const eventos::Destino&) {
      if (ev == "candado:cerrado") ++cerrados;
    });
  }
  ~Ventanas() {
    const cifrado::Enlaces nada;
    auto& en = cifrado::enlaces_de(estados);
    en.cerrar_puertas = nada.cerrar_puertas;
    en.vaciar_compartir = nada.vaciar_compartir;
    en.mostrar_desbloqueo = nada.mostrar_desbloqueo;
    eventos::instalar(nullptr);
  }
};

// The secret served locks only and its key is not in memory (the state after
// a restart or a sleep): turning encryption on with it leaves the library
// open, and nothing is closed or sent to the unlock page.
TEST_F(Claves, CifrarConElSecretoDeLosCandadosSinLaClaveEnMemoriaLaDejaAbierta) {
  ASSERT_TRUE(cifrado::crear_secreto(datos, kContrasena, vault::TipoSecreto::contrasena).ok());
  ASSERT_FALSE(cifrado::cifrado_de(estados).tiene_clave());
  Ventanas v(estados);
  auto r = llamar("enable_encryption", {{"password", kContrasena}, {"touchId", false}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.valor.at("clave").is_null());
  EXPECT_EQ(r.valor.at("estado").at("activo"), true);
  EXPECT_EQ(r.valor.at("estado").at("desbloqueado"), true);
  EXPECT_FALSE(cifrado::bloqueada(estados));
  EXPECT_EQ(v.desbloqueos, std::vector<std::string>{}) << "the main window went to the unlock page";
  EXPECT_EQ(v.cerrados, 0);
  EXPECT_EQ(v.puertas, 0);
  EXPECT_EQ(v.compartir, 0);
  // The connection in use is the library file's, not the locked placeholder.
  auto g = estados.obtener<db::Db>().conn();
  const char* f = sqlite3_db_filename(g, "main");
  EXPECT_EQ(fs::path(f ? f : ""), datos / db::ARCHIVO);
}

// A conversion whose library file does not open again leaves the library
// locked: the page that asked is hidden with the rest, so the main window,
// sent to the unlock page, shows the same sentence the command answers (for
// turning encryption off, the instruction to close and reopen Nuvaro).
TEST_F(Claves, SiLaConversionDejaLaBibliotecaBloqueadaLaVentanaPrincipalDiceQuePaso) {
  struct Caso {
    const char* comando;
    const char* contiene;
  };
  for (const Caso c : {Caso{"enable_encryption", "disco falló"},
                       Caso{"disable_encryption", "Cierra Nuvaro y vuelve a abrirlo"}}) {
    SCOPED_TRACE(c.comando);
    const bool al_apagar = std::string_view(c.comando) == "disable_encryption";
    ASSERT_TRUE(cifrado::crear_secreto(datos, kContrasena, vault::TipoSecreto::contrasena).ok());
    if (al_apagar) ASSERT_TRUE(llamar("enable_encryption", {{"password", kContrasena}, {"touchId", false}}).ok);
    auto& enlaces = cifrado::enlaces_de(estados);
    const auto abrir = enlaces.abrir_la_base;
    enlaces.abrir_la_base = [](const fs::path&, std::optional<std::string_view>) -> Resultado<db::Conexion> {
      return error("no se pudo abrir la base: disk I/O error");
    };
    {
      Ventanas v(estados);
      json args = {{"password", kContrasena}};
      if (!al_apagar) args["touchId"] = false;
      auto r = llamar(c.comando, args);
      enlaces.abrir_la_base = abrir;
      ASSERT_FALSE(r.ok);
      EXPECT_NE(r.error.find(c.contiene), std::string::npos) << r.error;
      if (al_apagar) EXPECT_TRUE(r.error.ends_with(c.contiene + std::string(": tus reuniones ya quedaron en claro"))) << r.error;
      EXPECT_TRUE(cifrado::bloqueada(estados));
      EXPECT_EQ(v.desbloqueos, std::vector<std::string>{r.error});
      EXPECT_EQ(v.cerrados, 1);
      EXPECT_EQ(v.puertas, 1);
      EXPECT_EQ(v.compartir, 1);
    }
    if (!al_apagar) {
      // Encrypted under the password, it opens with it; turned off again, it
      // is plain and without a secret for the next case.
      auto u = llamar("unlock_vault", {{"password", kContrasena}});
      ASSERT_TRUE(u.ok) << u.error;
      ASSERT_TRUE(llamar("disable_encryption", {{"password", kContrasena}}).ok);
      ASSERT_FALSE(cifrado::hay_contrasena(datos));
    }
  }
}

TEST_F(Claves, UnaContrasenaNecesitaOchoCaracteresNoOchoBytes) {
  auto r = llamar("create_password", {{"password", "contraé"}});  // 7 characters, 8 bytes
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "la contraseña necesita al menos 8 caracteres");
  EXPECT_FALSE(cifrado::hay_contrasena(datos));
  r = llamar("create_password", {{"password", "contraéé"}});
  EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(Claves, ElLlaveroApagadoYEncendidoSinLaHerramienta) {
  ASSERT_TRUE(llamar("create_password", {{"password", kContrasena}}).ok);
  auto r = llamar("enable_touch_id");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  cifrado::cifrado_de(estados).olvidar();
  r = llamar("enable_touch_id");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Desbloquea la app para guardar la clave en el llavero de este equipo");
  EXPECT_FALSE(cifrado::touch_id_desactivado(estados));
}

// The change's steps in the order the commands take them (the password
// checked and a key made by `switch_to_recovery_key`, the key shown, then put
// in force by `confirm_recovery_key`), in a child process killed with SIGKILL
// after a growing delay; the key reaches the parent as it would the page.
// Whatever the moment, "vault.json" reads and opens with the old password or
// with the key the person was shown, never with a key only the killed process
// knew. (The commands' own order is pinned by the test above.)
TEST_F(Claves, UnCambioMatadoAMitadDejaUnSecretoQueAbre) {
  ASSERT_TRUE(llamar("create_password", {{"password", kContrasena}}).ok);
  std::string clave_de_datos = abre(kContrasena);

  // Plain calls, no command threads: a forked child has only this one.
  auto cambio = [&](int escribir_a) {
    auto k = cifrado::verificar_contrasena(datos, kContrasena);
    if (!k) ::_exit(3);
    auto nueva = recuperacion::generar();
    if (!nueva) ::_exit(4);
    (void)!::write(escribir_a, nueva.valor().data(), nueva.valor().size());
    if (!cifrado::poner_clave_de_recuperacion(datos, k.valor().bytes(), nueva.valor().texto())) ::_exit(5);
    ::_exit(0);
  };
  auto en_hijo = [&](std::chrono::microseconds espera, std::string& mostrada) -> bool {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      cambio(p[1]);
    }
    ::close(p[1]);
    if (espera.count() > 0) {
      std::this_thread::sleep_for(espera);
      ::kill(pid, SIGKILL);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    char b[64];
    ssize_t n;
    mostrada.clear();
    while ((n = ::read(p[0], b, sizeof b)) > 0) mostrada.append(b, static_cast<std::size_t>(n));
    ::close(p[0]);
    EXPECT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0)) << st;
    return WIFSIGNALED(st);
  };

  // How long a whole change takes here, then kills spread over it.
  const auto t0 = std::chrono::steady_clock::now();
  std::string mostrada;
  ASSERT_FALSE(en_hijo(std::chrono::microseconds(0), mostrada));
  const auto total = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(abre(mostrada), clave_de_datos);
  ASSERT_EQ(abre(kContrasena), "");

  int muertos = 0, con_la_nueva = 0;
  for (int i = 1; i <= 8; ++i) {
    // Each run starts from a password record again.
    fs::remove(datos / cifrado::kArchivoVault);
    ASSERT_TRUE(cifrado::crear_secreto(datos, kContrasena, vault::TipoSecreto::contrasena).ok());
    clave_de_datos = abre(kContrasena);

    const auto espera = total * i / 7;
    muertos += en_hijo(espera, mostrada);
    SCOPED_TRACE("killed after " + std::to_string(espera.count()) + " µs");
    auto meta = cifrado::leer_meta(datos);
    ASSERT_TRUE(meta.ok()) << meta.error();
    // A kill before the rename may leave the temporary record; the next
    // start sweeps it, and nothing else of the change is left beside it.
    archivos::barrer_temporales_de(datos / cifrado::kArchivoVault);
    for (const auto& f : fs::directory_iterator(datos))
      EXPECT_EQ(f.path().filename().string().find("vault.json."), std::string::npos) << f.path();
    if (abre(kContrasena) == clave_de_datos) continue;
    // The password no longer opens: the key in force is the one shown.
    ASSERT_FALSE(mostrada.empty()) << "the record changed to a key nobody was shown";
    EXPECT_EQ(abre(mostrada), clave_de_datos);
    ++con_la_nueva;
  }
  EXPECT_GT(muertos, 0) << "no run was cut short";
  RecordProperty("cortes_con_la_clave_nueva", con_la_nueva);
}

}  // namespace

namespace {

// The right recovery key on the unlock page while the disk is full: it was
// checked against vault.json already, so the page says the disk is full (and
// the log says why the library did not open), never that the key is wrong or
// that a backup must be restored; with room made, the same key opens it.
TEST_F(Claves, ConElDiscoLlenoLaClaveBuenaNoSeDaPorMala) {
  const std::string clave = prueba::clave_confirmada(datos);
  auto r = llamar("enable_encryption", {{"password", clave}, {"touchId", false}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(llamar("lock_vault").ok);
  ASSERT_TRUE(cifrado::bloqueada(estados));

  const fs::path logs = raiz / "logs";
  registro::abrir_en(logs);
  lib::Respuesta u;
  {
    prueba::DiscoLleno lleno(8192);
    u = llamar("unlock_vault", {{"password", clave}});
  }
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.error,
            "No queda espacio en el disco para abrir la base de tus grabaciones: libera espacio y vuelve a intentarlo");
  EXPECT_TRUE(cifrado::bloqueada(estados));
  std::ifstream in(logs / "mirtavolens.log");
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("[biblioteca] la base no se pudo abrir con su clave por falta de espacio en el disco: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("File too large (os error 27)"), std::string::npos) << log;

  u = llamar("unlock_vault", {{"password", clave}});
  EXPECT_TRUE(u.ok) << u.error;
  EXPECT_FALSE(cifrado::bloqueada(estados));
}

}  // namespace

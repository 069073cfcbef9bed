// The keyring's prompts with the app's own command bodies: while four of them
// wait for the person (the keyring tool is a stand-in that waits as the
// desktop's prompt would), the encryption status, the health report and
// "Bloquear ahora" still answer; and a prompt nobody answers ends at the
// deadline, the tool stopped and the person told in the UI's words.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/cuerpos.hpp"
#include "base/datos.hpp"
#include "base/tareas.hpp"
#include "candados/apoyo_candados.hpp"
#include "candados/carpetas.hpp"
#include "cifrado/llavero.hpp"
#include "cifrado/secretos.hpp"
#include "cifrado/vault.hpp"

namespace prueba {
namespace {

using namespace std::chrono_literals;

const std::string kSinRespuesta =
    "El llavero del sistema no respondió a tiempo: vuelve a intentarlo y contesta la ventana que te pide la "
    "contraseña, o usa tu clave de recuperación o tu contraseña";

class LlaveroEnEspera : public Candados {
 protected:
  lib::Despachador d{estados};
  fs::path tool, soltar, colgado;

  void SetUp() override {
    Candados::SetUp();
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "xdg").c_str(), 1);
    auto datos = arranque::carpeta_de_datos();
    ASSERT_TRUE(datos.ok());
    fs::create_directories(datos.valor());
    // The locks' secret, which wraps the data key the fixture holds.
    vault::VaultMeta meta;
    meta.alcance = vault::Alcance::candados;
    meta.salt = vault::a_base64(vault::azar(16).valor().bytes());
    const std::string secreto = "secreto-uno";
    ASSERT_TRUE(vault::envolver_clave(vault::Vista(reinterpret_cast<const unsigned char*>(secreto.data()),
                                                   secreto.size()),
                                      meta, clave.bytes())
                    .ok());
    meta.check = vault::sellar_comprobacion(clave.bytes()).valor();
    ASSERT_TRUE(cifrado::escribir_meta(datos.valor(), meta).ok());
    cifrado::enlaces_de(estados).touch_id = [] { return llavero::estado(); };
    sql("INSERT INTO folders (name, position, locked, created_at) VALUES ('Privada', 1, 0, 0)");
    reunion(1, 4096, 1);
    lib::registrar_cuerpos(d);

    // The keyring tool: the status answers at once, as the real one does
    // (it never asks anybody); every other word waits like a prompt until
    // the test lets it go (a minute at most, so that a failing test ends).
    soltar = carpeta.ruta() / "soltar";
    colgado = carpeta.ruta() / "estado-colgado";
    tool = carpeta.ruta() / "kqvault";
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "case \"$1\" in\n"
                        // While "estado-colgado" is there the status hangs,
                        // as a keyring that stopped answering does.
                        << "  estado) if [ -e '" << colgado.string() << "' ]; then\n"
                        << "      touch '" << carpeta.ruta().string() << "/estado.'$$\n"
                        << "      i=0\n"
                        << "      while [ ! -e '" << soltar.string() << "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                        << "    fi\n"
                        << "    echo '{\"ok\":true,\"biometria\":true,\"llavero\":true,\"guardada\":true,"
                           "\"secreto\":true}'; exit 0 ;;\n"
                        << "  guardar|guardar-secreto) cat > /dev/null ;;\n"
                        << "esac\n"
                        << "echo \"$1\" > '" << carpeta.ruta().string() << "/pregunta.'$$\n"
                        << "i=0\n"
                        << "while [ ! -e '" << soltar.string() << "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                        << "echo '{\"ok\":false,\"error\":\"Desbloqueo cancelado o fallido\"}'\n";
    ::chmod(tool.c_str(), 0755);
    ::setenv("NUVARO_PRUEBA_KQVAULT", tool.c_str(), 1);
  }
  void TearDown() override {
    std::ofstream(soltar) << "";
    candado::esperar_lo_que_quedo_abierto();
    ::unsetenv("NUVARO_PRUEBA_KQVAULT");
    ::unsetenv("NUVARO_PRUEBA_PLAZO_KQVAULT");
    ::unsetenv("XDG_DATA_HOME");
  }

  // The tool's runs that are waiting for the person: pid → command word.
  std::map<pid_t, std::string> preguntas() {
    std::map<pid_t, std::string> out;
    for (const auto& e : fs::directory_iterator(carpeta.ruta())) {
      const std::string n = e.path().filename().string();
      if (n.rfind("pregunta.", 0) != 0) continue;
      std::string palabra;
      std::ifstream(e.path()) >> palabra;
      out[static_cast<pid_t>(std::stol(n.substr(9)))] = palabra;
    }
    return out;
  }
  // The status runs that hang now.
  std::size_t colgadas() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(carpeta.ruta()))
      if (e.path().filename().string().rfind("estado.", 0) == 0 && ::kill(std::stoi(e.path().extension().string().substr(1)), 0) == 0) ++n;
    return n;
  }
  bool esperar_preguntas(std::size_t n, std::chrono::seconds limite) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    while (preguntas().size() < n) {
      if (std::chrono::steady_clock::now() > hasta) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

// Whatever a test asserts, the waiting commands are let go and answer before
// the fixture they use goes away.
struct AlSalir {
  std::function<void()> f;
  ~AlSalir() { f(); }
};

TEST_F(LlaveroEnEspera, CuatroPreguntasAbiertasNoDejanSinRespuestaALoCorto) {
  // Opening a folder, locking one, taking its lock off and opening the
  // locks' session, each without a typed secret: the keyring asks the
  // person, as many of them at once as the short pool has threads.
  const std::vector<std::pair<std::string, lib::json>> del_llavero = {
      {"open_folder", {{"id", 1}}},
      {"lock_folder", {{"id", 1}}},
      {"remove_folder_lock", {{"id", 1}}},
      {"unlock_meeting_session", lib::json::object()},
  };
  std::vector<std::future<lib::Respuesta>> esperando;
  AlSalir al_salir{[&] {
    std::ofstream(soltar) << "";
    for (auto& f : esperando) f.wait();
  }};
  for (unsigned i = 0; i < std::max<unsigned>(tareas::HILOS_ASINCRONOS, del_llavero.size()); ++i) {
    const auto& [cmd, args] = del_llavero[i % del_llavero.size()];
    esperando.push_back(enviar(d, cmd, args));
  }
  ASSERT_TRUE(esperar_preguntas(esperando.size(), 30s)) << preguntas().size() << " prompts open";

  std::vector<std::pair<std::string, std::future<lib::Respuesta>>> cortas;
  for (const char* cmd : {"encryption_status", "health", "lock_all_now"})
    cortas.emplace_back(cmd, enviar(d, cmd, lib::json::object()));
  for (auto& [cmd, f] : cortas) {
    ASSERT_EQ(f.wait_for(15s), std::future_status::ready) << cmd << " got no answer while the prompts were open";
    const lib::Respuesta r = f.get();
    EXPECT_TRUE(r.ok) << cmd << ": " << r.error;
  }
  EXPECT_EQ(preguntas().size(), esperando.size()) << "the prompts are all still open";
  for (auto& f : esperando) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "one answered before the person";

  // The person closes the prompts: each command says so.
  std::ofstream(soltar) << "";
  for (std::size_t i = 0; i < esperando.size(); ++i) {
    ASSERT_EQ(esperando[i].wait_for(30s), std::future_status::ready);
    const lib::Respuesta r = esperando[i].get();
    EXPECT_FALSE(r.ok) << del_llavero[i % del_llavero.size()].first;
    EXPECT_EQ(r.error, "Desbloqueo cancelado o fallido") << del_llavero[i % del_llavero.size()].first;
  }
  esperando.clear();
}

// A keyring that stops answering even its status (the tool has seconds for
// it): while more status reads wait for it than the short pool has threads,
// the short commands answer, and "Bloquear ahora" closes what was open and
// answers at once, with the keyring's status as it last answered.
TEST_F(LlaveroEnEspera, UnLlaveroQueNoContestaNoDetieneLoCortoNiElBloqueo) {
  auto antes = llamar_por(d, "encryption_status", lib::json::object());
  ASSERT_TRUE(antes.ok) << antes.error;
  std::ofstream(colgado) << "";
  std::vector<std::future<lib::Respuesta>> esperando;
  AlSalir al_salir{[&] {
    std::ofstream(soltar) << "";
    for (auto& f : esperando) f.wait();
  }};
  for (unsigned i = 0; i < tareas::HILOS_ASINCRONOS + 1; ++i)
    esperando.push_back(enviar(d, "encryption_status", lib::json::object()));
  const auto hasta = std::chrono::steady_clock::now() + 30s;
  while (colgadas() < esperando.size() && std::chrono::steady_clock::now() < hasta) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(colgadas(), esperando.size()) << "status reads waiting on the keyring";

  puertas().abrir_grabacion(1);
  std::vector<std::pair<std::string, std::future<lib::Respuesta>>> cortas;
  for (const char* cmd : {"health", "lock_all_now"}) cortas.emplace_back(cmd, enviar(d, cmd, lib::json::object()));
  for (auto& [cmd, f] : cortas) {
    ASSERT_EQ(f.wait_for(15s), std::future_status::ready) << cmd << " waited for the keyring";
    const lib::Respuesta r = f.get();
    EXPECT_TRUE(r.ok) << cmd << ": " << r.error;
    if (cmd == "lock_all_now") EXPECT_EQ(r.valor["touchId"], antes.valor["touchId"]);
  }
  EXPECT_FALSE(puertas().grabacion_abierta(1)) << "the lock closed";
  EXPECT_FALSE(cifrado::cifrado_de(estados).tiene_clave());
  for (auto& f : esperando) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "the keyring answered";

  std::ofstream(soltar) << "";
  for (auto& f : esperando) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(f.get().ok);
  }
  esperando.clear();
}

// A prompt nobody answers: the tool is stopped at the deadline (shortened
// here) and the command answers with the sentence the person reads, for a
// read and for a store (the new recovery key confirmed while the desktop asks
// for the new keyring's password: the key is in force, the status says why
// the keyring has no copy).
TEST_F(LlaveroEnEspera, UnaPreguntaSinRespuestaTerminaAlVencerElPlazo) {
  ::setenv("NUVARO_PRUEBA_PLAZO_KQVAULT", "1000", 1);
  struct Caso {
    std::string cmd;
    lib::json args;
  };
  const std::vector<Caso> lecturas = {
      {"open_folder", {{"id", 1}}},
      {"lock_folder", {{"id", 1}}},
      {"remove_folder_lock", {{"id", 1}}},
      {"unlock_meeting_session", lib::json::object()},
      {"unlock_with_touch_id", lib::json::object()},
  };
  std::vector<std::future<lib::Respuesta>> enviadas;
  AlSalir al_salir{[&] {
    std::ofstream(soltar) << "";
    for (auto& f : enviadas) f.wait();
  }};
  auto una = [&](const std::string& cmd, lib::json args) -> std::optional<lib::Respuesta> {
    enviadas.push_back(enviar(d, cmd, std::move(args)));
    if (enviadas.back().wait_for(20s) != std::future_status::ready) return std::nullopt;
    auto r = enviadas.back().get();
    enviadas.pop_back();
    return r;
  };
  for (const auto& c : lecturas) {
    SCOPED_TRACE(c.cmd);
    const auto antes = preguntas();
    const auto inicio = std::chrono::steady_clock::now();
    auto r = una(c.cmd, c.args);
    ASSERT_TRUE(r) << "no answer after the deadline";
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, kSinRespuesta);
    // The tool that was asking is gone, not left waiting.
    const auto ahora = preguntas();
    ASSERT_EQ(ahora.size(), antes.size() + 1);
    for (const auto& [pid, palabra] : ahora) {
      if (antes.count(pid)) continue;
      EXPECT_EQ(::kill(pid, 0), -1) << palabra << " still runs";
      EXPECT_EQ(errno, ESRCH);
    }
  }

  auto nueva = una("regenerate_recovery_key", lib::json::object());
  ASSERT_TRUE(nueva);
  ASSERT_TRUE(nueva->ok) << nueva->error;
  const std::size_t antes = preguntas().size();
  auto r = una("confirm_recovery_key", lib::json::object());
  ASSERT_TRUE(r) << "no answer after the deadline";
  ASSERT_TRUE(r->ok) << r->error;
  // One wait, not one for the key and then another for the secret.
  EXPECT_EQ(preguntas().size(), antes + 1);
  EXPECT_EQ(r->valor["touchId"]["motivo"], kSinRespuesta);
  auto k = cifrado::verificar_contrasena(arranque::carpeta_de_datos().valor(), nueva->valor["clave"].get<std::string>());
  EXPECT_TRUE(k.ok()) << "the new key is in force";
}

}  // namespace
}  // namespace prueba

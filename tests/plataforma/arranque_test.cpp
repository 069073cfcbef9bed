// The real application starting and stopping under a virtual display, with a
// throwaway home folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "apoyo/pantalla.hpp"
#include "apoyo/proceso.hpp"
#include "biblioteca/segmento.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "plataforma/aplicacion.hpp"

namespace fs = std::filesystem;

namespace {

unsigned modo(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string leer(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Arranque : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pantalla_.lista()) << "Xvfb did not start";
    home_ = prueba::carpeta_temporal(::testing::UnitTest::GetInstance()->current_test_info()->name());
    datos_ = home_ / "share" / "org.nuvaro.Nuvaro";
    logs_ = home_ / "state" / "Nuvaro";
  }
  void TearDown() override { fs::remove_all(home_); }

  prueba::Salida arrancar(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"HOME", home_.string()},
                                              {"XDG_DATA_HOME", (home_ / "share").string()},
                                              {"XDG_STATE_HOME", (home_ / "state").string()},
                                              {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                              {"DISPLAY", pantalla_.display()}};
    env.insert(extra.begin(), extra.end());
    return prueba::ejecutar(prueba::con_bus_propio((home_ / "bus").string(), {MIRTAVOLENS_BIN}), env,
                            std::chrono::seconds(90));
  }
  // Presses Return in the dialog of that title until it has gone (a loaded
  // machine may map it late or drop the first key press).
  void responder_al_dialogo(const std::string& titulo) {
    dialogo_ = std::thread([this, titulo] {
      const std::map<std::string, std::string> env = {{"DISPLAY", pantalla_.display()}};
      for (int i = 0; i < 600; ++i) {
        auto s = prueba::ejecutar({"xdotool", "search", "--onlyvisible", "--name", titulo}, env, std::chrono::seconds(5));
        const bool esta = s.codigo == 0 && !s.texto.empty();
        if (!esta && visto_) return;
        if (esta) {
          visto_ = true;
          const std::string id = s.texto.substr(0, s.texto.find('\n'));
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // Synthetic events sent to a window are ignored by GTK: focus it and press the key.
          prueba::ejecutar({"xdotool", "windowfocus", "--sync", id}, env, std::chrono::seconds(5));
          prueba::ejecutar({"xdotool", "key", "Return"}, env, std::chrono::seconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  // WebKit keeps no website data of its own (HSTS store, media keys,
  // storage, disk cache): nothing of the app outside its data folder.
  void sin_datos_de_webkit() {
    for (const fs::path& p : {home_ / "share" / "mirtavolens", home_ / "cache" / "mirtavolens",
                              home_ / ".local" / "share" / "mirtavolens", home_ / ".cache" / "mirtavolens"}) {
      EXPECT_FALSE(fs::exists(p)) << p;
    }
  }
  void esperar_dialogo() {
    if (dialogo_.joinable()) dialogo_.join();
  }
  // Starts the app for a start that cannot go on: its dialog is shown and
  // answered, the app exits with code 1. The log it left.
  std::string arrancar_hasta_el_dialogo() {
    visto_ = false;
    responder_al_dialogo("Nuvaro no puede arrancar");
    const auto s = arrancar();
    esperar_dialogo();
    EXPECT_FALSE(s.agotado) << s.texto;
    EXPECT_TRUE(visto_.load()) << s.texto;
    EXPECT_EQ(s.codigo, 1) << s.texto;
    return leer(logs_ / "mirtavolens.log");
  }

  prueba::Pantalla pantalla_;
  fs::path home_, datos_, logs_;
  std::thread dialogo_;
  std::atomic<bool> visto_{false};
};

// A program that ends leaving a process of its own with its output open (a
// desktop portal that a session bus started and that outlives the session)
// is not waited for: what it wrote comes back at once, and the process it
// left is ended.
TEST(Ejecutar, NoEsperaALoQueElProgramaDejaCorriendo) {
  const auto antes = std::chrono::steady_clock::now();
  const auto s = prueba::ejecutar({"sh", "-c", "sleep 300 & echo $!"}, {}, std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(20));
  ASSERT_FALSE(s.agotado) << s.texto;
  EXPECT_EQ(s.codigo, 0) << s.texto;
  const std::string pid = s.texto.substr(0, s.texto.find('\n'));
  ASSERT_FALSE(pid.empty());
  bool sigue = true;
  for (int i = 0; i < 200 && sigue; ++i) {
    const std::string estado = leer("/proc/" + pid + "/stat");
    sigue = !estado.empty() && estado.find(") Z") == std::string::npos;
    if (sigue) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(sigue) << "the process it left still runs: " << pid;
}

// The start-up tests' session bus starts only the services the app may use:
// none of the desktop's portals the machine has installed.
TEST(Ejecutar, ElBusPropioSoloTieneSusServicios) {
  const std::string carpeta = prueba::carpeta_temporal("bus-propio");
  const auto s = prueba::ejecutar(
      prueba::con_bus_propio(carpeta, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"}),
      {}, std::chrono::seconds(30));
  fs::remove_all(carpeta);
  ASSERT_EQ(s.codigo, 0) << s.texto;
  std::vector<std::string> nombres;
  for (std::size_t i = s.texto.find('"'); i != std::string::npos; i = s.texto.find('"', i + 1)) {
    const std::size_t f = s.texto.find('"', i + 1);
    if (f == std::string::npos) break;
    nombres.push_back(s.texto.substr(i + 1, f - i - 1));
    i = f;
  }
  const std::set<std::string> permitidos = {"org.freedesktop.DBus", "org.freedesktop.secrets", "org.gnome.keyring",
                                            "org.gnome.keyring.PrivatePrompter", "org.gnome.keyring.SystemPrompter",
                                            "org.a11y.Bus", "ca.desrt.dconf", "org.gtk.GLib.PACRunner"};
  ASSERT_FALSE(nombres.empty()) << s.texto;
  for (const auto& n : nombres) EXPECT_TRUE(permitidos.count(n)) << n << " can be started on the test's bus";
}

// A session that starts programs with a low soft limit of open files: the
// app takes all the kernel lets it have (the hard limit), in the process
// itself, so every thread and connection it opens later may use it.
TEST(LimiteDeArchivos, ElArranqueSubeElLimiteBlandoAlDuro) {
  struct rlimit l{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
  const rlim_t antes = l.rlim_cur;
  l.rlim_cur = std::min<rlim_t>(l.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &l), 0);
  EXPECT_EQ(plataforma::subir_el_limite_de_archivos(), static_cast<std::uint64_t>(l.rlim_max));
  struct rlimit ahora{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ahora), 0);
  EXPECT_EQ(ahora.rlim_cur, l.rlim_max);
  l.rlim_cur = antes;
  ::setrlimit(RLIMIT_NOFILE, &l);
}

TEST_F(Arranque, PrimerArranqueCreaTodoSoloParaSuDuenoYSaleConCero) {
  const fs::path png = fs::path(NUVARO_BINARY_DIR) / "capturas" / "arranque-principal.png";
  fs::create_directories(png.parent_path());
  const auto s = arrancar({{"NUVARO_CAPTURA", png.string()}});
  ASSERT_FALSE(s.agotado) << s.texto;
  EXPECT_EQ(s.codigo, 0) << s.texto;
  EXPECT_EQ(modo(datos_), 0700u);
  EXPECT_EQ(modo(datos_ / "notas"), 0700u);
  EXPECT_EQ(modo(datos_ / "mirtavolens.db"), 0600u);
  EXPECT_EQ(modo(logs_), 0700u);
  EXPECT_EQ(modo(logs_ / "mirtavolens.log"), 0600u);
  // The package's version, the one the diagnostics and About give too.
  EXPECT_NE(leer(logs_ / "mirtavolens.log").find(std::string("[arranque] Nuvaro ") + NUVARO_VERSION + " · Linux"),
            std::string::npos);
  // A new library at the current schema version, plain.
  EXPECT_EQ(db::esta_cifrada(datos_ / "mirtavolens.db"), db::EstadoArchivo::en_claro);
  auto c = db::open_con_clave(datos_, std::nullopt);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(fs::exists(png));
  // The library column comes first; the recording centre under the brand.
  const std::string visto = leer(png.string() + ".txt");
  EXPECT_NE(visto.find("Nuvaro\nNueva grabación"), std::string::npos) << visto;
  EXPECT_NE(visto.find("Todavía no has grabado nada."), std::string::npos) << visto;
  sin_datos_de_webkit();
}

TEST_F(Arranque, SinCarpetaDeAudioMuestraElDialogoYSaleConUno) {
  fs::create_directories(datos_);
  std::ofstream(datos_ / "notas") << "un archivo donde debería haber una carpeta";
  const std::string log = arrancar_hasta_el_dialogo();
  EXPECT_NE(log.find("[arranque] No se pudo crear la carpeta donde se guarda el audio."), std::string::npos) << log;
}

// A library file that is neither a plain library nor one this install can
// unlock (no vault.json, no SQLite header: a plain library whose first bytes
// were zeroed, or any other file) ends the start with the dialog, and the file
// stays as it was: never the unlock page, asking for a password that does not
// exist.
TEST_F(Arranque, UnaBibliotecaQueNoEsNingunaMuestraElDialogoYQuedaIntacta) {
  std::string en_claro;
  {
    const fs::path otra = home_ / "otra";
    ASSERT_TRUE(db::open_con_clave(otra, std::nullopt).ok());
    en_claro = leer(otra / db::ARCHIVO);
    fs::remove_all(otra);
  }
  ASSERT_GT(en_claro.size(), 16u);
  std::fill(en_claro.begin(), en_claro.begin() + 16, '\0');
  std::string basura;
  while (basura.size() < 8192) basura += "esto no es una biblioteca; ";
  for (const auto& [que, bytes] : {std::pair{"cabecera a ceros", en_claro}, std::pair{"otro archivo", basura}}) {
    SCOPED_TRACE(que);
    fs::remove_all(home_ / "share");
    fs::remove_all(logs_);
    fs::create_directories(datos_);
    std::ofstream(datos_ / db::ARCHIVO, std::ios::binary) << bytes;
    const std::string log = arrancar_hasta_el_dialogo();
    EXPECT_EQ(leer(datos_ / db::ARCHIVO), bytes);
    EXPECT_NE(log.find("[arranque] No se pudo abrir la base de datos donde viven tus grabaciones."), std::string::npos)
        << log;
    EXPECT_NE(log.find("Error: la base está cifrada y hace falta la clave"), std::string::npos) << log;
  }
}

TEST_F(Arranque, UnPanicoDejaSuRegistro) {
  const auto s = arrancar({{"NUVARO_PRUEBA_PANICO", "excepcion"}});
  ASSERT_FALSE(s.agotado) << s.texto;
  EXPECT_NE(s.codigo, 0);
  const std::string registro = leer(datos_ / "ultimo-panico.txt");
  EXPECT_NE(registro.find(" panicked at <desconocido>: prueba de pánico\n"), std::string::npos) << registro;
  EXPECT_NE(leer(logs_ / "mirtavolens.log").find("[pánico] panicked at"), std::string::npos);
  EXPECT_NE(s.texto.find("[pánico]"), std::string::npos);
}

TEST_F(Arranque, AbrirAjustesAbreSuVentana) {
  const fs::path web = home_ / "web";
  fs::create_directories(web / "js");
  fs::copy_file(fs::path(NUVARO_SOURCE_DIR) / "web/js/base/bridge.mjs", web / "js/bridge.mjs");
  std::ofstream(web / "prueba.html") << R"(<!doctype html><meta charset="utf-8"><body><p id="r"></p>
<script type="module">
  import { invoke } from './js/bridge.mjs';
  const a = await invoke('open_settings', { seccion: 'cifrar' });
  const b = await invoke('open_settings', { seccion: 'a/b' });
  document.getElementById('r').textContent = JSON.stringify([a, b]);
</script>)";
  // Looked for until the app has ended, however long a busy machine takes
  // to get there.
  std::atomic<bool> ajustes{false}, termino{false};
  std::thread mirar([&] {
    while (!ajustes && !termino) {
      auto s = prueba::ejecutar({"xdotool", "search", "--name", "^Ajustes$"}, {{"DISPLAY", pantalla_.display()}},
                                std::chrono::seconds(5));
      if (s.codigo == 0 && !s.texto.empty()) ajustes = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const fs::path png = home_ / "ajustes.png";
  const auto s = arrancar({{"NUVARO_WEB", web.string()}, {"NUVARO_PAGINA", "prueba.html"}, {"NUVARO_CAPTURA", png.string()}});
  termino = true;
  mirar.join();
  EXPECT_EQ(s.codigo, 0) << s.texto;
  EXPECT_TRUE(ajustes.load());
  EXPECT_EQ(leer(png.string() + ".txt"), R"([{"ok":true,"data":null},{"ok":true,"data":null}])");
}

}  // namespace

namespace {

// A 2-second 16 kHz mono WAV of a tone.
void escribir_wav(const fs::path& p) {
  const std::uint32_t tasa = 16000, n = tasa * 2;
  std::ofstream o(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  o << "RIFF";
  u32(36 + n * 2);
  o << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(tasa);
  u32(tasa * 2);
  u16(2);
  u16(16);
  o << "data";
  u32(n * 2);
  for (std::uint32_t i = 0; i < n; ++i) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.1))));
}

TEST_F(Arranque, UnAudioDeLaCarpetaSeOyeYSeSaltaPorAssetUrl) {
  fs::create_directories(datos_ / "notas");
  escribir_wav(datos_ / "notas" / "toma 1.wav");
  escribir_wav(datos_ / "notas" / "suelta.wav");
  // A take of the library: the only kind of file the audio answers serve.
  {
    auto c = db::open_con_clave(datos_, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(db::ejecutar(c.valor(), "INSERT INTO meetings (title, kind, started_at, transcript_state) VALUES "
                                        "('Con audio', 'meeting', 1700000000, 'lista')")
                    .ok());
    db::NuevaToma t;
    t.mic_path = datos_ / "notas" / "toma 1.wav";
    t.seconds = 2.0;
    t.started_at = 1700000000;
    ASSERT_TRUE(db::fijar_tomas(c.valor(), sqlite3_last_insert_rowid(c.valor()), {t}).ok());
  }
  const fs::path web = home_ / "web";
  fs::create_directories(web / "js");
  fs::copy_file(fs::path(NUVARO_SOURCE_DIR) / "web/js/base/bridge.mjs", web / "js/bridge.mjs");
  std::ofstream(web / "prueba.html") << R"(<!doctype html><meta charset="utf-8"><body><p id="r"></p>
<audio id="a" preload="auto"></audio>
<script type="module">
  import { assetUrl } from './js/bridge.mjs';
  document.documentElement.dataset.prueba = 'esperar';
  const salida = [];
  const mostrar = () => { document.getElementById('r').textContent = salida.join(' | '); };
  window.onerror = window.onunhandledrejection = (e) => { salida.push('error ' + (e.reason?.message ?? e.message ?? e)); mostrar(); document.documentElement.dataset.prueba = 'lista'; };
  const url = assetUrl()" << "'" << (datos_ / "notas" / "toma 1.wav").string() << "'" << R"();
  salida.push(url.startsWith('http://127.0.0.1:') ? 'http' : 'otra:' + url);
  mostrar();
  // The player's loopback address answers no page's script: a fetch from
  // here cannot read it.
  salida.push('fetch ' + await fetch(url, { headers: { Range: 'bytes=0-43' } }).then((r) => r.status, () => 'no'));
  mostrar();
  const esquema = 'kqaudio://localhost/' + encodeURIComponent()" << "'" << (datos_ / "notas" / "toma 1.wav").string() << "'" << R"();
  const e1 = await fetch(esquema, { headers: { Range: 'bytes=0-43' } });
  salida.push('esquema ' + e1.status + ' ' + (await e1.arrayBuffer()).byteLength);
  const e2 = await fetch(esquema);
  salida.push('esquema-entero ' + e2.status + ' ' + (await e2.arrayBuffer()).byteLength);
  mostrar();
  const suelta = await fetch('kqaudio://localhost/' + encodeURIComponent()" << "'" << (datos_ / "notas" / "suelta.wav").string() << "'" << R"());
  salida.push('suelta ' + suelta.status);
  mostrar();
  const a = document.getElementById('a');
  await new Promise((ok, mal) => { a.onloadedmetadata = ok; a.onerror = () => mal(a.error); a.src = url; });
  salida.push('duracion ' + a.duration.toFixed(1));
  mostrar();
  await new Promise((ok) => { a.onseeked = ok; a.currentTime = 1.5; });
  salida.push('posicion ' + a.currentTime.toFixed(1));
  mostrar();
  document.documentElement.dataset.prueba = 'lista';
</script>)";
  const fs::path png = home_ / "audio.png";
  const auto s = arrancar({{"NUVARO_WEB", web.string()}, {"NUVARO_PAGINA", "prueba.html"}, {"NUVARO_CAPTURA", png.string()}});
  EXPECT_EQ(s.codigo, 0) << s.texto;
  EXPECT_EQ(leer(png.string() + ".txt"),
            "http | fetch no | esquema 206 44 | esquema-entero 200 64044 | suelta 403 | duracion 2.0 | "
            "posicion 1.5")
      << s.texto;
  sin_datos_de_webkit();
}

}  // namespace

namespace {

// The meeting page in the real app, over a meeting stored in a real library
// that another computer wrote: its audio path points at that computer's data
// folder, and start-up moves it onto this one's.
TEST_F(Arranque, LaPaginaDeUnaReunionMuestraLaReunionGuardada) {
  fs::create_directories(datos_ / "notas");
  const fs::path toma = datos_ / "notas" / "nota-1700000000.wav";
  escribir_wav(toma);
  const fs::path de_otro_equipo = "/home/otra/.local/share/org.nuvaro.Nuvaro/notas/nota-1700000000.wav";
  std::int64_t id = 0;
  {
    auto c = db::open_con_clave(datos_, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(db::ejecutar(c.valor(),
                             "INSERT INTO meetings (title, kind, started_at, transcript_state) VALUES "
                             "('Revisión del presupuesto', 'meeting', 1700000000, 'lista')")
                    .ok());
    id = sqlite3_last_insert_rowid(c.valor());
    db::NuevaToma t;
    t.mic_path = de_otro_equipo;
    t.seconds = 2.0;
    t.started_at = 1700000000;
    ASSERT_TRUE(db::fijar_tomas(c.valor(), id, {t}).ok());
    std::vector<asr::Segment> turnos = {{"Buenos días a todos.", 0.0, 0.9, "Tú", {}},
                                        {"Empecemos por el <b>presupuesto</b>.", 1.0, 1.9, "Ellos", {}}};
    ASSERT_TRUE(db::insertar_turnos(c.valor(), id, turnos, 0).ok());
  }
  const fs::path png = fs::path(NUVARO_BINARY_DIR) / "capturas" / "reunion-en-la-app.png";
  fs::create_directories(png.parent_path());
  const auto s = arrancar({{"NUVARO_PAGINA", "meeting.html?id=" + std::to_string(id)}, {"NUVARO_CAPTURA", png.string()}});
  EXPECT_EQ(s.codigo, 0) << s.texto;
  const std::string visto = leer(png.string() + ".txt");
  EXPECT_NE(visto.find("Revisión del presupuesto"), std::string::npos) << visto;
  EXPECT_NE(visto.find("Buenos días a todos."), std::string::npos) << visto;
  // Stored text is shown as text, never as markup.
  EXPECT_NE(visto.find("Empecemos por el <b>presupuesto</b>."), std::string::npos) << visto;
  const std::string log = leer(logs_ / "mirtavolens.log");
  EXPECT_NE(log.find(" rutas de audio reubicadas a " + datos_.string() + "\n"), std::string::npos) << log;
  auto c = db::open_con_clave(datos_, std::nullopt);
  ASSERT_TRUE(c.ok()) << c.error();
  auto tomas = db::takes_of(c.valor(), id);
  ASSERT_TRUE(tomas.ok()) << tomas.error();
  ASSERT_EQ(tomas.valor().size(), 1u);
  EXPECT_EQ(tomas.valor()[0].mic_path, toma.string());
}

// The start page in the real app: the recording centre ready to record, the
// sources armed, and a meeting waiting in the queue card (its title as text).
TEST_F(Arranque, LaPaginaDeInicioMuestraElCentroDeGrabacion) {
  {
    auto c = db::open_con_clave(datos_, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(db::ejecutar(c.valor(),
                             "INSERT INTO meetings (title, kind, started_at, transcript_state) VALUES "
                             "('Junta <b>con Kuvo</b>', 'meeting', 1700000000, 'pendiente')")
                    .ok());
  }
  const fs::path png = fs::path(NUVARO_BINARY_DIR) / "capturas" / "inicio-en-la-app.png";
  fs::create_directories(png.parent_path());
  const auto s = arrancar({{"NUVARO_PAGINA", "index.html"}, {"NUVARO_CAPTURA", png.string()}});
  EXPECT_EQ(s.codigo, 0) << s.texto;
  EXPECT_TRUE(fs::exists(png));
  const std::string visto = leer(png.string() + ".txt");
  for (const char* t : {"Nueva grabación", "Grabar", "Tu voz", "Audio del sistema", "se activa al grabar",
                        "Junta <b>con Kuvo</b>", "En cola", "Cancelar"})
    EXPECT_NE(visto.find(t), std::string::npos) << t << "\n" << visto;
  // Nothing of the later blocks shows, and no command failed on the page.
  EXPECT_EQ(visto.find("todavía no está disponible"), std::string::npos) << visto;
}

// The recording pill in the real app on X11: its own small window, at the
// top right of the screen, kept above other windows and out of the taskbar.
TEST_F(Arranque, LaPildoraFlotaArribaALaDerechaFueraDeLaBarraDeTareas) {
  std::atomic<bool> fin{false};
  std::string propiedades, geometria;
  // Until the shown pill carries its three states, or the app has ended.
  std::thread mirar([&] {
    const std::map<std::string, std::string> env = {{"DISPLAY", pantalla_.display()}};
    while (!fin) {
      auto s = prueba::ejecutar({"xdotool", "search", "--onlyvisible", "--name", "^Grabando$"}, env,
                                std::chrono::seconds(5));
      if (s.codigo == 0 && !s.texto.empty()) {
        const std::string id = s.texto.substr(0, s.texto.find('\n'));
        propiedades = prueba::ejecutar({"xprop", "-id", id, "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE"}, env,
                                       std::chrono::seconds(5)).texto;
        geometria = prueba::ejecutar({"xwininfo", "-id", id}, env, std::chrono::seconds(5)).texto;
        bool todos = true;
        for (const char* e : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
          todos = todos && propiedades.find(e) != std::string::npos;
        if (todos) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto s = arrancar({{"NUVARO_PRUEBA_PILDORA", "1"}});
  fin = true;
  mirar.join();
  EXPECT_EQ(s.codigo, 0) << s.texto;
  EXPECT_NE(propiedades.find("_NET_WM_STATE_ABOVE"), std::string::npos) << propiedades;
  EXPECT_NE(propiedades.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << propiedades;
  EXPECT_NE(propiedades.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << propiedades;
  EXPECT_NE(geometria.find("Width: 196"), std::string::npos) << geometria;
  EXPECT_NE(geometria.find("Height: 44"), std::string::npos) << geometria;
  EXPECT_NE(geometria.find("Absolute upper-left X:  1072"), std::string::npos) << geometria;
  EXPECT_NE(geometria.find("Absolute upper-left Y:  12"), std::string::npos) << geometria;
}

}  // namespace

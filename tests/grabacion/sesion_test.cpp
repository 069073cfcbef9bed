#include "apoyo/claves.hpp"
#include "biblioteca/marcas.hpp"
#include "grabacion/apoyo_grabacion.hpp"

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "audio/pistas.hpp"
#include "biblioteca/tomas.hpp"
#include "base/fallos.hpp"
#include "base/reloj.hpp"
#include "base/tareas.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/apoyo_wav.hpp"
#include "grabacion/estado.hpp"
#include "grabacion/pildora.hpp"

namespace prueba {
namespace {

TEST(NombresDeTomas, PlantillaPorOrdinal) {
  struct Caso {
    std::uint64_t sello;
    unsigned abiertas;
    const char* prefijo;
    const char* nombre;
  };
  for (const auto& c : std::vector<Caso>{{1700000000, 0, "nota", "nota-1700000000.wav"},
                                         {1700000000, 0, "sistema", "sistema-1700000000.wav"},
                                         {1700000000, 1, "nota", "nota-1700000000-toma2.wav"},
                                         {1700000000, 2, "nota", "nota-1700000000-toma3.wav"},
                                         {1700000000, 2, "sistema", "sistema-1700000000-toma3.wav"},
                                         {0, 9, "nota", "nota-0-toma10.wav"}})
    EXPECT_EQ(Session::ruta_de_la_siguiente_toma(c.sello, c.abiertas, "/n", c.prefijo), fs::path("/n") / c.nombre);
}

TEST(ContextoDeGrabacion, RecortaBlancosUnicodeEnLosExtremos) {
  struct Caso {
    std::optional<std::string> entrada, salida;
  };
  for (const auto& c : std::vector<Caso>{{std::nullopt, std::nullopt},
                                         {"", std::nullopt},
                                         {" \t\n ", std::nullopt},
                                         {"\u00a0\u3000", std::nullopt},
                                         {"  hola\nequipo \n", "hola\nequipo"},
                                         {"\u2003Cliente\u00a0ACME\u00a0", "Cliente\u00a0ACME"}})
    EXPECT_EQ(contexto_de_grabacion(c.entrada), c.salida) << c.entrada.value_or("(nada)");
}

// A take needs room: at 200 MB free it may start, one byte less is refused
// with the megabytes rounded; a disk whose free space cannot be read does
// not stop a recording.
TEST(EspacioParaGrabar, ElLimiteEsDe200MB) {
  const auto texto = [](const char* mb) {
    return std::string("quedan solo ") + mb +
           " MB libres en el disco y una hora de reunión ocupa unos 230 MB: libera espacio antes de grabar";
  };
  const std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::string>>> casos = {
      {200'000'000ull, std::nullopt},
      {199'999'999ull, texto("200")},
      {149'500'000ull, texto("150")},
      {149'499'999ull, texto("149")},
      {0ull, texto("0")},
      {std::uint64_t(50) << 30, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [libres, rechazo] : casos)
    EXPECT_EQ(falta_espacio_para_grabar(libres), rechazo) << (libres ? std::to_string(*libres) : "(no se sabe)");
}

TEST_F(Grabadora, ElSelloSubeHastaQueLosDosNombresEstanLibres) {
  sin_sistema();
  fs::create_directories(notas);
  escribir(notas / "nota-1700000000.wav", "x");
  escribir(notas / "sistema-1700000001.wav", "x");
  auto g = estados.obtener<Sessions>().bloquear();
  Session s = Session::nueva(1700000000, std::nullopt);
  auto a = abrir_toma(estados, s, notas, false);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(s.sello, 1700000002u);
  EXPECT_EQ(*s.recording->path(), notas / "nota-1700000002.wav");
  EXPECT_EQ(s.toma_started_at, 1700000000);
  esperar(0.3);
  EXPECT_FALSE(s.cerrar_toma());
  // A later take keeps the stamp even when a name of that stamp appears.
  escribir(notas / "sistema-1700000002-toma2.wav", "x");
  ASSERT_TRUE(abrir_toma(estados, s, notas, false).ok());
  EXPECT_EQ(*s.recording->path(), notas / "nota-1700000002-toma2.wav");
  esperar(0.3);
  EXPECT_FALSE(s.cerrar_toma());
  ASSERT_EQ(s.tomas.size(), 2u);
  EXPECT_GT(s.tomas[1].started_at, 1700000000);
  EXPECT_FALSE(s.cerrar_toma());  // nothing live: nothing changes
  EXPECT_EQ(s.tomas.size(), 2u);
}

// A stamp that any file of the folder carries, in either form and of any
// take, is never used again: with the clock set back, or two starts in one
// second, a new recording never writes over an older one.
TEST_F(Grabadora, UnSelloEnUsoNoSeVuelveAUsar) {
  sin_sistema();
  for (const char* nombre : {"nota-1700000100.wav.kqv", "sistema-1700000100.wav.kqv", "nota-1700000100-toma2.wav",
                             "sistema-1700000100-toma3.wav.kqv"}) {
    fs::remove_all(notas);
    fs::create_directories(notas);
    escribir(notas / nombre, "grabación anterior");
    Session s = Session::nueva(1700000100, std::nullopt);
    auto a = abrir_toma(estados, s, notas, false);
    ASSERT_TRUE(a.ok()) << nombre << ": " << a.error();
    EXPECT_EQ(s.sello, 1700000101u) << nombre;
    esperar(0.2);
    (void)s.cerrar_toma();
    std::ifstream f(notas / nombre, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "grabación anterior") << nombre;
  }
}

// A take whose microphone does not open leaves no file behind, and trying
// again opens that take under its name.
TEST_F(Grabadora, UnaTomaQueNoAbreNoDejaArchivoYSeVuelveAIntentar) {
  sin_sistema();
  ok("start_recording");
  esperar(0.3);
  ok("pause_recording");
  std::uint64_t sello = 0;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    sello = g->sello;
  }
  const fs::path segunda = notas / ("nota-" + std::to_string(sello) + "-toma2.wav");
  {
    std::lock_guard l(audio->m);
    audio->disp[1].conf_legible = false;
  }
  falla("resume_recording");
  EXPECT_TRUE(prueba::esperar_que([&] { return !fs::exists(segunda); })) << segunda;
  {
    std::lock_guard l(audio->m);
    audio->disp[1].conf_legible = true;
  }
  ok("resume_recording");
  {
    auto g = estados.obtener<Sessions>().bloquear();
    ASSERT_TRUE(g && g->recording);
    EXPECT_EQ(*g->recording->path(), segunda);
  }
  esperar(0.3);
  ok("stop_recording");
}

// Recording control has a road of its own: with every thread of the
// asynchronous pool held by commands that wait for minutes (here
// confirmations nobody answers) and the blocking pool full as well, starting,
// reading the status, pausing, resuming and stopping answer at once, and the
// pill's stop stops the recording.
TEST_F(Grabadora, ElControlDeLaGrabacionNoEsperaAOtrosTrabajos) {
  sin_sistema();
  grabacion::registrar_comandos_de_estado(despachador);
  pildora::registrar_comandos(despachador);

  std::mutex m;
  std::condition_variable cv;
  bool soltar = false;
  std::atomic<int> retenidas{0}, acabadas{0};
  auto retener = [&] {
    ++retenidas;
    std::unique_lock l(m);
    cv.wait(l, [&] { return soltar; });
    --retenidas;
  };
  const int asincronas = int(tareas::HILOS_ASINCRONOS);
  const int bloqueantes = int(std::max(4u, std::thread::hardware_concurrency())) + 4;
  despachador.registrar("confirm", [&](lib::Contexto&) -> lib::Salida {
    retener();
    return json(false);
  });
  std::vector<std::shared_future<lib::Respuesta>> pendientes;
  auto lanzar = [&](const std::string& cmd, json args = json::object()) {
    pendientes.push_back(enviar(despachador, cmd, std::move(args)).share());
    return pendientes.back();
  };
  // Whatever happens below, the long work ends and every answer arrives
  // before the test's state goes away.
  struct AlSalir {
    std::function<void()> f;
    ~AlSalir() { f(); }
  } al_salir{[&] {
    {
      std::lock_guard l(m);
      soltar = true;
    }
    cv.notify_all();
    for (auto& p : pendientes) p.wait();
    while (acabadas.load() < bloqueantes) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }};

  for (int i = 0; i < asincronas + 2; ++i)
    lanzar("confirm", {{"title", "Espera"}, {"message", "nadie contesta"}, {"ok", "Sí"}});
  for (int i = 0; i < bloqueantes; ++i)
    tareas::bloqueantes().lanzar([&] {
      retener();
      ++acabadas;
    });
  ASSERT_TRUE(prueba::esperar_que([&] { return retenidas.load() >= asincronas + 4; }));

  // Each answer within a few seconds, where it used to wait for the long work.
  auto a_tiempo = [&](const std::string& cmd) -> lib::Respuesta {
    auto r = lanzar(cmd);
    if (r.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " esperó detrás de otros trabajos";
      return lib::Respuesta{false, nullptr, "sin respuesta"};
    }
    return r.get();
  };
  auto inicio = a_tiempo("start_recording");
  ASSERT_TRUE(inicio.ok) << inicio.error;
  esperar(0.5);
  auto estado = a_tiempo("recording_status");
  ASSERT_TRUE(estado.ok) << estado.error;
  EXPECT_EQ(estado.valor["recording"], true);
  for (const char* cmd : {"pause_recording", "resume_recording"}) {
    auto r = a_tiempo(cmd);
    ASSERT_TRUE(r.ok) << cmd << ": " << r.error;
  }
  esperar(0.5);
  auto fin = a_tiempo("stop_recording");
  ASSERT_TRUE(fin.ok) << fin.error;
  EXPECT_TRUE(fin.valor["id"].is_number_integer());

  // The pill's stop answers at once and stops in the background, on the same
  // road; its last step opens the meeting, and only then is the stop over.
  std::atomic<bool> abierta{false};
  enganches->abrir_reunion = [&abierta](std::int64_t) { abierta = true; };
  ASSERT_TRUE(a_tiempo("start_recording").ok);
  esperar(0.5);
  ASSERT_TRUE(a_tiempo("pildora_detener").ok);
  EXPECT_TRUE(prueba::esperar_que([&] { return abierta.load(); }, 10000)) << "la píldora no detuvo la grabación";
  EXPECT_FALSE(estados.obtener<Sessions>().bloquear());
  // The long work was waiting all along.
  EXPECT_GE(retenidas.load(), asincronas + 4);
}

TEST_F(Grabadora, TresTomasConPausasQuedanEnLaReunion) {
  const auto antes = std::chrono::steady_clock::now();
  auto arranque = ok("start_recording", {{"aviso", "chat"}});
  EXPECT_EQ(claves(arranque), (std::vector<std::string>{"system", "systemStarting", "systemError"}));
  EXPECT_TRUE(arranque["system"].get<bool>());
  EXPECT_FALSE(arranque["systemStarting"].get<bool>());
  EXPECT_TRUE(arranque["systemError"].is_null());

  std::string sello;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    ASSERT_TRUE(g);
    sello = std::to_string(g->sello);
    ASSERT_TRUE(g->meeting_id);
  }
  // While it records, the row stands for it and lists leave it out.
  EXPECT_EQ(texto("SELECT transcript_state FROM meetings"), "grabando");
  EXPECT_EQ(entero("SELECT count(*) FROM takes"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM avisos_de_grabacion WHERE metodo = 'chat' AND desde_toma = 1"), 1);
  EXPECT_TRUE(fs::exists(notas / ("nota-" + sello + ".wav")));
  EXPECT_TRUE(fs::exists(notas / ("sistema-" + sello + ".wav")));
  EXPECT_EQ(rutas_en_vuelo(estados).count((notas / ("nota-" + sello + ".wav")).string()), 1u);

  esperar(1.1);
  EXPECT_TRUE(ok("pause_recording").is_null());
  EXPECT_EQ(falla("pause_recording"), "la grabación ya está en pausa");
  ASSERT_TRUE(ok("resume_recording").is_object());
  EXPECT_EQ(falla("resume_recording"), "la grabación ya está en marcha");
  esperar(1.1);
  ok("pause_recording");
  ok("resume_recording");
  esperar(1.1);
  EXPECT_EQ(entero("SELECT count(*) FROM takes"), 3);

  auto fin = ok("stop_recording");
  const double reloj = std::chrono::duration<double>(std::chrono::steady_clock::now() - antes).count();
  EXPECT_EQ(claves(fin), (std::vector<std::string>{"id", "kind", "queued"}));
  EXPECT_EQ(estados_de_la_barra, (std::vector<int>{1, 2, 1, 2, 1, 0}));
  const auto id = fin["id"].get<std::int64_t>();
  EXPECT_EQ(fin["kind"], "meeting");
  EXPECT_EQ(fin["queued"], 1);  // meetings waiting, not jobs: its three takes count once
  EXPECT_FALSE(estados.obtener<Sessions>().bloquear());
  EXPECT_TRUE(estados.obtener<EnProceso>().copia().empty());

  auto g = base().conn();
  auto m = db::get(g, id);
  ASSERT_TRUE(m.ok()) << m.error();
  const auto& tomas = m.valor().takes;
  ASSERT_EQ(tomas.size(), 3u);
  const std::vector<std::string> sufijos{"", "-toma2", "-toma3"};
  double total = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tomas[i].ord, std::int64_t(i + 1));
    EXPECT_EQ(tomas[i].mic_path, (notas / ("nota-" + sello + sufijos[i] + ".wav")).string());
    EXPECT_EQ(tomas[i].sys_path, (notas / ("sistema-" + sello + sufijos[i] + ".wav")).string());
    EXPECT_EQ(tomas[i].source, i == 0 ? db::Origen::grabacion : db::Origen::pausa);
    EXPECT_NEAR(tomas[i].seconds, audio::wav_seconds(*tomas[i].mic_path).value(), 1e-6);
    // Each take was open for at least the 1.1 s the test waited; a loaded
    // machine only makes it longer, never longer than the whole run.
    EXPECT_GE(tomas[i].seconds, 0.75);
    total += tomas[i].seconds;
  }
  EXPECT_LE(total, reloj + 0.1);
  EXPECT_EQ(tomas[0].started_at, m.valor().started_at);
  EXPECT_LE(tomas[0].started_at, tomas[1].started_at);
  EXPECT_LE(tomas[1].started_at, tomas[2].started_at);
  EXPECT_NEAR(m.valor().audio_seconds, total, 1e-6);
  EXPECT_EQ(m.valor().kind, "meeting");
  EXPECT_EQ(m.valor().title, default_title("meeting", m.valor().started_at));
  EXPECT_EQ(m.valor().audio_path, tomas[0].mic_path);
  // The stand-in tool's silent track leaves its note on the meeting.
  ASSERT_TRUE(m.valor().capture_note);
}

TEST_F(Grabadora, MarcasDuranteLaGrabacion) {
  EXPECT_EQ(falla("add_mark"), fallos::humanizar("no hay grabación en curso"));
  const auto antes = std::chrono::steady_clock::now();
  ok("start_recording");
  esperar(0.6);
  const double primera = ok("add_mark").get<double>();
  // At least most of the wait, at most the time since the start.
  EXPECT_GE(primera, 0.3);
  EXPECT_LE(primera, std::chrono::duration<double>(std::chrono::steady_clock::now() - antes).count() + 0.1);
  ok("pause_recording");
  EXPECT_EQ(falla("add_mark"), fallos::humanizar("la grabación está en pausa: reanúdala para marcar"));
  ok("resume_recording");
  esperar(0.6);
  const double segunda = ok("add_mark").get<double>();
  // The closed take's seconds count: meeting time, not take time.
  EXPECT_GT(segunda, primera + 0.4);
  // Stored at once while recording, and exactly once after the stop.
  EXPECT_EQ(entero("SELECT count(*) FROM marks"), 2);
  const auto id = ok("stop_recording")["id"].get<std::int64_t>();
  EXPECT_EQ(entero("SELECT count(*) FROM marks WHERE meeting_id = " + std::to_string(id)), 2);
  auto g = base().conn();
  auto marcas = db::marks_of(g, id);
  ASSERT_TRUE(marcas.ok());
  ASSERT_EQ(marcas.valor().size(), 2u);
  EXPECT_NEAR(marcas.valor()[0].at_seconds, primera, 1e-9);
  EXPECT_NEAR(marcas.valor()[1].at_seconds, segunda, 1e-9);
}

TEST_F(Grabadora, NegativasDeLosComandos) {
  const std::string sin_sesion = "no hay ninguna grabación en curso";
  for (const char* cmd : {"pause_recording", "resume_recording", "stop_recording"})
    EXPECT_EQ(falla(cmd), sin_sesion) << cmd;
  EXPECT_EQ(falla("set_recording_context", {{"text", "x"}}), sin_sesion);
  EXPECT_EQ(falla("set_recording_languages", {{"languages", "es"}}), sin_sesion);

  struct Caso {
    std::string nombre;
    json args;
    std::function<void()> preparar;
    std::string texto;
  };
  std::vector<Caso> casos{
      {"idiomas", {{"languages", "  xx+es "}}, [] {}, "idiomas desconocidos: xx+es"},
      {"aviso", {{"aviso", "Voz"}}, [] {}, "forma de aviso desconocida: Voz"},
      {"dictado", json::object(), [this] { enganches->dictando = [](Estados&) { return true; }; },
       "estás dictando: termina el dictado (presiona el atajo otra vez) antes de grabar"},
      {"prueba", json::object(), [this] { estados.obtener<PruebaDePistas>().activa = true; },
       "espera a que termine la prueba de tus dos pistas: son 5 segundos"},
      {"modelo", json::object(),
       [this] { enganches->exigir_modelo = [](Estados&) { return std::optional<std::string>("falta el modelo"); }; },
       fallos::humanizar("falta el modelo")},
      {"permiso", json::object(), [this] { audio->permiso = "denied"; },
       fallos::humanizar("permiso de micrófono denegado: el servidor de sonido no deja a Nuvaro oírte; revisa la "
                         "entrada en la configuración del sistema › Sonido")},
      {"microfono", json::object(), [this] { audio->quitar(1); }, ""},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    estados.obtener<MicrofonoParaLaSiguiente>().poner(std::string("Micrófono USB"));
    c.preparar();
    auto e = falla("start_recording", c.args);
    if (!c.texto.empty()) EXPECT_EQ(e, c.texto);
    EXPECT_FALSE(estados.obtener<Sessions>().bloquear());
    EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
    // A refusal before the take opens leaves the next-recording choice alone;
    // one from opening the take puts it back.
    EXPECT_EQ(estados.obtener<MicrofonoParaLaSiguiente>().ver(), std::optional<std::string>("Micrófono USB"));
    enganches->dictando = [](Estados&) { return false; };
    estados.obtener<PruebaDePistas>().activa = false;
    enganches->exigir_modelo = [](Estados&) { return std::optional<std::string>(); };
    audio->permiso = "granted";
  }

  sin_sistema();
  falso::Disp mic;
  mic.nombre = "Micrófono USB";
  mic.entrada = true;
  audio->poner(1, mic);
  audio->entrada_por_defecto_es(1);
  ok("start_recording", {{"languages", "   "}});
  EXPECT_EQ(falla("start_recording"), "ya hay una grabación en curso");
  {
    auto g = estados.obtener<Sessions>().bloquear();
    EXPECT_FALSE(g->languages);
    EXPECT_FALSE(g->sistema);  // the setting is off
  }
  esperar(0.3);
  ok("stop_recording");
}

TEST_F(Grabadora, ReglasDeCierreDeLaToma) {
  sin_sistema();
  microfono.parar();

  // No samples and no system track: the take is dropped, its file deleted,
  // the stop fails and the row is gone.
  ok("start_recording");
  std::string nota;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    nota = g->recording->path()->string();
  }
  esperar(0.3);
  EXPECT_EQ(falla("stop_recording"), fallos::humanizar("no se capturó audio — ¿está concedido el permiso de micrófono?"));
  EXPECT_FALSE(fs::exists(nota));
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
  EXPECT_TRUE(estados.obtener<EnProceso>().copia().empty());

  // No samples but a system track with sound: kept with the system track alone.
  auto sys = carpeta.ruta() / "otro-lado.wav";
  apoyo::toma_grabada(sys, 1.5);
  ::setenv("KQTAP_WAV", sys.c_str(), 1);
  enganches->ruta_de_kqtap = [] {
    return std::optional<fs::path>(fs::path(NUVARO_SOURCE_DIR) / "tests/grabacion/kqtap_copia.sh");
  };
  auto a = ok("start_recording", {{"captureSystem", true}});
  EXPECT_TRUE(a["system"].get<bool>());
  esperar(0.3);
  auto fin = ok("stop_recording");
  EXPECT_EQ(claves(fin), (std::vector<std::string>{"id", "kind", "queued"}));
  auto g = base().conn();
  auto m = db::get(g, fin["id"].get<std::int64_t>());
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.valor().takes.size(), 1u);
  EXPECT_FALSE(m.valor().takes[0].mic_path);
  ASSERT_TRUE(m.valor().takes[0].sys_path);
  EXPECT_NEAR(m.valor().takes[0].seconds, 1.5, 1e-6);
  EXPECT_EQ(m.valor().kind, "meeting");
  EXPECT_NE(m.valor().capture_note.value_or("").find("En una toma tu micrófono no entregó audio: de esa toma solo "
                                                     "quedó lo que se oyó de la otra persona."),
            std::string::npos);
}

// On an encrypted library no track of a take is on disk in plain at any
// moment: the microphone's and the system's are encrypted streams from their
// first byte, through a pause and after the stop, and the system track holds
// exactly the WAV the capture tool handed over.
TEST_F(Grabadora, EnUnaBibliotecaCifradaNingunaPistaEstaEnClaroEnNingunMomento) {
  const auto clave = cifrar_la_biblioteca();
  const auto sys = carpeta.ruta() / "otro-lado.wav";
  apoyo::escribir_wav(sys, apoyo::tono(2.1, 440.0, 0.3f, 48000), 48000);
  ::setenv("KQTAP_WAV", sys.c_str(), 1);
  enganches->ruta_de_kqtap = [] {
    return std::optional<fs::path>(fs::path(NUVARO_SOURCE_DIR) / "tests/grabacion/kqtap_copia.sh");
  };
  fs::create_directories(notas);
  // Every file of the audio folder, read over and over while the recording lasts.
  std::atomic<bool> mirando{true};
  std::set<std::string> en_claro;
  std::thread vigia([&] {
    while (mirando) {
      for (auto& n : apoyo::en_claro(notas)) en_claro.insert(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  struct Parar {
    std::atomic<bool>& mirando;
    std::thread& vigia;
    ~Parar() {
      mirando = false;
      if (vigia.joinable()) vigia.join();
    }
  } parar{mirando, vigia};

  EXPECT_TRUE(ok("start_recording", {{"captureSystem", true}})["system"].get<bool>());
  fs::path viva;
  std::string sello;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    ASSERT_TRUE(g->sistema);
    viva = g->sistema->path();
    sello = std::to_string(g->sello);
  }
  EXPECT_EQ(viva, notas / ("sistema-" + sello + ".wav.kqv"));
  // The tool's whole track handed over: on disk as records of a quarter second
  // of its 48 kHz audio each, the last part of one still in memory.
  const std::uint64_t total = fs::file_size(sys);
  constexpr std::uint64_t CUARTO = 48000 * 2 / 4;
  EXPECT_TRUE(esperar_que([&] {
    std::error_code ec;
    const auto t = fs::file_size(viva, ec);
    return !ec && t >= vault::kCabecera + total / CUARTO * (CUARTO + 16);
  }));
  esperar(0.3);
  ok("pause_recording");
  ok("resume_recording");
  esperar(0.3);
  const auto id = ok("stop_recording")["id"].get<std::int64_t>();
  mirando = false;
  vigia.join();
  EXPECT_EQ(en_claro, std::set<std::string>{});
  EXPECT_EQ(apoyo::en_claro(notas), std::vector<std::string>{});

  auto g = base().conn();
  auto m = db::get(g, id);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m.valor().takes.size(), 2u);
  EXPECT_EQ(m.valor().kind, "meeting");
  for (const auto& t : m.valor().takes) {
    ASSERT_TRUE(t.mic_path && t.sys_path);
    EXPECT_TRUE(t.mic_path->ends_with(".wav.kqv")) << *t.mic_path;
    EXPECT_TRUE(t.sys_path->ends_with(".wav.kqv")) << *t.sys_path;
    // The system track is the longer one, measured from its own header.
    EXPECT_NEAR(t.seconds, 2.1, 1e-3);
    auto a = vault::ArchivoPorTrozos::abrir(clave.bytes(), *t.sys_path);
    ASSERT_TRUE(a.ok()) << a.error();
    auto claro = a.valor().leer_rango(0, a.valor().largo());
    ASSERT_TRUE(claro.ok()) << claro.error();
    std::ifstream f(sys, std::ios::binary);
    const std::vector<unsigned char> esperado((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(claro.valor() == esperado);
  }
}

TEST_F(Grabadora, SinHerramientaDeSistemaGrabaSoloElMicrofono) {
  enganches->ruta_de_kqtap = [] { return std::optional<fs::path>(); };
  auto a = ok("start_recording");
  EXPECT_FALSE(a["system"].get<bool>());
  EXPECT_EQ(a["systemError"], fallos::humanizar(sidecar::mensaje_falta()));
  esperar(0.5);
  ok("pause_recording");
  ok("resume_recording");  // a second failure does not repeat the note
  esperar(0.5);
  auto fin = ok("stop_recording");
  EXPECT_EQ(claves(fin), (std::vector<std::string>{"id", "kind", "queued"}));
  EXPECT_EQ(fin["kind"], "note");
  auto nota = texto("SELECT capture_note FROM meetings");
  const std::string frase = "No se pudo capturar el audio del sistema: " + fallos::humanizar(sidecar::mensaje_falta()) +
                            ". Solo se grabó tu micrófono.";
  ASSERT_TRUE(nota);
  EXPECT_EQ(nota->find(frase), nota->rfind(frase));
  EXPECT_NE(nota->find(frase), std::string::npos);
}

TEST_F(Grabadora, LaEntregaGuardaLasTomasLasProtegeYDespuesLasEncola) {
  sin_sistema();
  struct Visto {
    std::int64_t id = 0;
    fs::path datos;
    std::size_t reclamadas = 0;
    std::int64_t tomas = -1, trabajos = -1;
    std::string estado;
  } visto;
  // The protection runs after the takes are stored and before any job exists,
  // with the files claimed and without `Db` held (it takes it itself).
  enganches->proteger_la_grabacion = [&](Estados& e, const fs::path& datos, std::int64_t id) -> Hecho {
    visto.id = id;
    visto.datos = datos;
    visto.reclamadas = e.obtener<EnProceso>().copia().size();
    auto leer = std::async(std::launch::async, [&] {
      auto g = e.obtener<db::Db>().conn();
      visto.tomas = prueba::entero(g, "SELECT count(*) FROM takes WHERE meeting_id = " + std::to_string(id));
      visto.trabajos = prueba::entero(g, "SELECT count(*) FROM transcription_jobs");
      visto.estado = prueba::entero(g, "SELECT transcript_state = 'grabando' FROM meetings WHERE id = " +
                                           std::to_string(id)) == 1
                         ? "grabando"
                         : "otro";
    });
    EXPECT_EQ(leer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Db held during protection";
    return hecho();
  };
  ok("start_recording");
  esperar(0.4);
  ok("pause_recording");
  ok("resume_recording");
  esperar(0.4);
  auto fin = ok("stop_recording");
  EXPECT_EQ(claves(fin), (std::vector<std::string>{"id", "kind", "queued"}));
  const auto id = fin["id"].get<std::int64_t>();
  EXPECT_EQ(visto.id, id);
  EXPECT_EQ(visto.datos, arranque::carpeta_de_datos().valor());
  EXPECT_EQ(visto.reclamadas, 2u);  // both takes were claimed while they were stored
  EXPECT_EQ(visto.tomas, 2);
  EXPECT_EQ(visto.trabajos, 0);
  EXPECT_EQ(visto.estado, "grabando");
  // Then one job per take.
  EXPECT_EQ(texto("SELECT transcript_state FROM meetings"), "pendiente");
  EXPECT_EQ(texto("SELECT group_concat(take_ord, ',') FROM (SELECT take_ord FROM transcription_jobs ORDER BY take_ord)"),
            "1,2");
  EXPECT_TRUE(estados.obtener<EnProceso>().copia().empty());
  // The saved meeting and its jobs are in the library's file itself: a copy
  // of it made without its log file holds them.
  EXPECT_EQ(entero_sin_el_registro(carpeta.ruta(), clave_de(0x42),
                                   "SELECT count(*) FROM transcription_jobs WHERE meeting_id = " + std::to_string(id)),
            2);

  // A failing protection keeps the meeting and its takes "grabando" with no
  // jobs (taken up again at the next start) and says so.
  enganches->proteger_la_grabacion = [](Estados&, const fs::path&, std::int64_t) -> Hecho {
    return error("no se pudo retirar el audio en claro: disco lleno");
  };
  ok("start_recording");
  std::string archivo;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    archivo = g->recording->path()->string();
  }
  esperar(0.4);
  EXPECT_EQ(falla("stop_recording"),
            "no se pudo retirar el audio en claro: disco lleno. La grabación se guardó igualmente: podrás "
            "recuperarla desde la pantalla principal.");
  EXPECT_TRUE(fs::exists(archivo));
  const auto otra = entero("SELECT meeting_id FROM takes WHERE mic_path = '" + archivo + "'");
  EXPECT_EQ(texto("SELECT transcript_state FROM meetings WHERE id = " + std::to_string(otra)), "grabando");
  EXPECT_EQ(entero("SELECT count(*) FROM transcription_jobs WHERE meeting_id = " + std::to_string(otra)), 0);
  EXPECT_TRUE(estados.obtener<EnProceso>().copia().empty());
  EXPECT_FALSE(estados.obtener<Sessions>().bloquear());
}

TEST_F(Grabadora, UnHuecoLargoDelMicrofonoDejaSuNota) {
  sin_sistema();
  falso::RelojesFalsos relojes;
  enganches->opciones_del_microfono.relojes = relojes.relojes();
  ok("start_recording");
  esperar(0.3);
  relojes.avanzar(15);  // the input stalls for 15 s: the writer fills it with silence
  esperar(0.4);
  auto fin = ok("stop_recording");
  EXPECT_EQ(claves(fin), (std::vector<std::string>{"id", "kind", "queued"}));
  auto nota = texto("SELECT capture_note FROM meetings WHERE id = " + std::to_string(fin["id"].get<std::int64_t>()));
  ASSERT_TRUE(nota);
  // The note names the stretch with its times, in the meeting's seconds.
  EXPECT_TRUE(std::regex_search(*nota, std::regex("^El micrófono no entregó audio durante 1[45] s en total, del 00:00 al "
                                                  "00:1[56] \\(el equipo se durmió o se bloqueó, o el micrófono se "
                                                  "desconectó\\): ese rato quedó en silencio en la grabación\\.$")))
      << *nota;
}

TEST_F(Grabadora, LosRatosSinLaLlamadaVanALaToma) {
  sin_sistema();
  falso::RelojesFalsos relojes;
  enganches->opciones_del_microfono.relojes = relojes.relojes();
  {
    std::lock_guard l(audio->m);
    audio->apps = {"zoom"};
  }
  ok("start_recording");
  esperar(0.4);
  relojes.avanzar(2);
  esperar(0.4);
  {
    std::lock_guard l(audio->m);
    audio->apps.clear();  // the call application lets go of the microphone at 2 s
  }
  esperar(0.4);
  relojes.avanzar(5);
  esperar(0.4);
  auto fin = ok("stop_recording");
  EXPECT_EQ(claves(fin), (std::vector<std::string>{"id", "kind", "queued"}));
  auto g = base().conn();
  auto tramos = db::silenciado_de(g, fin["id"].get<std::int64_t>(), 1);
  ASSERT_EQ(tramos.size(), 1u);
  EXPECT_NEAR(tramos[0].desde, 2.0, 0.01);
  EXPECT_NEAR(tramos[0].hasta, 7.0, 0.01);
}

TEST_F(Grabadora, DescartarBorraLasTomasYLaFila) {
  sin_sistema();
  ok("start_recording");
  esperar(0.4);
  ok("pause_recording");
  ok("resume_recording");
  esperar(0.4);
  auto suelta = estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>());
  ASSERT_TRUE(suelta);
  auto& s = *suelta->first;
  std::vector<std::string> rutas = rutas_de(s);
  ASSERT_EQ(rutas.size(), 2u);  // the closed take and the live one
  {
    auto g = base().conn();
    EXPECT_EQ(descartar_sesion(g, s), 2u);
  }
  for (const auto& r : rutas) EXPECT_FALSE(fs::exists(r)) << r;
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
}

TEST_F(Grabadora, LaFilaDelArranqueSoloSirveMientrasSigueGrabando) {
  sin_sistema();
  ok("start_recording");
  std::int64_t fila = 0;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    ASSERT_TRUE(g->meeting_id);
    fila = *g->meeting_id;
  }
  // Meanwhile the row left "grabando" (taken up as an interrupted recording).
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET transcript_state = 'lista', title = 'Retomada' WHERE id = ?1", fila)
                    .ok());
  }
  esperar(0.4);
  const auto id = ok("stop_recording")["id"].get<std::int64_t>();
  EXPECT_NE(id, fila);
  EXPECT_EQ(texto("SELECT title || '|' || transcript_state FROM meetings WHERE id = " + std::to_string(fila)),
            "Retomada|lista");
  EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE meeting_id = " + std::to_string(id)), 1);
  EXPECT_EQ(texto("SELECT transcript_state FROM meetings WHERE id = " + std::to_string(id)), "pendiente");
}

TEST_F(Grabadora, LosFallosAlGuardarElContextoYLosIdiomasDicenQueFallo) {
  sin_sistema();
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"context", "no se pudo guardar el contexto de la grabación: "},
      {"languages", "no se pudo guardar los idiomas de la grabación: "},
  };
  for (const auto& [columna, prefijo] : casos) {
    {
      auto g = base().conn();
      const std::string sql = "CREATE TRIGGER cerrada BEFORE UPDATE OF " + columna +
                              " ON meetings BEGIN SELECT RAISE(ABORT, 'columna cerrada'); END";
      ASSERT_TRUE(db::ejecutar_lote(g, sql.c_str()).ok());
    }
    ok("start_recording", {{"context", "algo"}, {"languages", "es"}});
    esperar(0.3);
    EXPECT_EQ(falla("stop_recording"),
              prefijo + "columna cerrada. La grabación se guardó igualmente: podrás recuperarla desde la pantalla "
                        "principal.")
        << columna;
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar_lote(g, "DROP TRIGGER cerrada").ok());
  }
}

TEST_F(Grabadora, LaNotaDeCapturaSeAnadeAunqueLaFilaYaLaTenga) {
  enganches->ruta_de_kqtap = [] { return std::optional<fs::path>(); };
  ok("start_recording");
  const std::string frase = "No se pudo capturar el audio del sistema: " + fallos::humanizar(sidecar::mensaje_falta()) +
                            ". Solo se grabó tu micrófono.";
  std::int64_t fila = 0;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    ASSERT_TRUE(g->meeting_id);
    fila = *g->meeting_id;
    EXPECT_EQ(g->capture_note, frase);
  }
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET capture_note = ?1 WHERE id = ?2", frase, fila).ok());
  }
  esperar(0.4);
  EXPECT_EQ(ok("stop_recording")["id"], fila);
  EXPECT_EQ(texto("SELECT capture_note FROM meetings WHERE id = " + std::to_string(fila)), frase + " " + frase);
}

}  // namespace
}  // namespace prueba

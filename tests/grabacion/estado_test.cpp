// The recording status, the system-audio switch during a recording and the
// consent-notice commands, through the dispatcher on the recording bench.
#include "apoyo_grabacion.hpp"

#include "base/eventos.hpp"
#include "grabacion/estado.hpp"
#include "base/reloj.hpp"
#include "grabacion/sueno.hpp"

using namespace prueba;

namespace {

// The recording bench with the status commands registered on its dispatcher and a listener that
// keeps the name of each event emitted. The listener and the tests share eventos_vistos, so both
// sides take m_eventos around it.
class Estado : public Grabadora {
 protected:
  std::mutex m_eventos;
  std::vector<std::string> eventos_vistos;

  void SetUp() override {
    Grabadora::SetUp();
    grabacion::registrar_comandos_de_estado(despachador);
    eventos::instalar([this](const std::string& e, const json&, const eventos::Destino&) {
      std::lock_guard g(m_eventos);
      eventos_vistos.push_back(e);
    });
  }
  void TearDown() override {
    // The listener captures this fixture by pointer, so it is removed before the base teardown and
    // before the members it writes to are destroyed.
    eventos::instalar(nullptr);
    Grabadora::TearDown();
  }
  // Reads the stored setting from the database, so a test checks what was saved and not only what
  // the command answered.
  std::optional<std::string> ajuste(const std::string& clave) {
    auto g = base().conn();
    return db::get_setting(g, clave);
  }
  // Counts the takes the session has already closed; the live one is not among them. After a
  // switch in mid-recording this gives 1 while recording_status says 2 takes. Without a session it
  // gives 0.
  std::size_t tomas_de_la_sesion() {
    auto g = estados.obtener<Sessions>().bloquear();
    return g ? g->tomas.size() : 0;
  }
};

// The whole set of keys of recording_status, with or without a session. The test below also
// compares the sizes, so a key added to the answer has to be added here too.
const std::vector<std::string> CLAVES = {
    "recording", "paused",  "takes", "elapsed",    "system",   "system_wanted", "system_unavailable", "mic",
    "health",    "system_status", "system_error", "marks", "context", "disk", "continuing",
    "queued",    "eco",     "audifonos", "languages", "call", "sleep_pause", "dictation", "disk_wait"};

}  // namespace

// What the capture can do, apart from the setting: Ajustes says from it
// whether a kept held-key recording becomes a meeting or a voice note.
TEST_F(Estado, DiceCuandoElAudioDelSistemaNoSePuedeCapturar) {
  constexpr recorder::DeviceId ALTAVOZ = 900;
  falso::Disp salida;
  salida.nombre = "Altavoz";
  salida.salida = true;
  audio->poner(ALTAVOZ, salida);
  // Kept because the loop replaces the hook with one that finds no tool; it serves the cases that
  // have the tool and is put back at the end.
  const auto herramienta = enganches->ruta_de_kqtap;
  struct Caso {
    const char* que;
    bool con_herramienta, con_salida;
    std::optional<std::string> motivo;
  };
  const Caso casos[] = {
      {"the tool and an output", true, true, std::nullopt},
      {"no capture tool", false, true, sidecar::mensaje_falta()},
      {"no output", true, false,
       "el servidor de sonido no tiene ninguna salida de la que grabar lo que suena en el equipo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    enganches->ruta_de_kqtap = c.con_herramienta ? herramienta : [] { return std::optional<fs::path>(); };
    audio->def_out = c.con_salida ? std::optional<recorder::DeviceId>(ALTAVOZ) : std::nullopt;
    const auto s = ok("recording_status");
    // True in all three cases, even when nothing can be captured: the user's setting and the
    // ability to capture are reported apart, and a missing tool or output must not look like the
    // setting being off.
    EXPECT_TRUE(s["system_wanted"].get<bool>());
    if (c.motivo)
      EXPECT_EQ(s["system_unavailable"], *c.motivo);
    else
      EXPECT_TRUE(s["system_unavailable"].is_null()) << s["system_unavailable"];
  }
  enganches->ruta_de_kqtap = herramienta;
}

TEST_F(Estado, SinSesionDiceQueMicrofonoUsariaLaSiguiente) {
  // No audio folder (nor its parent) yet: no disk figures.
  EXPECT_TRUE(ok("recording_status")["disk"].is_null());
  // With the folder in place the same command has a disk to measure, so from here on "disk" is an
  // object and no longer null.
  fs::create_directories(notas);
  auto s = ok("recording_status");
  for (const auto& k : CLAVES) EXPECT_TRUE(s.contains(k)) << k;
  // Together with the loop above this makes the match exact: the loop finds missing keys, the size
  // finds extra ones.
  EXPECT_EQ(s.size(), CLAVES.size());
  EXPECT_FALSE(s["recording"].get<bool>());
  EXPECT_FALSE(s["paused"].get<bool>());
  EXPECT_EQ(s["takes"], 0);
  EXPECT_EQ(s["elapsed"], 0);
  EXPECT_FALSE(s["system"].get<bool>());
  EXPECT_TRUE(s["system_wanted"].get<bool>());
  EXPECT_EQ(s["mic"], "Micrófono USB");  // the system default input
  for (const char* k : {"health", "system_status", "call", "sleep_pause", "continuing", "context"})
    EXPECT_TRUE(s[k].is_null()) << k;
  EXPECT_EQ(s["marks"], 0);
  ASSERT_TRUE(s["disk"].is_object());
  EXPECT_GT(s["disk"]["freeBytes"].get<std::uint64_t>(), 0u);

  // The remembered choice wins over the default, the one-shot choice over both.
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "micDevice", "Micrófono de estudio").ok());
  }
  EXPECT_EQ(ok("recording_status")["mic"], "Micrófono de estudio");
  // Set while the remembered choice is still stored, so the answer shows which of the two wins and
  // not just that the one-shot choice is read.
  estados.obtener<MicrofonoParaLaSiguiente>().poner("Solo esta vez");
  EXPECT_EQ(ok("recording_status")["mic"], "Solo esta vez");

  sin_sistema();
  EXPECT_FALSE(ok("recording_status")["system_wanted"].get<bool>());
}

TEST_F(Estado, GrabandoYEnPausa) {
  ok("start_recording", {{"aviso", "voz"}, {"context", "  Con Kuvo  "}});
  // Waits 0.6 s and later asks for more than 0.3 s elapsed: the margin leaves room for the time
  // the capture takes to start.
  esperar(0.6);
  auto s = ok("recording_status");
  EXPECT_TRUE(s["recording"].get<bool>());
  EXPECT_FALSE(s["paused"].get<bool>());
  EXPECT_EQ(s["takes"], 1);
  EXPECT_GT(s["elapsed"].get<double>(), 0.3);
  EXPECT_TRUE(s["system"].get<bool>());
  ASSERT_TRUE(s["health"].is_object());
  EXPECT_EQ(s["health"]["device"], "Micrófono USB");
  ASSERT_TRUE(s["system_status"].is_object());
  EXPECT_TRUE(s["system_status"]["started"].get<bool>());
  EXPECT_EQ(s["context"], "Con Kuvo");
  EXPECT_TRUE(s["audifonos"].is_null());
  EXPECT_TRUE(s["continuing"].is_null());

  ok("add_mark");
  ok("pause_recording");
  auto p1 = ok("recording_status");
  EXPECT_TRUE(p1["paused"].get<bool>());
  EXPECT_EQ(p1["takes"], 1);
  EXPECT_EQ(p1["marks"], 1);
  EXPECT_FALSE(p1["system"].get<bool>());
  EXPECT_TRUE(p1["health"].is_null());
  EXPECT_TRUE(p1["system_status"].is_null());
  EXPECT_TRUE(p1["sleep_pause"].is_null());
  esperar(0.4);
  auto p2 = ok("recording_status");
  // Compared for exact equality across a wait of 0.4 s: while paused, the elapsed time must not
  // follow a running clock, or the second reading would be larger.
  EXPECT_EQ(p1["elapsed"].get<double>(), p2["elapsed"].get<double>());

  // A pause the recording took by itself explains itself.
  {
    auto g = estados.obtener<Sessions>().bloquear();
    // Put into the session by hand, since the bench does not really sleep. The 125 s come back
    // untouched in "seconds", while the notice rounds them to whole minutes: 125 / 60 is 2.08,
    // hence "2 min". The block gives the lock back before the next command runs.
    g->pausa_sola = sueno::PausaSola{sueno::PausaSola::Motivo::Sueno, 125.0};
  }
  auto p3 = ok("recording_status");
  ASSERT_TRUE(p3["sleep_pause"].is_object());
  EXPECT_EQ(p3["sleep_pause"]["reason"], "sleep");
  EXPECT_EQ(p3["sleep_pause"]["seconds"], 125.0);
  EXPECT_EQ(p3["sleep_pause"]["notice"], "Se pausó al cerrar la laptop (dormida 2 min)");

  ok("resume_recording");
  auto r = ok("recording_status");
  EXPECT_EQ(r["takes"], 2);
  // Resuming adds to the time of the closed take and does not start again from zero. Equality is
  // allowed because the new take may have just opened.
  EXPECT_GE(r["elapsed"].get<double>(), p2["elapsed"].get<double>());
  EXPECT_TRUE(r["sleep_pause"].is_null());
  ok("stop_recording");
  EXPECT_FALSE(ok("recording_status")["recording"].get<bool>());
}

TEST(EstadoDeGrabacion, EspacioEnDisco) {
  const std::string casi = "el disco está casi lleno: queda espacio para unos ";
  const std::string lleno =
      "el disco está lleno: la grabación se va a cortar en menos de un minuto. Libera espacio ya o para y guarda.";
  // What a second of a take writes: the microphone alone, or with the
  // system track at the output's rate (44.1 kHz here: 88,200 bytes a
  // second, 7.21 MB a minute in all, not the 3.84 MB of two 16 kHz tracks).
  const double mic = grabacion::BYTES_POR_SEGUNDO_DEL_MICROFONO;
  // 32,000 bytes a second for the microphone plus 88,200 for the system track make 120,200, or
  // 7,212,000 a minute, the figure used below for exactly one minute.
  const double con_44 = mic + 44'100 * 2;
  struct Caso {
    std::uint64_t libres;
    double bytes_por_segundo;
    double minutos;
    std::optional<std::string> problema;
  };
  // The cases sit on both sides of each change of text. Ten minutes exactly gives no warning,
  // while 5.2 does. The minutes shown are cut to whole ones: 30,000,000 bytes at 7,212,000 a
  // minute is 4.16, shown as 4. Exactly one minute has its own singular text, and anything under
  // it, such as 0.52, counts as a full disk.
  const std::vector<Caso> casos = {
      {30'000'000, mic, 15.625, std::nullopt},
      {30'000'000, con_44, 30'000'000 / (con_44 * 60), casi + "4 minutos de grabación. Libera espacio o para y guarda."},
      {10'000'000, mic, 10'000'000 / 1'920'000.0, casi + "5 minutos de grabación. Libera espacio o para y guarda."},
      {1'000'000, mic, 1'000'000 / 1'920'000.0, lleno},
      {19'200'000, mic, 10, std::nullopt},
      {1'920'000, mic, 1, "el disco está casi lleno: queda espacio para un minuto de grabación. Libera espacio o para y guarda."},
      // 3.84 MB: a minute of two 16 kHz tracks, but half a minute at 44.1 kHz.
      {3'840'000, con_44, 3'840'000 / (con_44 * 60), lleno},
      {7'212'000, con_44, 1, "el disco está casi lleno: queda espacio para un minuto de grabación. Libera espacio o para y guarda."},
      {0, mic, 0, lleno},
  };
  for (const auto& c : casos) {
    auto d = grabacion::espacio_en_disco(c.libres, c.bytes_por_segundo);
    EXPECT_EQ(d["freeBytes"], c.libres);
    EXPECT_DOUBLE_EQ(d["minutesLeft"].get<double>(), c.minutos) << c.libres;
    if (c.problema)
      EXPECT_EQ(d["problem"], *c.problema) << c.libres;
    else
      EXPECT_TRUE(d["problem"].is_null()) << c.libres;
  }
}

TEST(EstadoDeGrabacion, TextoDeLaPausaSola) {
  using M = sueno::PausaSola::Motivo;
  // A missing duration is treated differently by each reason: a freeze falls back to "30 s", while
  // a sleep leaves out the parenthesis altogether.
  const std::vector<std::pair<sueno::PausaSola, std::string>> casos = {
      {{M::Congelado, std::nullopt}, "Se pausó porque la grabación se quedó congelada 30 s"},
      {{M::Congelado, 90.0}, "Se pausó porque la grabación se quedó congelada 2 min"},
      {{M::Sueno, std::nullopt}, "Se pausó al cerrar la laptop"},
      {{M::Sueno, 5400.0}, "Se pausó al cerrar la laptop (dormida 1 h 30 min)"},
  };
  for (const auto& [p, t] : casos) EXPECT_EQ(p.texto(), t);
  // Each limit is tested from both sides. Below a minute it rounds to seconds, and 59.5 already
  // becomes "1 min". Above that it rounds to the nearest minute: 89 s is 1.48, so 1, and 90 s is
  // 1.5, so 2. Minutes are rounded before hours are split off, so 3570 s is 59.5, then 60, and
  // reads "1 h", never "60 min". Negative and NaN lengths give "0 s".
  const std::vector<std::pair<double, std::string>> duraciones = {
      {-3, "0 s"}, {std::nan(""), "0 s"}, {59.4, "59 s"}, {59.5, "1 min"}, {89, "1 min"},
      {90, "2 min"}, {3569, "59 min"}, {3570, "1 h"}, {5400, "1 h 30 min"}};
  for (const auto& [s, t] : duraciones) EXPECT_EQ(sueno::cuanto(s), t) << s;
}

// With no live take there is nothing to switch, so the command stores the setting and answers that
// it applies now. The short answer, without "system" or "systemError", is compared whole.
TEST_F(Estado, SistemaSinSesionOEnPausaSoloGuardaElAjuste) {
  auto r = ok("set_system_capture", {{"enabled", false}});
  EXPECT_EQ(r, json({{"applies_now", true}, {"enabled", false}}));
  EXPECT_EQ(ajuste("capture_system"), "off");

  ok("start_recording", {{"aviso", "voz"}});
  esperar(0.5);
  ok("pause_recording");
  r = ok("set_system_capture", {{"enabled", true}});
  EXPECT_EQ(r, json({{"applies_now", true}, {"enabled", true}}));
  EXPECT_EQ(ajuste("capture_system"), "on");
  // Still the one take closed by the pause: turning the system audio on must not open a take
  // behind a paused recording.
  EXPECT_EQ(tomas_de_la_sesion(), 1u);
  EXPECT_TRUE(ok("recording_status")["system_status"].is_null());
  // The resume picks the setting up.
  ok("resume_recording");
  EXPECT_TRUE(ok("recording_status")["system_status"].is_object());
  ok("stop_recording");
}

// The two directions are not symmetrical. Turning the capture on needs a new take, because the
// live one was opened without a system track; turning it off only stops that track inside the same
// take. The take count therefore goes from 1 to 2 on the way on and stays at 2 on the way off.
TEST_F(Estado, EncenderYApagarElSistemaAMediaGrabacion) {
  // The setting is off before the start, so the first take has the microphone alone; the saved
  // meeting is checked for that at the end.
  sin_sistema();
  ok("start_recording", {{"aviso", "voz"}});
  esperar(0.5);
  EXPECT_TRUE(ok("recording_status")["system_status"].is_null());

  // On: the live take closes and the next opens with both tracks.
  auto r = ok("set_system_capture", {{"enabled", true}});
  EXPECT_TRUE(r["applies_now"].get<bool>());
  EXPECT_TRUE(r["enabled"].get<bool>());
  EXPECT_TRUE(r["system"].get<bool>());
  EXPECT_TRUE(r.contains("systemError"));
  EXPECT_TRUE(r.contains("systemStarting"));
  EXPECT_EQ(tomas_de_la_sesion(), 1u);
  auto s = ok("recording_status");
  EXPECT_EQ(s["takes"], 2);
  EXPECT_TRUE(s["system_status"].is_object());

  // On again: nothing changes.
  EXPECT_EQ(ok("set_system_capture", {{"enabled", true}}), json({{"applies_now", true}, {"enabled", true}}));
  EXPECT_EQ(ok("recording_status")["takes"], 2);

  // Off: the capture stops, the same take goes on and keeps its track.
  esperar(0.5);
  EXPECT_EQ(ok("set_system_capture", {{"enabled", false}}), json({{"applies_now", true}, {"enabled", false}}));
  s = ok("recording_status");
  EXPECT_EQ(s["takes"], 2);
  EXPECT_FALSE(s["recording"].is_null());
  EXPECT_FALSE(s["system"].get<bool>());
  EXPECT_TRUE(s["system_status"].is_null());
  EXPECT_FALSE(s["system_wanted"].get<bool>());
  esperar(0.3);
  auto fin = ok("stop_recording");
  // What was saved must tell the same story as the status did: no system track in the first take,
  // and in the second both tracks, with the system file still on disk although its capture was
  // stopped before the end.
  auto g = base().conn();
  auto m = db::get(g, fin["id"].get<std::int64_t>());
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m.valor().takes.size(), 2u);
  EXPECT_FALSE(m.valor().takes[0].sys_path.has_value());
  ASSERT_TRUE(m.valor().takes[1].sys_path.has_value());
  EXPECT_TRUE(fs::exists(*m.valor().takes[1].sys_path));
  EXPECT_TRUE(m.valor().takes[1].mic_path.has_value());
}

TEST_F(Estado, EncenderSinPoderGrabarAhoraQuedaParaLaSiguienteToma) {
  sin_sistema();
  ok("start_recording", {{"aviso", "voz"}});
  // Installed after the start, so that only the switch meets the refusal. The check has to come
  // before the live take is closed: the status below still shows one take and no pause, so a
  // refusal costs the recording nothing.
  enganches->exigir_microfono = [] { return std::optional<std::string>("permiso de micrófono denegado: ya no"); };
  auto r = ok("set_system_capture", {{"enabled", true}});
  EXPECT_FALSE(r["applies_now"].get<bool>());
  EXPECT_TRUE(r["enabled"].get<bool>());
  // The reason reaches the user through fallos::humanizar, not as the raw error. The command
  // itself succeeds, because the setting was saved and only its effect is put off.
  EXPECT_EQ(r["reason"], fallos::humanizar("permiso de micrófono denegado: ya no"));
  EXPECT_EQ(ajuste("capture_system"), "on");
  auto s = ok("recording_status");
  EXPECT_EQ(s["takes"], 1);
  EXPECT_FALSE(s["paused"].get<bool>());
  enganches->exigir_microfono = nullptr;
  // The take must hold some audio before the stop, or the stop rightly says
  // none was captured.
  esperar(0.5);
  ok("stop_recording");
}

// Here the refusal comes too late to keep the live take: it is already closed when opening the
// next one fails. The recording must then be left paused and say so, not appear to go on without
// capturing.
TEST_F(Estado, SiLaNuevaTomaNoAbreLaGrabacionQuedaEnPausa) {
  sin_sistema();
  ok("start_recording", {{"aviso", "voz"}});
  esperar(0.5);
  // Drops the states sent by the start, so the comparison below sees only what the failed switch
  // sent.
  estados_de_la_barra.clear();
  // No microphone at all any more: the next take cannot open.
  audio->entrada_por_defecto_es(std::nullopt);
  audio->quitar(1);
  const std::string e = falla("set_system_capture", {{"enabled", true}});
  // A position of 0 from rfind means the message starts with this text. The cause that follows is
  // not compared, only the closing advice to resume.
  EXPECT_EQ(e.rfind("no se pudo abrir la nueva toma: ", 0), 0u) << e;
  EXPECT_NE(e.find(". La grabación quedó en pausa: da clic en Reanudar."), std::string::npos) << e;
  auto s = ok("recording_status");
  EXPECT_TRUE(s["recording"].get<bool>());
  EXPECT_TRUE(s["paused"].get<bool>());
  EXPECT_EQ(estados_de_la_barra, std::vector<int>{2});
  {
    // One event and one bar state for the whole failure: a closing and an opening that each
    // announced themselves would show up here as more.
    std::lock_guard g(m_eventos);
    EXPECT_EQ(std::count(eventos_vistos.begin(), eventos_vistos.end(), "grabacion://estado"), 1);
  }
  // The closed take is kept: the recording can still be saved.
  auto fin = ok("stop_recording");
  EXPECT_TRUE(fin["id"].is_number_integer());
}

TEST_F(Estado, AvisoSugeridoYRecordatorio) {
  // Two folders and meetings with notices.
  {
    auto g = base().conn();
    // Meeting 11 is the telling one: its newest notice, at 250, was made with the reminder off, so
    // the answer for folder 1 must go back to its "chat" at 200, which is still newer than the
    // "voz" at 100 of meeting 10.
    for (const char* sql :
         {"INSERT INTO folders (id, name, position, created_at) VALUES (1, 'Clientes', 0, 1), (2, 'Equipo', 1, 1)",
          "INSERT INTO meetings (id, title, kind, started_at, folder_id) VALUES "
          "(10, 'a', 'meeting', 100, 1), (11, 'b', 'meeting', 200, 1), (12, 'c', 'meeting', 300, NULL), "
          "(13, 'd', 'meeting', 400, 2)",
          "INSERT INTO avisos_de_grabacion (meeting_id, metodo, at, desde_toma) VALUES "
          "(10, 'voz', 100, 1), (11, 'chat', 200, 1), (11, 'recordatorio_apagado', 250, 2), "
          "(12, 'voz', 300, 1), (13, 'recordatorio_apagado', 400, 1)"})
      ASSERT_TRUE(db::ejecutar(g, sql).ok()) << sql;
  }
  auto& destino = estados.obtener<destino::Destino>();
  struct Caso {
    std::optional<std::int64_t> carpeta;
    json meeting;
    json esperado;
  };
  const std::vector<Caso> casos = {
      // The newest notice of the folder, skipping those made with the reminder off.
      {1, nullptr, {{"metodo", "chat"}, {"carpeta", "Clientes"}}},
      // No folder: the meetings at the top of the library.
      {std::nullopt, nullptr, {{"metodo", "voz"}, {"carpeta", nullptr}}},
      // Only notices with the reminder off: nothing to suggest.
      {2, nullptr, {{"metodo", nullptr}, {"carpeta", nullptr}}},
      // Continuing a meeting looks at its own folder, not the selected one.
      {2, 10, {{"metodo", "chat"}, {"carpeta", "Clientes"}}},
      {1, 12, {{"metodo", "voz"}, {"carpeta", nullptr}}},
      // A meeting that does not exist counts as no folder.
      {1, 999, {{"metodo", "voz"}, {"carpeta", nullptr}}},
  };
  // The selected folder is set anew for each case, since a meetingId may override it. With folder
  // 2 selected and meeting 10 continued, the search runs in folder 1 and finds "chat" from meeting
  // 11: it looks at the whole folder, not only at the notices of the meeting being continued.
  for (const auto& c : casos) {
    destino.poner(c.carpeta);
    EXPECT_EQ(ok("aviso_sugerido", {{"meetingId", c.meeting}}), c.esperado) << c.meeting.dump();
  }

  EXPECT_TRUE(ok("set_recording_reminder", {{"activo", false}}).is_null());
  EXPECT_EQ(ajuste("avisoAntesDeGrabar"), "false");
  const auto apagado = ajuste("avisoApagadoEl");
  ASSERT_TRUE(apagado);
  // The moment is stored as text, in the same unit as ahora(); the tolerance of 5 covers the time
  // between the command and this check.
  EXPECT_NEAR(std::stoll(*apagado), ahora(), 5);
  {
    auto g = base().conn();
    // A recognisable value in place of the real moment: if turning the reminder on wrote the time
    // again or cleared it, the check for "123" below would fail.
    ASSERT_TRUE(db::set_setting(g, "avisoApagadoEl", "123").ok());
  }
  EXPECT_TRUE(ok("set_recording_reminder", {{"activo", true}}).is_null());
  EXPECT_EQ(ajuste("avisoAntesDeGrabar"), "true");
  EXPECT_EQ(ajuste("avisoApagadoEl"), "123");
  // Without "activo" the command must answer with an error and not assume a value.
  EXPECT_NE(falla("set_recording_reminder", json::object()), "");
}

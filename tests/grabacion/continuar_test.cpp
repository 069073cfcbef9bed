/*
 * Drives the recorder through its commands and checks what each one leaves behind in three places:
 * the live session in memory, the rows of the library, and the audio files still in flight.
 * Commands go through ok, which yields the result, or falla, which yields the error text. A
 * recording is started, left to run for a fraction of a second and stopped; the stop is what turns
 * the session into a stored meeting with takes and queued jobs. Session guards and database
 * handles live in inner blocks, so they are released before the next command runs.
 */
#include <glob.h>
#include <unistd.h>

#include "biblioteca/grabacion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "grabacion/apoyo_grabacion.hpp"
#include "reconocimiento/idiomas.hpp"
#include "base/reloj.hpp"

namespace prueba {
namespace {

// Wraps the normalizer's result in an optional so it compares directly with a nullable column, and
// the expectation follows the normalizer instead of a literal spelled here.
std::optional<std::string> idiomas_normalizados(const char* t) { return idiomas::normalizar(t); }

// Settings reach the meeting row by three routes: the folder chosen before the start, the
// arguments of the start, and the commands sent while recording. The row is read mid-recording, so
// it has to follow without waiting for the stop.
TEST_F(Grabadora, ContextoIdiomasYCarpetaQuedanEnLaReunion) {
  sin_sistema();
  std::int64_t carpeta_id;
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, created_at) VALUES ('Clientes', 1)").ok());
    carpeta_id = sqlite3_last_insert_rowid(g);
  }
  EXPECT_TRUE(ok("set_recording_folder", {{"folderId", carpeta_id}}).is_null());
  // Outer blanks must go and inner ones stay: " \n hola\nequipo \t" is stored as "hola\nequipo",
  // with its line break.
  ok("start_recording", {{"context", " \n hola\nequipo \t"}, {"languages", " en+es "}});
  // The live recording's row (stopped ones stay 'grabando' until the queue takes them).
  auto fila = [&](const char* col) {
    std::int64_t id;
    {
      auto g = estados.obtener<Sessions>().bloquear();
      // With no row the id falls back to -1. The guard ends with this block, before the query
      // below runs.
      id = g->meeting_id.value_or(-1);
    }
    // A column name cannot be bound as a parameter, so it is pasted into the SQL; the calls here
    // pass only literals.
    return texto(std::string("SELECT ") + col + " FROM meetings WHERE id = " + std::to_string(id));
  };
  EXPECT_EQ(fila("context"), "hola\nequipo");
  EXPECT_EQ(fila("languages"), idiomas_normalizados("en+es"));
  EXPECT_EQ(fila("folder_id"), std::to_string(carpeta_id));

  // Three blanks trim down to nothing, which is stored as NULL and not as an empty string, in the
  // row and in the session alike.
  ok("set_recording_context", {{"text", "   "}});
  EXPECT_EQ(fila("context"), std::nullopt);
  {
    auto g = estados.obtener<Sessions>().bloquear();
    EXPECT_FALSE(g->context);
  }
  ok("set_recording_context", {{"text", " Revisión de contrato "}});
  // The error quotes the trimmed code, and a refused change must leave the earlier languages in
  // place, as the next check shows.
  EXPECT_EQ(falla("set_recording_languages", {{"languages", " xx "}}), "idiomas desconocidos: xx");
  EXPECT_EQ(fila("languages"), idiomas_normalizados("en+es"));
  ok("set_recording_languages", {{"languages", "pt"}});
  EXPECT_EQ(fila("languages"), "pt");
  // An explicit null clears the languages; "fr" is set afterwards so that the stop has a value to
  // preserve.
  ok("set_recording_languages", {{"languages", nullptr}});
  EXPECT_EQ(fila("languages"), std::nullopt);
  ok("set_recording_languages", {{"languages", "fr"}});
  esperar(0.4);
  auto id = ok("stop_recording")["id"].get<std::int64_t>();

  // A fresh connection to the file reads what the stop stored.
  auto otra = db::open_con_clave(carpeta.ruta(), clave_de(0x42));
  ASSERT_TRUE(otra.ok());
  auto m = db::get(otra.valor(), id);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.valor().context, "Revisión de contrato");
  EXPECT_EQ(m.valor().folder_id, carpeta_id);
  EXPECT_EQ(texto("SELECT languages FROM meetings WHERE id = " + std::to_string(id)), "fr");

  // Null while idle: the next recording goes into no folder; a folder deleted
  // meanwhile counts as none.
  ok("set_recording_folder", {{"folderId", nullptr}});
  ok("start_recording");
  EXPECT_EQ(fila("folder_id"), std::nullopt);
  esperar(0.3);
  ok("stop_recording");
  // The command accepts an id that names no folder; it is the start that finds none and leaves
  // folder_id NULL.
  ok("set_recording_folder", {{"folderId", 999}});
  ok("start_recording");
  EXPECT_EQ(fila("folder_id"), std::nullopt);
  esperar(0.3);
  ok("stop_recording");
}

// With the library locked, a recording lives only in its session and its file. The flag changes
// what the app may do, while the test's own queries still read the database, which is how the zero
// counts are obtained.
TEST_F(Grabadora, BibliotecaBloqueadaGrabaSinFilaYGuardaLosArchivos) {
  sin_sistema();
  *bloqueada = true;
  ok("start_recording", {{"context", "algo"}});
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
  ok("set_recording_context", {{"text", "otra cosa"}});
  ok("set_recording_languages", {{"languages", "es"}});
  std::string archivo;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    EXPECT_EQ(g->context, "otra cosa");
    EXPECT_EQ(g->languages, "es");
    // Copied while the recording is open, because the path is needed after the stop to show that
    // the file survived.
    archivo = g->recording->path()->string();
  }
  esperar(0.4);
  EXPECT_EQ(falla("stop_recording"),
            "la app está bloqueada: el audio quedó guardado y se ofrecerá recuperarlo al desbloquear");
  EXPECT_TRUE(fs::exists(archivo));
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
  // The failed stop made no meeting, so there is no id to offer for continuing.
  EXPECT_FALSE(estados.obtener<anterior::Anterior>().ver());

  // Unlocked by the stop: the row, its notice and its takes are made then.
  ok("start_recording", {{"aviso", "voz"}});
  *bloqueada = false;
  esperar(0.4);
  const auto id = ok("stop_recording")["id"].get<std::int64_t>();
  EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE meeting_id = " + std::to_string(id)), 1);
  // The notice was given at a start that had no row to attach it to, so the session had to carry
  // it until this stop.
  EXPECT_EQ(texto("SELECT metodo FROM avisos_de_grabacion WHERE meeting_id = " + std::to_string(id)), "voz");
}

// One take from the first recording plus two from the continuation, split by a pause, must end as
// takes 1, 2 and 3 of a single meeting.
TEST_F(Grabadora, ContinuarUnaReunionAnterior) {
  sin_sistema();
  ok("start_recording", {{"context", "primera parte"}, {"languages", "es"}});
  esperar(0.6);
  const auto primera = ok("stop_recording")["id"].get<std::int64_t>();
  std::vector<std::string> previas;
  {
    auto g = base().conn();
    previas = db::rutas_de_las_tomas(db::takes_of(g, primera).valor());
  }
  ASSERT_EQ(previas.size(), 1u);

  auto oferta = ok("previous_recording");
  ASSERT_TRUE(oferta.is_object());
  EXPECT_EQ(oferta["id"], primera);
  EXPECT_EQ(oferta["locked"], false);
  EXPECT_EQ(oferta["retranscribiendo"], false);
  // The offer lasts 600 s from the stop. If the clock ticks once before this check, stop + 600
  // still equals ahora() + 599.
  EXPECT_GE(oferta["expires_at"].get<std::int64_t>(), ahora() + 599);

  // The context and languages sent here must have no effect: the session takes the context of the
  // continued meeting and holds no languages of its own.
  ok("start_recording", {{"meetingId", primera}, {"context", "ignorado"}, {"languages", "en"}});
  EXPECT_EQ(continuando_en(estados), primera);
  // The earlier take is no longer being written, yet it counts as in flight for as long as its
  // meeting is being continued.
  EXPECT_EQ(rutas_en_vuelo(estados).count(previas[0]), 1u);
  {
    auto g = estados.obtener<Sessions>().bloquear();
    EXPECT_EQ(g->context, "primera parte");
    EXPECT_FALSE(g->languages);
    // The first recording ran for about 0.6 s; half of that is enough to prove its length was
    // carried over, without depending on exact timing.
    EXPECT_GT(g->segundos_previos, 0.3);
  }
  EXPECT_EQ(falla("set_recording_languages", {{"languages", "en"}}),
            "esta grabación sigue con los idiomas que ya tenía: cámbialos al volver a transcribir");
  ok("set_recording_context", {{"text", "segunda parte"}});
  esperar(0.5);
  // The pause closes the continuation's first take and the resume opens its second, which is why
  // their sources below differ: continuacion, then pausa.
  ok("pause_recording");
  ok("resume_recording");
  esperar(0.5);
  // The stop merges the continuation into the meeting it continues: its two
  // takes follow the first one there, each with its job, and its own row is gone.
  const auto fin = ok("stop_recording");
  EXPECT_EQ(fin["id"], primera);
  EXPECT_EQ(fin["kind"], "note");
  EXPECT_FALSE(continuando_en(estados));
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 1);
  {
    auto g = base().conn();
    auto m = db::get(g, primera);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m.valor().takes.size(), 3u);
    EXPECT_EQ(m.valor().takes[0].ord, 1);
    EXPECT_EQ(m.valor().takes[1].ord, 2);
    EXPECT_EQ(m.valor().takes[2].ord, 3);
    EXPECT_EQ(m.valor().takes[1].source, db::Origen::continuacion);
    EXPECT_EQ(m.valor().takes[2].source, db::Origen::pausa);
    // The text set during the continuation was accepted, but the merge keeps the context the
    // meeting already had.
    EXPECT_EQ(m.valor().context, "primera parte");
    EXPECT_EQ(m.valor().transcript_state, "pendiente");
    EXPECT_FALSE(db::la_que_continua(g, primera));
  }
  // The inner query sorts before group_concat joins, so one string checks the number of waiting
  // jobs and the takes they belong to.
  EXPECT_EQ(texto("SELECT group_concat(take_ord, ',') FROM (SELECT take_ord FROM transcription_jobs WHERE "
                  "meeting_id = " + std::to_string(primera) + " AND estado = 'en cola' ORDER BY take_ord)"),
            "1,2,3");
  // A continuation always takes the offer's place.
  EXPECT_EQ(estados.obtener<anterior::Anterior>().ver()->first, primera);

  // Refusals: a locked meeting whose lock is closed, a meeting that is gone.
  const auto filas = entero("SELECT count(*) FROM meetings");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET locked = 1 WHERE id = ?1", primera).ok());
  }
  EXPECT_EQ(falla("start_recording", {{"meetingId", primera}}), "Ábrela para continuar: tiene candado y está cerrada");
  // A refused start must leave no session behind, or the starts that follow would meet a recording
  // in progress.
  EXPECT_FALSE(estados.obtener<Sessions>().bloquear());
  {
    auto g = base().conn();
    // The lock is lifted first, so the next refusal can only come from the pending
    // re-transcription.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET locked = 0 WHERE id = ?1", primera).ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 1)", primera).ok());
  }
  EXPECT_EQ(falla("start_recording", {{"meetingId", primera}}),
            "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla");
  // The offer is still made, but flagged, so the caller can tell that continuing would be refused
  // for now.
  EXPECT_EQ(ok("previous_recording")["retranscribiendo"], true);
  EXPECT_FALSE(falla("start_recording", {{"meetingId", 4242}}).empty());
  // None of the three refused starts left a row.
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), filas);
}

// Stop times are planted with poner, so the ten-minute limits are tested without waiting for them.
TEST_F(Grabadora, LaOfertaDeContinuarYLasGrabacionesCortas) {
  sin_sistema();
  auto& anterior = estados.obtener<anterior::Anterior>();
  ok("start_recording");
  esperar(0.3);
  const auto a = ok("stop_recording")["id"].get<std::int64_t>();

  // A short new recording five minutes after the previous stop keeps it, with
  // the stop time moved to now.
  anterior.poner(a, ahora() - 300);
  ok("start_recording");
  esperar(0.3);
  const auto b = ok("stop_recording")["id"].get<std::int64_t>();
  EXPECT_EQ(anterior.ver()->first, a);
  // The second of tolerance covers a clock tick between the stop and this reading.
  EXPECT_GE(anterior.ver()->second, ahora() - 1);

  // Past ten minutes the short one replaces it; a stop time in the future
  // never counts as recent.
  for (std::int64_t parada : {ahora() - 700, ahora() + 5000}) {
    // Each pass plants a again, because the stop of the previous pass left its own recording as
    // the offer.
    anterior.poner(a, parada);
    ok("start_recording");
    esperar(0.3);
    const auto c = ok("stop_recording")["id"].get<std::int64_t>();
    EXPECT_EQ(anterior.ver()->first, c);
    EXPECT_NE(c, b);
  }

  // The offer ends at 600 s and with the meeting; a stop time ahead of the
  // clock (the clock was set back) offers nothing.
  for (const auto& [hace, ofrecida] : std::vector<std::pair<std::int64_t, bool>>{
           {598, true}, {0, true}, {600, false}, {-5, false}, {-5000, false}}) {
    // hace is the age of the stop in seconds, so a negative one puts the stop ahead of the clock.
    // The accepted case uses 598 to leave room for a tick; 600 is already too old.
    anterior.poner(a, ahora() - hace);
    const auto oferta = ok("previous_recording");
    EXPECT_EQ(!oferta.is_null(), ofrecida) << hace;
    if (ofrecida) EXPECT_EQ(oferta["id"], a) << hace;
  }
  // Renewed just before the delete, so that only the missing meeting can explain the null.
  anterior.poner(a, ahora());
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM meetings WHERE id = ?1", a).ok());
  }
  EXPECT_TRUE(ok("previous_recording").is_null());
}

TEST_F(Grabadora, ArchivosEnVueloYReunionesOcupadas) {
  sin_sistema();
  EXPECT_TRUE(rutas_en_vuelo(estados).empty());
  EXPECT_FALSE(continuando_en(estados));
  ok("start_recording");
  esperar(0.4);
  const auto a = ok("stop_recording")["id"].get<std::int64_t>();
  ok("start_recording", {{"meetingId", a}});
  esperar(0.3);
  ok("pause_recording");
  // Paused: the closed take and the continued meeting's files, nothing live.
  auto vuelo = rutas_en_vuelo(estados);
  // One path from the meeting's first take and one from the take the pause closed: without system
  // audio each has only its microphone file.
  EXPECT_EQ(vuelo.size(), 2u);
  std::int64_t b, c;
  {
    auto g = base().conn();
    for (const auto& r : db::rutas_de_las_tomas(db::takes_of(g, a).valor())) EXPECT_EQ(vuelo.count(r), 1u) << r;
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meetings (title, kind, started_at) VALUES ('b', 'note', 1)").ok());
    b = sqlite3_last_insert_rowid(g);
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meetings (title, kind, started_at) VALUES ('c', 'note', 1)").ok());
    c = sqlite3_last_insert_rowid(g);
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) "
                             "VALUES (?1, 1, 'en cola', 1)",
                             b)
                    .ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 1)", b).ok());
    // A job already 'lista' must not make its meeting busy; c exists to prove that.
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) "
                                "VALUES (?1, 1, 'lista', 1)", c).ok());
  }
  std::vector<std::int64_t> ocupadas;
  {
    auto g = base().conn();
    ocupadas = grabaciones_ocupadas(g, vuelo);
  }
  std::sort(ocupadas.begin(), ocupadas.end());
  // The list holds an id once per reason, so a count of 2 shows that both reasons were found,
  // where a membership check would pass with one.
  auto filas = [&](std::int64_t id) { return std::count(ocupadas.begin(), ocupadas.end(), id); };
  EXPECT_EQ(filas(a), 2);  // its audio is in flight and its job waits
  EXPECT_EQ(filas(b), 2);  // queued and re-transcribed
  EXPECT_EQ(filas(c), 0);  // its job is done
  ok("stop_recording");
  EXPECT_TRUE(rutas_en_vuelo(estados).empty());
}

// Lists the temporary folders of the two-track test that carry this process's id, so those of
// another run at the same time are not counted.
std::vector<std::string> carpetas_de_prueba() {
  std::string patron = (fs::temp_directory_path() / ("prueba-de-pistas-" + std::to_string(::getpid()) + "-*")).string();
  glob_t g{};
  std::vector<std::string> out;
  // glob returns non-zero when nothing matches, which leaves the result empty. The paths are
  // copied as strings before globfree releases them.
  if (::glob(patron.c_str(), 0, nullptr, &g) == 0)
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  ::globfree(&g);
  return out;
}

TEST_F(Grabadora, PruebaDeDosPistas) {
  auto sys = carpeta.ruta() / "otro-lado.wav";
  apoyo::toma_grabada(sys, 1.0);
  ::setenv("KQTAP_WAV", sys.c_str(), 1);
  enganches->ruta_de_kqtap = [] {
    return std::optional<fs::path>(fs::path(NUVARO_SOURCE_DIR) / "tests/grabacion/kqtap_copia.sh");
  };
  const json canal = {{"__canal", 7}};

  // The command takes about 5 s, so it needs a thread of its own. With a deferred launch it would
  // not begin until get(), and the refusals below would have nothing to collide with.
  auto primera = std::async(std::launch::async, [&] { return llamar("probar_dos_pistas", {{"alMedir", canal}}); });
  esperar(0.5);
  EXPECT_EQ(falla("probar_dos_pistas", {{"alMedir", canal}}),
            "espera a que termine la prueba de tus dos pistas: son 5 segundos");
  EXPECT_EQ(falla("start_recording"), "espera a que termine la prueba de tus dos pistas: son 5 segundos");
  auto r = primera.get();
  ASSERT_TRUE(r.ok) << r.error;
  const json& res = r.valor;
  EXPECT_EQ(res["microfono"]["estado"], "bien");
  EXPECT_EQ(res["microfono"]["dispositivo"], "Micrófono USB");
  EXPECT_EQ(res["microfono"]["frecuenciaDeclarada"], 16000.0);
  // Ten percent either way: 14400 to 17600 Hz passes, since a rate measured over a few seconds is
  // never exact.
  EXPECT_NEAR(res["microfono"]["frecuenciaMedida"].get<double>(), 16000, 1600);
  EXPECT_GT(res["microfono"]["nivel"].get<double>(), 0.2);
  // The stand-in tool never reports counts: nothing arrived from the call.
  EXPECT_EQ(res["sistema"]["estado"], "sinAudio");
  // The test must last its full 5 s, with under half a second spent on starting and closing.
  EXPECT_GE(res["segundos"].get<double>(), 5.0);
  EXPECT_LT(res["segundos"].get<double>(), 5.5);
  {
    std::lock_guard g(m_mensajes);
    // Forty messages in 5 s means progress was reported at least eight times a second on average.
    ASSERT_GE(mensajes.size(), 40u);
    EXPECT_EQ(mensajes.back()["total"], 5.0);
    // The run may take slightly longer than 5 s, but the progress shown must not pass its total.
    EXPECT_LE(mensajes.back()["segundos"].get<double>(), 5.0);
    EXPECT_FALSE(mensajes.back()["sistema"].is_null());
  }
  EXPECT_TRUE(carpetas_de_prueba().empty());
  EXPECT_FALSE(estados.obtener<PruebaDePistas>().activa);

  // System capture off: "apagada", and the flag is down again afterwards.
  sin_sistema();
  auto r2 = ok("probar_dos_pistas", {{"alMedir", canal}});
  EXPECT_EQ(r2["sistema"]["estado"], "apagada");
  EXPECT_TRUE(r2["sistema"]["dispositivo"].is_null());
  EXPECT_TRUE(carpetas_de_prueba().empty());

  // Not while recording.
  ok("start_recording");
  // The exclusion works both ways: the running test refused a recording above, and here a
  // recording refuses the test.
  EXPECT_EQ(falla("probar_dos_pistas", {{"alMedir", canal}}), "hay una grabación en curso; para antes de probar");
  esperar(0.3);
  ok("stop_recording");
}

}  // namespace
}  // namespace prueba

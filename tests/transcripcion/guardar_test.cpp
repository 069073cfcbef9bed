/*
 * Checks how the queue stores the result of a take, how it updates its measured speed and how it
 * holds back work while memory is critically short. The storing tests bypass the worker: they
 * queue takes, mark a job as running by hand and call cola::guardar_en inside a transaction with a
 * made-up result, so no audio is read. The pressure tests do the opposite: they point
 * cola::Memoria at a file they write themselves, wake the real worker and expect the job to stay
 * queued until that file shows low pressure. The two pure functions are checked with plain tables
 * of values.
 */
#include <condition_variable>
#include <fstream>

#include "base/tareas.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/turnos.hpp"
#include "transcripcion/apoyo_transcripcion.hpp"

namespace prueba {
namespace {

// A storing test needs this order: queue the takes, call en_marcha for one, then guardar. The job
// must be in the running state when its result is stored, or guardar_en answers YA_NO_EN_MARCHA.
class Guardar : public Transcripcion {
 protected:
  // A job marked running, as the worker leaves it before storing.
  cola::Trabajo en_marcha(std::int64_t m, std::int64_t ord) {
    auto g = base().conn();
    EXPECT_TRUE(db::ejecutar(g, "UPDATE transcription_jobs SET estado = 'transcribiendo' WHERE meeting_id = ?1 AND take_ord = ?2", m, ord).ok());
    cola::Trabajo t;
    t.meeting_id = m;
    t.take_ord = ord;
    // The id is read back from the row, since encolar_en is what created it; the other fields of
    // the job keep their defaults.
    t.id = prueba::entero(g, "SELECT id FROM transcription_jobs WHERE meeting_id = " + std::to_string(m) +
                                 " AND take_ord = " + std::to_string(ord));
    return t;
  }
  // For one turn stored in a first transcription the pair is {1, false}; its second value is true
  // while a retranscription is under way.
  Resultado<std::pair<std::uint64_t, bool>> guardar(const cola::Trabajo& t, const cola::ResultadoDeToma& r) {
    auto g = base().conn();
    return db::en_transaccion(g, [&] { return cola::guardar_en(g, t, r); });
  }
  // The four counters differ so that a sum tells which of them went in: 2 + 1 makes 3 per take and
  // 6 for two, while an added 5 or 7 would show at once.
  static cola::ResultadoDeToma resultado(double segundos, std::vector<asr::Segment> turnos, bool dos_voces,
                                         std::optional<std::string> prompt) {
    cola::ResultadoDeToma r;
    r.transcript.segments = std::move(turnos);
    r.transcript.segundos_de_audio = segundos;
    r.transcript.muletillas = 2;
    r.transcript.ecos = 5;
    r.transcript.rehechos = 7;
    r.transcript.sin_confianza = 1;
    r.dos_voces = dos_voces;
    r.prompt = std::move(prompt);
    // The text is the same for each result, which lets a meeting with two takes show that a
    // repeated notice is kept once.
    r.notas.anotar("una nota");
    return r;
  }
};

TEST_F(Guardar, LasTomasSeSumanAlTranscriptConSusTiemposYContadores) {
  auto t1 = toma(fs::path("/a.wav"), std::nullopt, 0);
  t1.started_at = 1000;  // stored at its end, before its length was known
  const auto id = reunion_con_tomas({t1, toma(fs::path("/b.wav"), std::nullopt, 4.0)});
  {
    auto g = base().conn();
    ASSERT_TRUE(cola::encolar_en(g, id, {1, 2}).ok());
  }
  const auto j1 = en_marcha(id, 1);
  auto r = guardar(j1, resultado(10.5, {{"uno", 0.5, 2.0, std::string("Tú"), {}}}, false, "prompt 1"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), (std::pair<std::uint64_t, bool>{1, false}));
  // The start moves back by the length that is now known: 1000 less 10.5 s, kept as the whole
  // second 989. The meeting starts with its first take, so it moves too.
  EXPECT_EQ(entero("SELECT started_at FROM takes WHERE ord = 1"), 989);
  EXPECT_EQ(entero("SELECT started_at FROM meetings"), 989);

  // Take 1 is stored first because its 10.5 s are what shifts the turns of take 2.
  const auto j2 = en_marcha(id, 2);
  r = guardar(j2, resultado(4.0, {{"dos", 1.0, 3.0, std::string("Ellos"), {}}}, true, "prompt 2"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(entero("SELECT CAST(start_s * 10 AS INTEGER) FROM turns WHERE text = 'dos'"), 115);  // 1.0 + 10.5
  // 10.5 + 4.0 = 14.5 s; times ten, it compares as a whole number.
  EXPECT_EQ(entero("SELECT CAST(audio_seconds * 10 AS INTEGER) FROM meetings"), 145);
  EXPECT_EQ(entero("SELECT discarded FROM meetings"), 6);  // fillers and low confidence, twice
  {
    auto g = base().conn();
    auto m = db::get(g, id).valor();
    // One take with two voices is enough to make the meeting a "meeting", though the first had
    // none, and the prompt kept is that of the first take.
    EXPECT_EQ(m.kind, "meeting");
    EXPECT_EQ(m.prompt, "prompt 1");
    // Both takes brought the same notice: the meeting says it once.
    EXPECT_EQ(m.capture_note, "una nota");
    EXPECT_EQ(m.transcript_state, "lista");
  }
  // Stored once only.
  r = guardar(j2, resultado(4.0, {}, false, std::nullopt));
  // The job left the running state when it was stored, so a repeat is refused instead of adding
  // its 4 s to the meeting again.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cola::YA_NO_EN_MARCHA);
}

TEST_F(Guardar, DuranteUnaRetranscripcionLosTurnosEsperanAparteHastaLaUltimaToma) {
  const auto id = reunion_con_tomas({toma(fs::path("/a.wav"), std::nullopt, 2.0), toma(fs::path("/b.wav"), std::nullopt, 2.0)});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::insertar_turnos(g, id, {{"viejo", 0, 1, std::string("Tú"), {}}}, 0).ok());
    // This row is what marks a retranscription in progress: with it, guardar_en puts turns in
    // staged_turns instead of turns.
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 1)", id).ok());
    ASSERT_TRUE(cola::encolar_en(g, id, {1, 2}).ok());
  }
  auto r = guardar(en_marcha(id, 1), resultado(2.0, {{"nuevo uno", 0, 1, std::string("Tú"), {}}}, false, std::nullopt));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().second);
  // Until the last take is in, the reader keeps the old transcript whole, and the new turn waits
  // aside.
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE text = 'viejo'"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM staged_turns"), 1);
  r = guardar(en_marcha(id, 2), resultado(2.0, {{"nuevo dos", 0, 1, std::string("Tú"), {}}}, false, std::nullopt));
  ASSERT_TRUE(r.ok()) << r.error();
  // Storing the last take swaps the transcripts in one transaction: the old turn goes, the two new
  // ones come in and the request is deleted.
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE text = 'viejo'"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 2);
  EXPECT_EQ(entero("SELECT count(*) FROM retranscriptions"), 0);
}

TEST(Velocidad, MediaConPesoUnMedio) {
  EXPECT_EQ(cola::nueva_velocidad(std::nullopt, 40, 2), 20.0);  // 0.5·20 + 10
  // 40 s of audio in 2 s of work is a speed of 20; averaged with the earlier 30 it gives 25. An
  // earlier value that is not a number, or is negative, counts as none.
  EXPECT_EQ(cola::nueva_velocidad("30", 40, 2), 25.0);
  EXPECT_EQ(cola::nueva_velocidad("nada", 40, 2), 20.0);
  EXPECT_EQ(cola::nueva_velocidad("-3", 40, 2), 20.0);
  // A measurement too short to mean much gives no new speed, whether the audio is short (4.9 s) or
  // the work is (0.9 s).
  EXPECT_EQ(cola::nueva_velocidad("30", 4.9, 2), std::nullopt);
  EXPECT_EQ(cola::nueva_velocidad("30", 40, 0.9), std::nullopt);
}

TEST(Memoria, LaPresionCriticaSeLeeDelArchivoDelSistema) {
  const fs::path dir = apoyo::carpeta_nueva("presion");
  // Either line can make it critical: "full" at 10.00 while "some" is just 12.00, or "some" at
  // 61.50 while "full" is just 2.00. Text that cannot be parsed is not critical.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", false},
      {"some avg10=12.00 avg60=3.00 avg300=1.00 total=9\nfull avg10=10.00 avg60=2.00 avg300=0.50 total=5\n", true},
      {"some avg10=61.50 avg60=3.00 avg300=1.00 total=9\nfull avg10=2.00 avg60=2.00 avg300=0.50 total=5\n", true},
      {"basura\n", false},
  };
  for (const auto& [texto, critica] : casos) {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read, and each case replaces the last.
    std::ofstream(dir / "memory") << texto;
    EXPECT_EQ(cola::memoria_critica(dir / "memory"), critica) << texto;
  }
  // A system without this file must not hold the queue for good, so a missing file counts as no
  // pressure.
  EXPECT_FALSE(cola::memoria_critica(dir / "no-existe"));
}

TEST_F(Guardar, ConPresionCriticaElTrabajoEsperaHastaQueBaja) {
  const fs::path presion = carpeta.ruta() / "memory";
  std::ofstream(presion) << "some avg10=90.00 avg60=0 avg300=0 total=0\nfull avg10=50.00 avg60=0 avg300=0 total=0\n";
  // The wait is 20 ms so that the 300 ms below are long enough for the worker to look at the file
  // repeatedly.
  estados.registrar(std::make_shared<cola::Memoria>(cola::Memoria{presion, std::chrono::milliseconds(20)}));
  const auto voz = apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
  const auto id = reunion_con_tomas({toma(voz, std::nullopt, 3.0)});
  {
    auto g = base().conn();
    ASSERT_TRUE(cola::encolar_en(g, id, {1}).ok());
  }
  cola::despertar(estados);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(trabajo(id, 1), "en cola|-");
  // Awake with its job still queued: the worker is waiting, not finished. That is why lowering the
  // pressure is enough below, with no second call to despertar.
  EXPECT_TRUE(estados.obtener<cola::Cola>().despierta.load());
  std::ofstream(presion) << "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n";
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(id, 1), "lista|-");
}

TEST_F(Guardar, MientrasLaColaEsperaLosComandosAsincronosTienenTodosSusHilos) {
  const fs::path presion = carpeta.ruta() / "memory";
  std::ofstream(presion) << "some avg10=90.00 avg60=0 avg300=0 total=0\nfull avg10=50.00 avg60=0 avg300=0 total=0\n";
  estados.registrar(std::make_shared<cola::Memoria>(cola::Memoria{presion, std::chrono::milliseconds(20)}));
  const auto voz = apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
  const auto id = reunion_con_tomas({toma(voz, std::nullopt, 3.0)});
  {
    auto g = base().conn();
    ASSERT_TRUE(cola::encolar_en(g, id, {1}).ok());
  }
  cola::despertar(estados);  // waits for the memory pressure to drop

  // As many asynchronous commands as the pool has threads, each answering
  // only once all of them run at the same time: they all answer only if the
  // waiting worker holds none of the pool's threads.
  const int n = int(tareas::HILOS_ASINCRONOS);
  std::mutex m;
  std::condition_variable cv;
  int dentro = 0;
  // Each call counts itself in, wakes the others and waits for the count to reach n. With one
  // thread taken, the count would stop at n - 1 and wait_for would return false after 30 s.
  despachador.registrar("health", [&](lib::Contexto&) -> lib::Salida {
    std::unique_lock l(m);
    ++dentro;
    cv.notify_all();
    return json(cv.wait_for(l, std::chrono::seconds(30), [&] { return dentro >= n; }));
  });
  // Every command is sent before any answer is awaited; waiting for them one at a time would leave
  // the first alone until its time ran out.
  std::vector<std::future<lib::Respuesta>> respuestas;
  for (int i = 0; i < n; ++i) respuestas.push_back(enviar(despachador, "health", json::object()));
  for (auto& r : respuestas) {
    auto v = r.get();
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.valor, json(true)) << "a command waited behind the queue worker";
  }
  // The worker was waiting all along.
  EXPECT_EQ(trabajo(id, 1), "en cola|-");
  EXPECT_TRUE(estados.obtener<cola::Cola>().despierta.load());

  // The job can finish only once the pressure drops, so this must come before the wait for the
  // queue.
  std::ofstream(presion) << "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n";
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(id, 1), "lista|-");
}

}  // namespace
}  // namespace prueba

/*
 * Checks the transcription queue kept in SQLite: which job is offered next, how a failure spreads,
 * and how a meeting's state follows from its jobs. The tests add takes, queue them, move their
 * jobs through text states and then compare what the queue offers with what the tables hold. The
 * queue is read through a view that gives each job a lane, while changes go to the jobs behind it.
 * Stuck failures, counts of new turns and retry delays live in separate objects built without a
 * connection, and some answers combine those with the database.
 */
#include <chrono>

#include "biblioteca/apoyo_cola.hpp"

namespace prueba {
namespace {

using cola::Estado;
using cola::Trabajo;

// Drains the queue the way the worker does (take, mark running, mark done)
// and answers the (meeting, take) order.
std::vector<std::pair<std::int64_t, std::int64_t>> vaciar(Cola& t) {
  std::vector<std::pair<std::int64_t, std::int64_t>> orden;
  // The bound keeps a queue that goes on offering the same job from hanging the test; the longest
  // expected order here has six jobs.
  for (int i = 0; i < 50; ++i) {
    auto j = t.siguiente();
    if (!j) break;
    orden.emplace_back(j->meeting_id, j->take_ord);
    t.poner(j->meeting_id, j->take_ord, "transcribiendo");
    t.poner(j->meeting_id, j->take_ord, "lista");
  }
  return orden;
}

TEST_F(Cola, LanesPutRecordingsBeforeFilesAndReTranscriptionsLast) {
  // Arrival order: a re-transcription, then an imported file, then a recording.
  const auto retrans = reunion("rehecha");
  toma(retrans, 1);
  toma(retrans, 2);
  {
    auto g = base().conn();
    // The takes of this meeting look like ordinary recordings; this row is what sends their jobs
    // to lane 3.
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 1)", retrans).ok());
  }
  encolar(retrans, {1, 2});
  const auto archivo = reunion("archivo");
  toma(archivo, 1, "archivo");
  encolar(archivo, {1});
  const auto grabada = reunion("grabada");
  toma(grabada, 1);
  toma(grabada, 2, "pausa");
  encolar(grabada, {1, 2});
  const auto otra = reunion("otra grabada");
  toma(otra, 1, "continuacion");
  encolar(otra, {1});

  EXPECT_EQ(entero("SELECT carril FROM transcription_queue WHERE meeting_id = " + std::to_string(archivo)), 2);
  EXPECT_EQ(entero("SELECT max(carril) FROM transcription_queue WHERE meeting_id = " + std::to_string(retrans)), 3);

  // The two recordings arrived last but run first, in arrival order, and each meeting's takes stay
  // in sequence. "pausa" and "continuacion" takes count as recordings; only "archivo" goes to lane
  // 2.
  const std::vector<std::pair<std::int64_t, std::int64_t>> esperado = {
      {grabada, 1}, {grabada, 2}, {otra, 1}, {archivo, 1}, {retrans, 1}, {retrans, 2}};
  EXPECT_EQ(vaciar(*this), esperado);
  for (auto m : {retrans, archivo, grabada, otra}) EXPECT_EQ(estado_guardado(m), "lista");
}

TEST_F(Cola, TheRunningJobIsLaneZeroAndSameLaneRunsInArrivalOrder) {
  const auto a = reunion("a"), b = reunion("b");
  toma(a, 1);
  toma(b, 1);
  // b is created after a but queued before it, so the order checked below is that of queueing, not
  // of meeting ids.
  encolar(b, {1});
  encolar(a, {1});
  EXPECT_EQ(siguiente()->meeting_id, b);  // b arrived first
  poner(a, 1, "transcribiendo");
  // Lane 0 is the lowest number, so siguiente has to leave out running jobs; by lane alone, a
  // would come back first.
  EXPECT_EQ(entero("SELECT carril FROM transcription_queue WHERE meeting_id = " + std::to_string(a)), 0);
  EXPECT_EQ(estado_guardado(a), "transcribiendo");
  EXPECT_EQ(siguiente()->meeting_id, b);  // a running job is never offered again
}

TEST_F(Cola, ATakeWaitsBehindAnEarlierFailedTakeUntilItIsRetriedAndStored) {
  const auto m = reunion();
  toma(m, 1);
  encolar(m, {1});
  poner(m, 1, "transcribiendo");
  // The query needs no filter because this is the only job so far.
  const Trabajo t1{entero("SELECT id FROM transcription_jobs"), m, 1};
  {
    auto g = base().conn();
    ASSERT_TRUE(cola::fallar(g, t1, "sin memoria").ok());
  }
  // A continuation queued afterwards.
  toma(m, 2, "continuacion");
  encolar(m, {2});
  // Take 2 was queued after the failure, so the failure did not spread to it and its job is still
  // "en cola". The meeting shows "fallida" all the same, and the take is held back because take 1
  // is not stored.
  EXPECT_EQ(estado_guardado(m), "fallida");
  EXPECT_FALSE(siguiente().has_value());
  {
    auto g = base().conn();
    EXPECT_FALSE(cola::tiene_algo_en_marcha(g));
    EXPECT_TRUE(cola::con_trabajos(g, m));  // take 2 still waits
  }

  poner(m, 1, "en cola");  // retried
  auto t = siguiente();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->take_ord, 1);
  poner(m, 1, "transcribiendo");
  EXPECT_FALSE(siguiente().has_value());  // take 1 runs: take 2 still waits
  poner(m, 1, "lista");
  t = siguiente();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->take_ord, 2);
}

TEST_F(Cola, AFailureCascadesToTheQueuedTakesOfTheSameMeetingOnly) {
  const auto m = reunion(), otra = reunion("otra");
  for (int i = 1; i <= 3; ++i) toma(m, i);
  toma(otra, 1);
  encolar(m, {1, 2, 3});
  encolar(otra, {1});
  poner(m, 1, "transcribiendo");
  // Four jobs exist by now, so both the take and the meeting are needed to pick out one.
  const Trabajo t{entero("SELECT id FROM transcription_jobs WHERE take_ord = 1 AND meeting_id = " + std::to_string(m)),
                  m, 1};
  {
    auto g = base().conn();
    ASSERT_TRUE(cola::fallar(g, t, "no se pudo leer el audio").ok());
  }
  // The helper answers "state|error", with "-" when there is no error text. The queued takes
  // receive the same message as the one that failed.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(estado_del_trabajo(m, i), "fallida|no se pudo leer el audio") << i;
  EXPECT_EQ(estado_del_trabajo(otra, 1), "en cola|-");
  EXPECT_EQ(estado_guardado(m), "fallida");
  EXPECT_EQ(estado_guardado(otra), "pendiente");

  // A job that no longer runs is not marked again (its queued siblings are).
  poner(m, 1, "lista", std::nullopt);
  poner(m, 2, "en cola", std::nullopt);
  {
    auto g = base().conn();
    ASSERT_TRUE(cola::fallar(g, t, "cancelada").ok());
  }
  EXPECT_EQ(estado_del_trabajo(m, 1), "lista|-");
  EXPECT_EQ(estado_del_trabajo(m, 2), "fallida|cancelada");
}

TEST_F(Cola, QueueingATakeTwiceFailsWithoutRefreshingTheState) {
  const auto m = reunion();
  toma(m, 1);
  encolar(m, {1});
  poner(m, 1, "lista");
  {
    auto g = base().conn();
    // "grabando" is planted by hand because the meeting's only job is done and would yield
    // "lista". Any refresh during the failed call would overwrite it and show up below.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET transcript_state = 'grabando' WHERE id = ?1", m).ok());
    auto r = cola::encolar_en(g, m, {1});
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix; what SQLite appends after it is left open.
    EXPECT_EQ(r.error().rfind("no se pudo encolar la transcripción: UNIQUE constraint failed", 0), 0u) << r.error();
  }
  EXPECT_EQ(estado_guardado(m), "grabando");
}

TEST_F(Cola, MeetingStateFollowsItsJobs) {
  struct Caso {
    std::vector<const char*> estados;
    Estado esperado;
  };
  // Running outranks failed, failed outranks queued, and a meeting with no jobs counts as done.
  // The order of the takes makes no difference to this.
  const std::vector<Caso> casos = {
      {{}, Estado::lista},
      {{"lista", "lista"}, Estado::lista},
      {{"lista", "en cola"}, Estado::pendiente},
      {{"fallida", "en cola"}, Estado::fallida},
      {{"fallida", "transcribiendo"}, Estado::transcribiendo},
      {{"en cola", "transcribiendo", "fallida"}, Estado::transcribiendo},
  };
  for (const auto& c : casos) {
    // Each row gets its own meeting, so jobs from earlier rows cannot affect its state.
    const auto m = reunion();
    for (std::size_t i = 0; i < c.estados.size(); ++i) {
      toma(m, static_cast<std::int64_t>(i + 1));
      encolar(m, {static_cast<std::int64_t>(i + 1)});
      poner(m, static_cast<std::int64_t>(i + 1), c.estados[i]);
    }
    auto g = base().conn();
    EXPECT_EQ(cola::estado_de(g, m), c.esperado) << c.estados.size();
  }
}

TEST_F(Cola, StoredStateTextsParseAndNeverFail) {
  // Matching is exact, capitals included: "Fallida" is not "fallida". Text that matches no state
  // falls back to lista.
  const std::vector<std::pair<std::string, Estado>> casos = {
      {"grabando", Estado::grabando},       {"pendiente", Estado::pendiente}, {"transcribiendo", Estado::transcribiendo},
      {"fallida", Estado::fallida},         {"lista", Estado::lista},         {"", Estado::lista},
      {"Fallida", Estado::lista},           {"desconocido", Estado::lista}};
  for (const auto& [texto, e] : casos) {
    EXPECT_EQ(cola::de_nombre(texto), e) << texto;
    // Only exact state names reach the round trip; "", "Fallida" and "desconocido" parse to lista,
    // whose text differs from them.
    if (texto == cola::texto_de(e)) EXPECT_EQ(cola::de_nombre(cola::texto_de(e)), e);
  }
}

TEST_F(Cola, CountsAndListsOfWaitingMeetings) {
  const auto a = reunion(), b = reunion(), c = reunion();
  toma(a, 1);
  toma(a, 2);
  toma(b, 1);
  toma(c, 1);
  encolar(a, {1, 2});
  encolar(b, {1});
  encolar(c, {1});
  poner(a, 1, "transcribiendo");
  poner(c, 1, "fallida", "x");
  auto g = base().conn();
  EXPECT_EQ(cola::pendientes(g), 2u);
  // a appears once although it has two jobs, one running and one queued. c is missing because its
  // only job failed.
  EXPECT_EQ(cola::grabaciones_pendientes(g), (std::vector<std::int64_t>{a, b}));
  EXPECT_TRUE(cola::con_trabajos(g, a));
  EXPECT_FALSE(cola::con_trabajos(g, c));
  EXPECT_TRUE(cola::tiene_algo_en_marcha(g));
}

TEST_F(Cola, TheQueueSurvivesARestart) {
  const auto m = reunion();
  toma(m, 1);
  toma(m, 2);
  encolar(m, {1, 2});
  poner(m, 1, "transcribiendo");
  reabrir();
  // Reopening leaves a running job marked as running; it is not put back in the queue.
  EXPECT_EQ(estado_del_trabajo(m, 1), "transcribiendo|-");
  EXPECT_EQ(estado_del_trabajo(m, 2), "en cola|-");
  EXPECT_EQ(estado_guardado(m), "transcribiendo");
  auto g = base().conn();
  EXPECT_EQ(cola::pendientes(g), 1u);
}

TEST_F(Cola, AnUnrecordedFailureShowsOnlyWhileTheJobIsStillRunningInTheDatabase) {
  const auto m = reunion();
  toma(m, 1);
  encolar(m, {1});
  poner(m, 1, "transcribiendo");
  const Trabajo t{entero("SELECT id FROM transcription_jobs"), m, 1};
  cola::Cola q;
  // The note holds an error the database has not recorded: the job's row still says
  // "transcribiendo".
  q.anotar_atorada(t, "disco lleno");
  {
    auto g = base().conn();
    auto a = q.atorada(g, m);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->second, "disco lleno");
    q.poner_en_marcha(t);  // the worker runs it again
    EXPECT_FALSE(q.atorada(g, m));
    // Running the job only hides the note. Once nothing is running it shows again, so it was not
    // erased.
    q.poner_en_marcha(std::nullopt);
    EXPECT_TRUE(q.atorada(g, m));
  }
  // With the failure now in the job's row, the note is no longer reported, though nobody removed
  // it from q.
  poner(m, 1, "fallida", "disco lleno");
  auto g = base().conn();
  EXPECT_FALSE(q.atorada(g, m));
  EXPECT_FALSE(q.atorada(g, m + 1));
}

TEST_F(Cola, NewTurnsAddUpPerMeeting) {
  cola::Cola q;
  q.sumar_nuevos(7, 3);
  q.sumar_nuevos(7, 2);
  q.sumar_nuevos(8, 1);
  // Taking the count also resets it: 3 + 2 gives 5, then 0. Meeting 8 keeps its own total.
  EXPECT_EQ(q.tomar_nuevos(7), 5u);
  EXPECT_EQ(q.tomar_nuevos(7), 0u);
  EXPECT_EQ(q.tomar_nuevos(8), 1u);
}

TEST_F(Cola, AJobThatKeepsFailingToStartBacksOffWithoutLosingItsPlace) {
  const auto a = reunion(), b = reunion();
  toma(a, 1);
  toma(b, 1);
  encolar(a, {1});
  encolar(b, {1});
  const auto ida = entero("SELECT id FROM transcription_jobs WHERE meeting_id = " + std::to_string(a));
  cola::Espera espera;
  // Times are passed in as offsets from t0, so the waits are checked without sleeping.
  const auto t0 = cola::Espera::Reloj::now();
  using std::chrono::milliseconds;
  espera.anotar_fallo(ida, t0);
  {
    auto g = base().conn();
    // While a waits, nothing is taken: b, queued later, never goes first.
    auto t = cola::siguiente_con_espera(g, espera, t0);
    // Waiting is not an error: the call succeeds with no job, which differs from a queue that
    // cannot be read.
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(t.valor());
    t = cola::siguiente_con_espera(g, espera, t0 + milliseconds(999));
    EXPECT_FALSE(t.valor());
    t = cola::siguiente_con_espera(g, espera, t0 + milliseconds(1001));
    ASSERT_TRUE(t.valor());
    EXPECT_EQ(t.valor()->meeting_id, a);  // first wait: 1 s
  }
  // Each failure doubles the wait, up to five minutes.
  const std::vector<double> esperas = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  for (double s : esperas) {
    // Each failure is noted at t0 and measured at t0, so falta gives the full wait.
    espera.anotar_fallo(ida, t0);
    EXPECT_NEAR(espera.falta(ida, t0), s, 1e-6);
  }
  // Forgetting a job clears its failure count as well as its wait.
  espera.olvidar(ida);
  EXPECT_TRUE(espera.puede(ida, t0));
  EXPECT_EQ(espera.fallos(ida), 0u);
}

}  // namespace
}  // namespace prueba

namespace prueba {
namespace {

TEST_F(Cola, AnUnreadableQueueIsAnErrorForTheNextJobAndNothingForTheChecks) {
  const auto m = reunion();
  toma(m, 1);
  encolar(m, {1});
  auto g = base().conn();
  // Dropping the view breaks reads of the queue but leaves the job rows in place. siguiente
  // reports this as an error, while tiene_algo_en_marcha just answers false.
  ASSERT_TRUE(db::ejecutar_lote(g, "DROP VIEW transcription_queue").ok());
  auto t = cola::siguiente(g);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "no se pudo leer la cola de transcripción: no such table: transcription_queue");
  EXPECT_FALSE(cola::tiene_algo_en_marcha(g));
  EXPECT_EQ(cola::pendientes(g), 1u);  // reads the table, not the view
}

}  // namespace
}  // namespace prueba

/*
 * Runs the real queue worker on generated speech and follows each job from queued to done or
 * failed. A test queues a meeting of two takes, wakes the worker, waits until it sleeps again, and
 * then reads the jobs, the turns and the events it left. Cancelling, retrying, restarting and
 * locked meetings are tried on that same path. The worker has its own thread, so the recorded
 * events and notifications are read under the fixture's mutex while it may be running.
 */
#include <set>

#include "biblioteca/candado.hpp"
#include "transcripcion/apoyo_transcripcion.hpp"

namespace prueba {
namespace {

struct Voces {
  fs::path mic1 = apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
  fs::path mic2 = apoyo::voz_hablada("Perfecto, seguimos después de la pausa con el calendario.", "es");
};

// Each meeting here has two takes with a microphone track only, so a test can stop one job while
// the other still waits.
class Cola : public Transcripcion {
 protected:
  Voces v;
  // Stores the takes and queues both jobs, but wakes nobody: a test can still change rows before
  // it calls despertar or reanudar.
  std::int64_t encolada(const std::string& titulo = "Reunión") {
    const auto id = reunion_con_tomas({toma(v.mic1, std::nullopt, 3.0), toma(v.mic2, std::nullopt, 3.0)}, titulo);
    auto g = base().conn();
    // Both jobs are queued in one transaction, so the queue never shows half a meeting.
    auto r = db::en_transaccion(g, [&] { return cola::encolar_en(g, id, {1, 2}); });
    EXPECT_TRUE(r.ok()) << r.error();
    return id;
  }
  // True once an event with a percentage has come for this meeting, which means that take 1 is
  // under way and not just claimed. Events without a meetingId count as -1 and match no meeting.
  bool hubo_progreso(std::int64_t m) {
    std::lock_guard g(m_);
    for (const auto& e : eventos_vistos)
      if (e.payload.value("meetingId", std::int64_t(-1)) == m && e.payload["estado"] == "transcribiendo" &&
          !e.payload["progreso"].is_null())
        return true;
    return false;
  }
};

TEST_F(Cola, CancelarConLaTomaEnMarchaLasDejaFallidasSinAvisoYReintentarLasTermina) {
  const auto id = encolada();
  cola::despertar(estados);
  // Waits up to 15 s (3000 × 5 ms) for real progress. Cancelling sooner could catch take 1 still
  // queued, and the test would miss the case of stopping a running take.
  for (int i = 0; i < 3000 && !hubo_progreso(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hubo_progreso(id));

  EXPECT_TRUE(ok("cancel_transcription", {{"id", id}}).is_null());
  EXPECT_EQ(trabajo(id, 2), "fallida|cancelada");  // at once: it was only queued
  // The running take is only asked to stop, so its job can be read as failed only after the worker
  // has finished.
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(id, 1), "fallida|cancelada");  // the running one stopped
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE transcript_state = 'fallida' AND id = " + std::to_string(id)), 1);
  // A cancelled take must leave no partial turns behind.
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 0);
  {
    // The user asked for the cancellation, so no failure notice is shown.
    std::lock_guard g(m_);
    EXPECT_TRUE(notificaciones.empty());
  }
  EXPECT_EQ(estados_de(id).back(), "fallida");

  EXPECT_TRUE(ok("retry_transcription", {{"id", id}}).is_null());
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_EQ(trabajo(id, 2), "lista|-");
  EXPECT_EQ(ok("get_meeting", {{"id", id}})["transcript_state"], "lista");

  // With both jobs done there is nothing failed to retry, and that is an error rather than a
  // silent success.
  auto r = llamar("retry_transcription", {{"id", id}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Esa grabación no tiene ninguna transcripción fallida que reintentar");
}

TEST_F(Cola, CancelarSinIdSoloPideParar) {
  const auto id = encolada();
  EXPECT_TRUE(ok("cancel_transcription").is_null());
  // Without an id the call only raises the shared stop request. It names no meeting, so the queued
  // jobs keep their state.
  EXPECT_TRUE(estados.obtener<Cancelacion>().pedida());
  EXPECT_EQ(trabajo(id, 1), "en cola|-");
  EXPECT_EQ(trabajo(id, 2), "en cola|-");
}

TEST_F(Cola, TrasReiniciarElTrabajoQueQuedoTranscribiendoSeRetoma) {
  const auto id = encolada();
  {
    // A previous run died in the middle of take 1.
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE transcription_jobs SET estado = 'transcribiendo' WHERE take_ord = 1").ok());
    ASSERT_TRUE(cola::refrescar_estado(g, id).ok());
  }
  // Registering an empty pointer lets go of the old library, so abrir opens the same file anew, as
  // a fresh start of the app would.
  estados.registrar(std::shared_ptr<db::Db>());
  abrir();

  // While the library is locked nothing moves.
  auto cerrada = std::make_shared<bool>(true);
  // The lambda holds its own share of the flag, so it stays valid for as long as the lock is
  // registered.
  estados.registrar(std::make_shared<cola::Bloqueo>(cola::Bloqueo{[cerrada] { return *cerrada; }}));
  cola::reanudar(estados);
  EXPECT_FALSE(estados.obtener<cola::Cola>().despierta.load());
  // The interrupted job is not even put back in the queue while the library is locked.
  EXPECT_EQ(trabajo(id, 1), "transcribiendo|-");

  *cerrada = false;
  // Take 1 starts again from the beginning of the queue's path: reanudar picks up the job left as
  // transcribiendo and wakes the worker.
  cola::reanudar(estados);
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_EQ(trabajo(id, 2), "lista|-");
  EXPECT_EQ(ok("get_meeting", {{"id", id}})["transcript_state"], "lista");
  const std::string turnos = "SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id);
  EXPECT_GT(entero(turnos), 0);
  // Each transcript saved is in the library's file itself, not only in its
  // log: a copy of the file alone holds the turns.
  EXPECT_EQ(entero_sin_el_registro(carpeta.ruta(), clave_de(0x51), turnos), entero(turnos));
}

TEST_F(Cola, DosDespertaresSeguidosArrancanUnSoloTrabajador) {
  const auto id = encolada();
  cola::despertar(estados);
  cola::despertar(estados);
  esperar_a_la_cola();
  // A second worker would have found the first one's job no longer running
  // and failed it; each job was taken once, in take order.
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_EQ(trabajo(id, 2), "lista|-");
  // The meeting goes back to pendiente between its takes because take 2 still waits. estados_de
  // folds repeated states, so the number of progress events does not matter.
  EXPECT_EQ(estados_de(id), (std::vector<std::string>{"transcribiendo", "pendiente", "transcribiendo", "lista"}));
}

// Locks whose keys are at hand for one meeting only (for the other, say, its
// locked folder is closed), recording what the worker asked of them.
struct CandadosDePrueba : candado::Candados {
  std::int64_t abierta = 0;
  int ediciones = 0;
  // Only the context is filled in. It is written in lower case so that the prompt checked later
  // shows how it was tidied.
  Resultado<candado::Paquete> paquete_con(sqlite3*, const candado::Llaves&, std::int64_t m) override {
    if (m != abierta) return error("no abre");
    candado::Paquete p;
    p.context = "revisión con el cliente";
    return p;
  }
  // Having no keys is how the worker learns that a meeting is closed.
  std::optional<candado::Llaves> llaves_de_la_grabacion(sqlite3*, std::int64_t m) override {
    if (m != abierta) return std::nullopt;
    candado::Llaves k;
    k.datos = {1, 2, 3};
    return k;
  }
  // Counts the edits and runs the step in a transaction on the given connection, so a failed step
  // leaves nothing half written.
  Hecho con_el_candado_abierto(sqlite3* c, const candado::Llaves&, std::int64_t,
                               const candado::PasoDeEdicion& paso) override {
    ++ediciones;
    return db::en_transaccion(c, [&] { return paso(c); });
  }
};

TEST_F(Cola, UnaGrabacionConCandadoSeGuardaPorLosCandadosSoloSiEstaAbierta) {
  auto candados = std::make_shared<CandadosDePrueba>();
  estados.registrar<candado::Candados>(candados);
  const auto abierta = encolada("abierta");
  const auto cerrada = encolada("cerrada");
  candados->abierta = abierta;
  {
    auto g = base().conn();
    // Both meetings are locked; they differ only in whether CandadosDePrueba hands over the keys.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET locked = 1").ok());
  }
  cola::despertar(estados);
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(abierta, 1), "lista|-");
  EXPECT_EQ(trabajo(abierta, 2), "lista|-");
  // One edit for each take of the open meeting, and none for the closed one.
  EXPECT_EQ(candados->ediciones, 2);
  EXPECT_EQ(trabajo(cerrada, 1), "fallida|" + std::string(cola::CERRADA_CON_CANDADO));
  // The prompt of take 1 carried the context kept inside the bundle.
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE prompt = 'Revisión con el cliente.' AND id = " +
                   std::to_string(abierta)),
            1);
  std::lock_guard g(m_);
  ASSERT_FALSE(notificaciones.empty());
  // The closed meeting was queued second, so its failure is the last notice.
  EXPECT_EQ(notificaciones.back().first, "No se pudo transcribir «cerrada»");
}

// Locks under which one locked folder is open: its context and terms exist
// only decrypted, never in the folder row.
struct CarpetaAbierta : candado::Candados {
  std::int64_t abierta = 0;
  std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(sqlite3*,
                                                                                      std::int64_t f) override {
    if (f != abierta) return {};
    return {std::string("proyecto secreto"), std::string("Zeta")};
  }
};

TEST_F(Cola, ElPromptDeUnaCarpetaConCandadoAbiertaLlevaSuContextoYSusTerminos) {
  auto candados = std::make_shared<CarpetaAbierta>();
  estados.registrar<candado::Candados>(candados);
  const auto id = encolada("en la carpeta");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, locked, created_at) VALUES ('Privada', 1, 0)").ok());
    // Read right after the insert and on the same connection, since a later insert would change
    // it.
    candados->abierta = sqlite3_last_insert_rowid(g);
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET folder_id = ?1 WHERE id = ?2", candados->abierta, id).ok());
  }
  cola::despertar(estados);
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  auto g = base().conn();
  auto m = db::get(g, id);
  ASSERT_TRUE(m.ok()) << m.error();
  // The context becomes a sentence with a capital and a full stop, and the terms follow in a
  // sentence of their own. The folder row holds neither, so both must have come through
  // contexto_de_carpeta.
  EXPECT_EQ(m.valor().prompt, "Proyecto secreto. En esta conversación se mencionan: Zeta.");
}

}  // namespace
}  // namespace prueba

// From the recording commands to a transcript: a recording with two takes
// (a pause in between) on the fake audio layer, the microphone fed spoken
// Spanish in real time and the capture tool's stand-in delivering spoken
// English as the call's audio.
#include <set>

#include "apoyo/microfono.hpp"
#include "grabacion/anterior.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/dos_pistas.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "grabacion/entradas.hpp"
#include "transcripcion/apoyo_transcripcion.hpp"

namespace prueba {
namespace {

// Runs the recording commands on top of the transcription fixture. Tests drive them by name and
// then wait for the queue, so capture, storing and transcription meet as they do in the app. A
// take lasts as long as the test sleeps.
class DesdeLaGrabacion : public Transcripcion {
 protected:
  apoyo::MicrofonoFalso microfono;

  void SetUp() override {
    Transcripcion::SetUp();
    estados.crear<Sessions>();
    estados.crear<destino::Destino>();
    estados.crear<anterior::Anterior>();
    estados.crear<MicrofonoParaLaSiguiente>();
    estados.crear<PruebaDePistas>();
    auto e = std::make_shared<Enganches>();
    // An empty optional carries no error text, so start_recording is not refused for want of a
    // model.
    e->exigir_modelo = [](Estados&) { return std::optional<std::string>(); };
    e->ruta_de_kqtap = [] {
      return std::optional<fs::path>(fs::path(NUVARO_SOURCE_DIR) / "tests/transcripcion/kqtap_con_voz.sh");
    };
    e->limites_de_kqtap.arranque = std::chrono::milliseconds(2000);
    e->limites_de_kqtap.cierre = std::chrono::milliseconds(2000);
    e->limites_de_kqtap.cierre_al_soltar = std::chrono::milliseconds(500);
    estados.registrar(e);
    // No test here queues a job by hand: stopping a recording has to reach the queue through this
    // hook.
    enganchar_grabaciones_a_la_cola(estados);
    ::setenv("KQTAP_VOZ", apoyo::voz_hablada("Thanks, I sent the numbers to the team yesterday.", "en").c_str(), 1);
    grabacion::registrar_comandos_de_grabacion(despachador);
    const auto voz = apoyo::muestras_habladas("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
    microfono.alimentar(voz);
  }
  void TearDown() override {
    // A failed ASSERT can leave a recording open, so the session is let go first, while the
    // microphone and the states it uses still exist; the base fixture goes last.
    estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>());
    microfono.parar();
    Transcripcion::TearDown();
  }
};

TEST_F(DesdeLaGrabacion, DosTomasDetenidasQuedanTranscritasConTuVozYLaDeEllos) {
  ok("start_recording");
  // The microphone is fed in real time, so this sleep is the length of the take: about 2.5 s of
  // speech.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ok("pause_recording");
  ok("resume_recording");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const json fin = ok("stop_recording");
  const auto id = fin["id"].get<std::int64_t>();
  // Transcription goes on after stop_recording has answered; reading the meeting before this wait
  // could find it still pending.
  esperar_a_la_cola();

  const json m = ok("get_meeting", {{"id", id}});
  ASSERT_EQ(m["takes"].size(), 2u);
  EXPECT_EQ(m["transcript_state"], "lista");
  std::set<std::string> hablantes;
  bool segunda_toma = false;
  // Turns of take 2 are stored shifted by the length of take 1. With a first take of 2.5 s, a turn
  // 0.4 s into the second starts at 2.9, past this mark.
  const double primera = m["takes"][0]["seconds"].get<double>();
  for (const auto& t : m["turns"]) {
    hablantes.insert(t["speaker"].get<std::string>());
    if (t["start"].get<double>() >= primera) segunda_toma = true;
  }
  EXPECT_EQ(hablantes, (std::set<std::string>{"Tú", "Ellos"}));
  EXPECT_TRUE(segunda_toma);
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_EQ(trabajo(id, 2), "lista|-");
  // The meeting goes back to "pendiente" between takes, because the second job still waits, and
  // reaches "lista" once, after the last.
  EXPECT_EQ(estados_de(id),
            (std::vector<std::string>{"pendiente", "transcribiendo", "pendiente", "transcribiendo", "lista"}));
}

TEST_F(DesdeLaGrabacion, UnaContinuacionSeUneALaReunionQueContinuaYAvisaAlEstarLista) {
  ok("start_recording");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto primera = ok("stop_recording")["id"].get<std::int64_t>();
  esperar_a_la_cola();
  // Counted before the continuation, because the notice at the end tells only the turns it added.
  const std::size_t turnos_antes = ok("get_meeting", {{"id", primera}})["turns"].size();

  ok("start_recording", {{"meetingId", primera}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const json fin = ok("stop_recording");
  EXPECT_EQ(fin["id"], primera);
  EXPECT_EQ(fin["kind"], "meeting");
  esperar_a_la_cola();

  // One meeting with both takes; the continuation's own row is gone.
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 1);
  const json m = ok("get_meeting", {{"id", primera}});
  ASSERT_EQ(m["takes"].size(), 2u);
  EXPECT_EQ(m["takes"][0]["source"], "grabacion");
  EXPECT_EQ(m["takes"][1]["source"], "continuacion");
  EXPECT_EQ(m["transcript_state"], "lista");
  EXPECT_EQ(trabajo(primera, 2), "lista|-");
  // With 4 turns before and 7 after, this is 3 and the notice reads "3 turnos nuevos listos para
  // revisar."; exactly one takes the singular text.
  const std::size_t nuevos = m["turns"].size() - turnos_antes;
  ASSERT_GT(nuevos, 0u);
  const std::string titulo = m["title"];
  // The same lock guards the recorded notices wherever they are read, and back() needs at least
  // one of them.
  std::lock_guard g(m_);
  ASSERT_FALSE(notificaciones.empty());
  EXPECT_EQ(notificaciones.back(),
            (std::pair<std::string, std::string>{"Continuación de «" + titulo + "» lista",
                                                 nuevos == 1 ? std::string("1 turno nuevo listo para revisar.")
                                                             : std::to_string(nuevos) +
                                                                   " turnos nuevos listos para revisar."}));
}

}  // namespace
}  // namespace prueba

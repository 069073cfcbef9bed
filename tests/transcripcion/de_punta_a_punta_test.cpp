#include "transcripcion/apoyo_transcripcion.hpp"
#include <set>
#include "transcripcion/transcripcion.hpp"

namespace prueba {
namespace {

TEST_F(Transcripcion, UnaTomaDeDosPistasDaTurnosDeTuYEllos) {
  const auto mic = apoyo::voz_hablada("Buenos días, empezamos la reunión del proyecto ahora mismo.", "es");
  const auto sis = apoyo::voz_hablada("Good morning, the budget for the project is ready today.", "en");
  cola::Avanzador av;
  std::vector<cola::Avance> avances;
  av.avisar = std::make_shared<std::function<void(const cola::Avance&)>>(
      [&](const cola::Avance& a) { avances.push_back(a); });
  av.cancelar = std::make_shared<std::atomic<bool>>(false);
  av.pistas = 2;
  db::NotasDeCaptura nota;
  auto r = transcribir_toma(estados, std::nullopt, mic, {}, sis, "es+en", false, av, nota);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().mezclada);
  EXPECT_EQ(r.valor().sistema, sis);
  std::set<std::string> hablantes;
  for (const auto& s : r.valor().transcript.segments) hablantes.insert(s.speaker.value_or("?"));
  EXPECT_EQ(hablantes, (std::set<std::string>{"Tú", "Ellos"}));
  ASSERT_FALSE(avances.empty());
  EXPECT_EQ(avances.front(), (cola::Avance{false, 1, 2, 0}));
  EXPECT_EQ(avances.back().pista, 2);
  EXPECT_EQ(avances.back().porcentaje, 100);
}

}  // namespace
}  // namespace prueba

namespace prueba {
namespace {

// Speech of the two sides of a call, two takes.
struct Voces {
  fs::path mic1 = apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
  fs::path sis1 = apoyo::voz_hablada("Thanks, I sent the numbers to the team yesterday.", "en");
  fs::path mic2 = apoyo::voz_hablada("Perfecto, seguimos después de la pausa con el calendario.", "es");
  fs::path sis2 = apoyo::voz_hablada("Sure, the calendar is almost finished.", "en");
};

// The two takes of a stopped recording queued, as a stop queues them, and
// transcribed.
class DosTomas : public Transcripcion {
 protected:
  void transcribir_sus_dos_tomas(std::int64_t id) {
    {
      auto g = base().conn();
      auto r = db::en_transaccion(g, [&] { return cola::encolar_en(g, id, {1, 2}); });
      ASSERT_TRUE(r.ok()) << r.error();
    }
    tras_encolar_grabacion(estados, id);
    esperar_a_la_cola();
  }
};

std::size_t veces(const std::string& texto, const std::string& frase) {
  std::size_t n = 0;
  for (auto i = texto.find(frase); i != std::string::npos; i = texto.find(frase, i + frase.size())) ++n;
  return n;
}

// A call recorded, paused and resumed while the other side's audio stayed
// silent: neither take's call track has a voice, and the note above the
// meeting's transcript says so once; the second take's own notice (a stretch
// with the microphone unused by the call app) is said too, once.
TEST_F(DosTomas, UnaGrabacionPausadaConLaLlamadaMudaLoDiceUnaVez) {
  Voces v;
  const fs::path mudo1 = carpeta.ruta() / "sistema-1.wav", mudo2 = carpeta.ruta() / "sistema-1-toma2.wav";
  apoyo::escribir_wav(mudo1, apoyo::silencio(3.0));
  apoyo::escribir_wav(mudo2, apoyo::silencio(3.0));
  auto t2 = toma(v.mic2, mudo2, 3.0);
  t2.source = db::Origen::pausa;
  t2.muted = {{0.5, 1.0}};
  const auto id = reunion_con_tomas({toma(v.mic1, mudo1, 3.0), t2});
  ASSERT_NO_FATAL_FAILURE(transcribir_sus_dos_tomas(id));

  const json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["transcript_state"], "lista");
  ASSERT_TRUE(m["capture_note"].is_string()) << m.dump();
  const std::string nota = m["capture_note"];
  EXPECT_EQ(veces(nota, NOTA_SISTEMA_SIN_VOZ), 1u) << nota;
  const std::string callado = *llamada::nota({{0.5, 1.0}}, 3.0);
  EXPECT_EQ(veces(nota, callado), 1u) << nota;
  EXPECT_EQ(nota, std::string(NOTA_SISTEMA_SIN_VOZ) + " " + callado);
}

TEST_F(DosTomas, UnaGrabacionEncoladaQuedaListaConLasDosPistasDeSusDosTomas) {
  Voces v;
  const auto id = reunion_con_tomas({toma(v.mic1, v.sis1, 3.0), toma(v.mic2, v.sis2, 3.0)});
  ASSERT_NO_FATAL_FAILURE(transcribir_sus_dos_tomas(id));

  const json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["transcript_state"], "lista");
  EXPECT_EQ(m["kind"], "meeting");
  std::set<std::string> hablantes;
  double ultimo = -1;
  bool segunda_toma = false;
  for (const auto& t : m["turns"]) {
    hablantes.insert(t["speaker"].get<std::string>());
    EXPECT_GE(t["start"].get<double>(), ultimo - 3.0);
    ultimo = t["start"].get<double>();
    if (ultimo >= 3.0) segunda_toma = true;  // shifted by take 1's seconds
  }
  EXPECT_EQ(hablantes, (std::set<std::string>{"Tú", "Ellos"}));
  EXPECT_TRUE(segunda_toma);
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_EQ(trabajo(id, 2), "lista|-");

  EXPECT_EQ(estados_de(id),
            (std::vector<std::string>{"pendiente", "transcribiendo", "pendiente", "transcribiendo", "lista"}));
  std::lock_guard g(m_);
  ASSERT_EQ(notificaciones.size(), 1u);
  // The title names the kind once: this meeting's title already does.
  EXPECT_EQ(notificaciones[0].first, "«Reunión» transcrita");
  // The first transcription says once how its end will be told: a notice
  // like it only while the main window is not in front, which is when the
  // queue sends one; no Linux desktop asks before an app may show one. Its
  // title says what is happening, and promises nothing more.
  EXPECT_EQ(notificaciones_siempre, (std::vector<std::pair<std::string, std::string>>{
                                        {"«Reunión» se está transcribiendo",
                                         "Cuando quede lista lo verás en la ventana de Nuvaro, o en otro aviso "
                                         "como este si la ventana no está delante."}}));
}

}  // namespace
}  // namespace prueba

// The hold-to-talk executor over a real recording session: the scripted
// audio layer feeding the microphone in real time, a real library, and the
// events the "hud" window would receive caught on the way out. No dictation
// model is installed, so no live text is made and a paste fails with the
// missing-model sentence (the finishing logic with a recogniser is covered
// by hud_en_vivo_test and the real-app scenario).
#include <filesystem>

#include "base/eventos.hpp"
#include "dictado/enganches.hpp"
#include "dictado/hud.hpp"
#include "dictado/hud_ejecutor.hpp"
#include "dictado/sesion.hpp"
#include "grabacion/estado.hpp"
#include "grabacion/apoyo_grabacion.hpp"
#include "reconocimiento/pool.hpp"

namespace prueba {
namespace {

using nlohmann::ordered_json;

struct Evento {
  std::string nombre;
  ordered_json payload;
  std::optional<std::string> destino;
};

class Ejecutor : public Grabadora {
 protected:
  std::mutex m_eventos;
  std::vector<Evento> eventos;
  std::vector<int> mostradas;

  void SetUp() override {
    Grabadora::SetUp();
    sin_sistema();
    estados.crear<asr::ModelPool>();
    dictado::enlazar(estados);
    auto& eng = dictado::enganches_de(estados);
    eng.mostrar_hud = [this] {
      std::lock_guard l(m_eventos);
      mostradas.push_back(1);
    };
    eventos::instalar([this](const std::string& e, const ordered_json& p, const eventos::Destino& d) {
      std::lock_guard l(m_eventos);
      eventos.push_back({e, p, d});
    });
  }
  void TearDown() override {
    // Whatever a failing test left running ends before the bench goes.
    if (auto v = hud().soltar_en_vivo()) v->esperar();
    Grabadora::TearDown();
    eventos::instalar(nullptr);
  }

  hud::Estado& hud() { return estados.obtener<hud::Estado>(); }

  std::vector<Evento> de(const std::string& nombre) {
    std::lock_guard l(m_eventos);
    std::vector<Evento> v;
    for (const auto& e : eventos)
      if (e.nombre == nombre) v.push_back(e);
    return v;
  }
  // Waits for the n-th event of that name (from 1).
  Evento esperar_evento(const std::string& nombre, std::size_t n = 1) {
    for (int i = 0; i < 600; ++i) {
      auto v = de(nombre);
      if (v.size() >= n) return v[n - 1];
      esperar(0.05);
    }
    ADD_FAILURE() << "no llegó " << nombre << " n.º " << n;
    return {};
  }
  void poner(const char* k, const char* v) {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, k, v).ok());
  }
  std::size_t archivos_de_audio() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(notas)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(Ejecutor, UnInicioRechazadoLoDiceEnLaVentanaYDejaLaTeclaEnReposo) {
  ok("start_recording");
  {
    std::lock_guard l(hud().m_tecla);
    hud().tecla.fase = 1;
  }
  hud::manejar(estados, hud::Empezar);
  const auto fin = esperar_evento("hud:fin");
  EXPECT_EQ(fin.destino, std::optional<std::string>("hud"));
  EXPECT_EQ(fin.payload.dump(), R"({"resultado":"error","mensaje":"ya hay una grabación en curso"})");
  EXPECT_EQ(hud().tecla.fase, 0u);
  EXPECT_FALSE(hud().grabando.load());
  EXPECT_EQ(hud().sesion.load(), 0u);
  EXPECT_EQ(mostradas.size(), 1u);
  EXPECT_TRUE(de("hud:inicio").empty());
  // The last event is kept for a page that loads later.
  ASSERT_TRUE(hud().ultimo);
  EXPECT_EQ(hud().ultimo->first, "hud:fin");
  // Only ends the other recording: stopped this soon it may have heard
  // nothing yet, which is not what this test is about.
  llamar("stop_recording");
}

TEST_F(Ejecutor, LasAccionesDelCanalGuardanUnaNotaFijadaYUnaSegundaParadaNoHaceNada) {
  poner("hudOnRelease", "save");
  poner("hudKey", "rightControl");
  hud::arrancar_ejecutor(estados);
  hud::ejecutar(estados, {hud::Empezar});
  const auto inicio = esperar_evento("hud:inicio");
  EXPECT_EQ(inicio.payload.dump(), R"({"keyLabel":"Ctrl derecha","sesion":1})");
  EXPECT_EQ(inicio.destino, std::optional<std::string>("hud"));
  EXPECT_TRUE(hud().grabando.load());
  // Kept in the library, the take is a recording like the others.
  EXPECT_EQ(grabacion::recording_status(estados)["dictation"], false);
  // The tick loop reports at once, unlocked.
  const auto tic = esperar_evento("hud:estado");
  EXPECT_EQ(tic.payload["fixed"], false);
  EXPECT_EQ(tic.payload["sesion"], 1);
  esperar(1.5);
  {
    std::lock_guard l(hud().m_tecla);
    hud().tecla.fase = 4;
  }
  const std::size_t antes = de("hud:estado").size();
  hud::ejecutar(estados, {hud::Fijar});
  const auto fijo = esperar_evento("hud:estado", antes + 1);
  EXPECT_EQ(fijo.payload["fixed"], true);
  EXPECT_GE(fijo.payload["seconds"].get<double>(), 1.5);

  hud::ejecutar(estados, {hud::Parar, hud::Parar});
  const auto fin = esperar_evento("hud:fin");
  ASSERT_EQ(fin.payload["resultado"], "guardada") << fin.payload.dump();
  const auto id = fin.payload["id"].get<std::int64_t>();
  EXPECT_EQ(fin.payload["sesion"], 1);
  EXPECT_TRUE(fin.payload["queued"].is_number_integer());
  // Without the system audio the kept recording is a voice note, and the
  // window is told so.
  EXPECT_EQ(fin.payload["kind"], "note") << fin.payload.dump();
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE kind = 'note' AND id = " + std::to_string(id)), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM takes"), 1);
  EXPECT_FALSE(hud().grabando.load());
  esperar(0.5);
  EXPECT_EQ(de("hud:fin").size(), 1u);
  EXPECT_EQ(estados_de_la_barra.back(), 0);
}

TEST_F(Ejecutor, UnaNotaDeMenosDeUnSegundoSeDescartaConSusArchivos) {
  hud::manejar(estados, hud::Empezar);
  esperar(0.4);
  hud::manejar(estados, hud::Parar);
  const auto fin = esperar_evento("hud:fin");
  EXPECT_EQ(fin.payload.dump(), R"({"resultado":"descartada","sesion":1})");
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
  EXPECT_EQ(archivos_de_audio(), 0u);
}

TEST_F(Ejecutor, PegarSinModeloExplicaYNoGuardaLaGrabacion) {
  hud::manejar(estados, hud::Empezar);
  // Pasted on release, the windows are told it is a dictation, not a meeting.
  const auto estado = grabacion::recording_status(estados);
  EXPECT_EQ(estado["recording"], true);
  EXPECT_EQ(estado["dictation"], true);
  esperar(1.3);
  hud::manejar(estados, hud::Parar);
  const auto fin = esperar_evento("hud:fin");
  EXPECT_EQ(fin.payload["resultado"], "error");
  EXPECT_EQ(fin.payload["mensaje"], dictation::SIN_MODELO);
  EXPECT_EQ(fin.payload["sesion"], 1);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
  EXPECT_EQ(archivos_de_audio(), 0u);
  EXPECT_TRUE(estados.obtener<EnProceso>().copia().empty());
}

TEST_F(Ejecutor, UnaGrabacionDetenidaDesdeOtraVentanaSeDaPorGuardada) {
  hud::manejar(estados, hud::Empezar);
  esperar(1.2);
  ok("stop_recording");
  const auto fin = esperar_evento("hud:fin");
  EXPECT_EQ(fin.payload.dump(), R"({"resultado":"guardada","sesion":1})");
  EXPECT_FALSE(hud().grabando.load());
  EXPECT_EQ(hud().tecla.fase, 0u);
  // The key's own stop comes later and changes nothing.
  hud::manejar(estados, hud::Parar);
  esperar(0.3);
  EXPECT_EQ(de("hud:fin").size(), 1u);
  // A new start waits for the old live threads and numbers the recording 2.
  hud::manejar(estados, hud::Empezar);
  EXPECT_EQ(esperar_evento("hud:inicio", 2).payload["sesion"], 2);
  hud::manejar(estados, hud::Parar);
  EXPECT_EQ(esperar_evento("hud:fin", 2).payload["resultado"], "descartada");
}

TEST_F(Ejecutor, FijarSinGrabacionNoEnviaNada) {
  hud::manejar(estados, hud::Fijar);
  hud::manejar(estados, hud::Parar);
  esperar(0.3);
  std::lock_guard l(m_eventos);
  EXPECT_TRUE(eventos.empty());
}

}  // namespace
}  // namespace prueba

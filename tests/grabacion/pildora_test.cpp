// The recording pill's rule and flags: when it must be on screen, the user
// hiding it, a new recording bringing it back, and its commands.
#include "apoyo_grabacion.hpp"

#include "grabacion/pildora.hpp"

using namespace prueba;

TEST(ReglaDeLaPildora, CuandoDebeVerse) {
  struct Caso {
    pildora::Entrada e;
    bool ver;
  };
  // grabando, oculta, principal enfocada, desactivada, principal visible
  const std::vector<Caso> casos = {
      {{false, false, false, false, false}, false},
      {{true, true, false, false, false}, false},
      {{true, false, true, false, true}, false},
      {{true, false, false, true, true}, false},
      {{true, false, false, false, true}, true},
      {{true, false, false, false, false}, true},
      // Disabled, but the main window is hidden: a running recording is never invisible.
      {{true, false, false, true, false}, true},
  };
  for (const auto& c : casos) EXPECT_EQ(pildora::debe_verse(c.e), c.ver);
}

namespace {
class Pildora : public Grabadora {
 protected:
  std::mutex m;
  std::vector<pildora::Entrada> aplicadas;
  int abiertas = 0;
  void SetUp() override {
    Grabadora::SetUp();
    pildora::registrar_comandos(despachador);
    pildora::Ventana v;
    v.aplicar = [this](pildora::Entrada e) {
      std::lock_guard g(m);
      aplicadas.push_back(e);
    };
    v.abrir_principal = [this] { ++abiertas; };
    pildora::instalar(std::move(v));
    pildora::GRABANDO = false;
    pildora::OCULTA_POR_EL_USUARIO = false;
    pildora::PRINCIPAL_ENFOCADA = false;
    enganches->set_state = [this](Estados& e, int s) {
      estados_de_la_barra.push_back(s);
      pildora::al_cambiar_de_estado(e, s);
    };
  }
  void TearDown() override {
    pildora::instalar({});
    pildora::PRINCIPAL_ENFOCADA = true;
    Grabadora::TearDown();
  }
  pildora::Entrada ultima() {
    std::lock_guard g(m);
    return aplicadas.back();
  }
};
}  // namespace

TEST_F(Pildora, OcultarPausarYUnaGrabacionNuevaLaTraeDeVuelta) {
  sin_sistema();
  ok("start_recording", {{"aviso", "voz"}});
  EXPECT_TRUE(pildora::debe_verse(ultima()));
  EXPECT_TRUE(ok("pildora_ocultar").is_null());
  EXPECT_FALSE(pildora::debe_verse(ultima()));
  esperar(0.4);
  ok("pause_recording");
  EXPECT_FALSE(pildora::debe_verse(ultima()));
  ok("resume_recording");
  EXPECT_FALSE(pildora::debe_verse(ultima()));
  esperar(0.4);
  ok("stop_recording");
  EXPECT_FALSE(ultima().grabando);
  ok("start_recording", {{"aviso", "voz"}});
  EXPECT_TRUE(pildora::debe_verse(ultima()));
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "pildoraEnabled", "false").ok());
  }
  pildora::reflejar(estados);
  EXPECT_TRUE(ultima().desactivada);
  esperar(0.4);
  ok("stop_recording");
  EXPECT_TRUE(ok("pildora_abrir").is_null());
  EXPECT_EQ(abiertas, 1);
}

TEST_F(Pildora, DetenerDesdeLaPildora) {
  sin_sistema();
  std::promise<std::int64_t> abierta;
  enganches->abrir_reunion = [&abierta](std::int64_t id) { abierta.set_value(id); };
  // Without a recording it does nothing.
  EXPECT_TRUE(ok("pildora_detener").is_null());
  ok("start_recording", {{"aviso", "voz"}});
  esperar(0.5);
  EXPECT_TRUE(ok("pildora_detener").is_null());
  auto f = abierta.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto id = f.get();
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + std::to_string(id)), 1);
  EXPECT_FALSE(estados.obtener<Sessions>().bloquear());
  EXPECT_FALSE(ultima().grabando);
}

// A stop from the pill that fails is told as the menu bar tells its own:
// through the hook the app fills with the menu bar's failure notice.
TEST_F(Pildora, DetenerDesdeLaPildoraQueFallaLoDiceComoLaBarra) {
  sin_sistema();
  std::promise<std::string> dicho;
  enganches->fallo_al_detener = [&dicho](Estados&, const std::string& m) { dicho.set_value(m); };
  enganches->proteger_la_grabacion = [](Estados&, const std::filesystem::path&, std::int64_t) -> Hecho {
    return error("no se pudo cifrar el audio");
  };
  ok("start_recording", {{"aviso", "voz"}});
  esperar(0.5);
  EXPECT_TRUE(ok("pildora_detener").is_null());
  auto f = dicho.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(f.get().find("no se pudo cifrar el audio"), std::string::npos);
  EXPECT_FALSE(ultima().grabando);
}

// The battery saver's engine state machine, driven through a fake
// accelerator whose answers the test releases one by one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <thread>

#include "apoyo/modelos.hpp"
#include "base/estado.hpp"
#include "reconocimiento/ahorro.hpp"

namespace fs = std::filesystem;
using ahorro_de_bateria::Fase;
using ahorro_de_bateria::Motor;

namespace {

// Each state creation waits until the test hands it an answer.
class Falso : public ahorro_de_bateria::Acelerador {
 public:
  bool aplica() const override { return true; }
  Hecho crear_estado(const fs::path& gemelo, const fs::path&) override {
    std::unique_lock l(m_);
    ++llamadas_;
    gemelos_.push_back(gemelo);
    cv_.notify_all();
    cv_.wait(l, [&] { return !respuestas_.empty(); });
    auto r = respuestas_.front();
    respuestas_.pop_front();
    if (r.empty()) return hecho();
    return error(r);
  }
  // "" is ready; anything else the error text.
  void responder(std::string r) {
    std::lock_guard l(m_);
    respuestas_.push_back(std::move(r));
    cv_.notify_all();
  }
  void esperar_llamadas(int n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return llamadas_ >= n; });
  }
  fs::path ultimo_gemelo() {
    std::lock_guard l(m_);
    return gemelos_.back();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> respuestas_;
  std::vector<fs::path> gemelos_;
  int llamadas_ = 0;
};

class Ahorro : public ::testing::Test {
 protected:
  void SetUp() override {
    G_ = apoyo::carpeta_nueva("ahorro") / "ahorro-de-bateria";
    fs::create_directories(G_);
    modelo_ = G_.parent_path() / "ggml-large-v3-turbo.bin";
    std::ofstream(modelo_) << "modelo";
    falso_ = std::make_shared<Falso>();
    // The meeting waits no longer than this for its probe; a slow preparation
    // is one that takes longer than an hour (never, here).
    motor_ = std::make_unique<Motor>(falso_, std::chrono::milliseconds(300), std::chrono::hours(1));
  }
  void esperar_libre() {
    while (motor_->ocupado()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Prepares and lets the preparation answer `r`.
  void preparado(std::string r = "") {
    motor_->preparar(G_, modelo_, [this] { ++avisos_; });
    falso_->responder(std::move(r));
    esperar_libre();
  }

  fs::path G_, modelo_;
  std::shared_ptr<Falso> falso_;
  std::unique_ptr<Motor> motor_;
  std::atomic<int> avisos_{0};
};

TEST_F(Ahorro, LaPreparacionPasaPorPreparandoYQuedaLista) {
  motor_->preparar(G_, modelo_, [this] { ++avisos_; });
  EXPECT_EQ(motor_->fase().first, Fase::preparando);
  falso_->esperar_llamadas(1);
  EXPECT_EQ(falso_->ultimo_gemelo(), G_ / "ggml-large-v3-turbo.bin");
  EXPECT_EQ(fs::read_symlink(G_ / "ggml-large-v3-turbo.bin"), modelo_);
  falso_->responder("");
  esperar_libre();
  EXPECT_EQ(motor_->fase().first, Fase::listo);
  EXPECT_FALSE(motor_->fase().second);
  EXPECT_EQ(motor_->compilaciones(), 0u);
  EXPECT_EQ(avisos_.load(), 2);
}

TEST_F(Ahorro, ApagarDuranteLaPreparacionDejaApagado) {
  motor_->preparar(G_, modelo_, [this] { ++avisos_; });
  falso_->esperar_llamadas(1);
  motor_->poner(Fase::apagado, std::nullopt);
  falso_->responder("");
  esperar_libre();
  EXPECT_EQ(motor_->fase().first, Fase::apagado);
  EXPECT_EQ(avisos_.load(), 2);  // the callback still sends the state
}

TEST_F(Ahorro, UnGemeloQueApuntaAOtroModeloSeRehace) {
  const fs::path otro = G_.parent_path() / "ggml-medium.bin";
  fs::create_symlink(otro, G_ / "ggml-large-v3-turbo.bin");
  auto g = ahorro_de_bateria::gemelo(G_, modelo_);
  ASSERT_TRUE(g);
  EXPECT_EQ(fs::read_symlink(g.valor()), modelo_);
}

TEST_F(Ahorro, SinFaseListaLaReunionUsaElModeloSinEsperar) {
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, {}), modelo_);
  motor_->preparar(G_, modelo_, {});
  // Preparing: the meeting goes the plain road at once.
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, {}), modelo_);
  falso_->responder("");
  esperar_libre();
}

TEST_F(Ahorro, ConFaseListaYSondeoATiempoLaReunionUsaElGemelo) {
  preparado();
  falso_->responder("");
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, {}), G_ / "ggml-large-v3-turbo.bin");
  esperar_libre();
  EXPECT_EQ(motor_->fase().first, Fase::listo);
}

TEST_F(Ahorro, UnSondeoQueFallaDejaFalloYElModeloSinAcelerar) {
  preparado();
  falso_->responder("Core ML no pudo cargar el modelo");
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, {}), modelo_);
  esperar_libre();
  EXPECT_EQ(motor_->fase().first, Fase::fallo);
  EXPECT_EQ(motor_->fase().second, "Core ML no pudo cargar el modelo");
}

TEST_F(Ahorro, UnSondeoQueNoContestaVuelveAPrepararYLuegoQuedaListo) {
  preparado();
  // No answer within the wait: the meeting goes on plainly.
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, [this] { ++avisos_; }), modelo_);
  EXPECT_EQ(motor_->fase().first, Fase::preparando);
  EXPECT_EQ(motor_->compilaciones(), 1u);
  // Another meeting meanwhile: the probe still runs, no waiting.
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, {}), modelo_);
  falso_->responder("");
  esperar_libre();
  EXPECT_EQ(motor_->fase().first, Fase::listo);
}

TEST_F(Ahorro, UnaSegundaPerdidaAbandonaHastaElProximoArranque) {
  preparado();
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, {}), modelo_);
  falso_->responder("");
  esperar_libre();
  ASSERT_EQ(motor_->fase().first, Fase::listo);
  EXPECT_EQ(motor_->ruta_para_reunion(G_, modelo_, {}), modelo_);
  EXPECT_EQ(motor_->compilaciones(), 2u);
  EXPECT_TRUE(motor_->abandonado());
  EXPECT_EQ(motor_->fase().first, Fase::fallo);
  EXPECT_EQ(motor_->fase().second,
            "el sistema borra lo que se prepara, casi siempre por falta de espacio en disco; libera espacio");
  // The late ready result changes nothing now.
  falso_->responder("");
  esperar_libre();
  EXPECT_EQ(motor_->fase().first, Fase::fallo);
}

TEST(AhorroEnLinux, ElSistemaNoTieneAceleradorYNadaCambia) {
  ahorro_de_bateria::SinAcelerador sin;
  EXPECT_FALSE(sin.aplica());
  Motor motor(std::make_shared<ahorro_de_bateria::SinAcelerador>());
  EXPECT_FALSE(motor.aplica());
  EXPECT_EQ(motor.fase().first, Fase::apagado);
  EXPECT_EQ(motor.ruta_para_reunion("/x", "/x/m.bin", {}), fs::path("/x/m.bin"));
  // What the settings page reads: no accelerator, so the saver never applies.
  Estados estados;
  estados.crear<Motor>(std::make_shared<ahorro_de_bateria::SinAcelerador>());
  const nlohmann::ordered_json j = ahorro_de_bateria::estado(estados);
  EXPECT_EQ(j["acelerador"], false);
  EXPECT_EQ(j["aplica"], false);
}

}  // namespace

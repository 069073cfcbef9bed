// The battery saver: the encoder of the largest model run on an accelerator
// instead of the plain road, for meeting transcriptions only. The engine's
// state machine lives here; what the accelerator does is behind `Acelerador`,
// whose Linux form reports that it does not apply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

class Estados;
namespace lib {
class Despachador;
}

namespace ahorro_de_bateria {

enum class Fase { apagado = 0, descargando = 1, preparando = 2, listo = 3, fallo = 4 };
std::string_view nombre(Fase f);

inline constexpr std::uint32_t DESCARGA_MB = 1173;
inline constexpr const char* CODIFICADOR = "ggml-large-v3-turbo-encoder.mlmodelc";

// What the encoder accelerator of a platform offers.
class Acelerador {
 public:
  virtual ~Acelerador() = default;
  // Whether this system can run the encoder on an accelerator at all.
  virtual bool aplica() const = 0;
  // Loads the model through its twin and makes a decoding state with the
  // accelerated encoder (the first time this compiles it: slow).
  virtual Hecho crear_estado(const std::filesystem::path& gemelo, const std::filesystem::path& codificador) = 0;
};

// This system has no such accelerator: meetings take the plain road.
class SinAcelerador : public Acelerador {
 public:
  bool aplica() const override { return false; }
  Hecho crear_estado(const std::filesystem::path&, const std::filesystem::path&) override;
};

// The link named like the model file inside the saver's folder.
Resultado<std::filesystem::path> gemelo(const std::filesystem::path& G, const std::filesystem::path& modelo);
// The encoder folder is there with its weights at their exact size.
bool completo(const std::filesystem::path& G);

class Motor {
 public:
  using Aviso = std::function<void()>;
  explicit Motor(std::shared_ptr<Acelerador> acelerador,
                 std::chrono::milliseconds espera = std::chrono::seconds(10),
                 std::chrono::milliseconds lento = std::chrono::seconds(10));

  std::pair<Fase, std::optional<std::string>> fase() const;
  void poner(Fase f, std::optional<std::string> error);
  void fallar(const std::string& texto, const Aviso& aviso);
  void terminar(const Hecho& resultado);
  // Starts a background preparation unless one job is already running.
  void preparar(const std::filesystem::path& G, const std::filesystem::path& modelo, Aviso aviso);
  // The model path a meeting must load: the twin when the engine answers in
  // time, the plain model in every other case.
  std::filesystem::path ruta_para_reunion(const std::filesystem::path& G, const std::filesystem::path& modelo,
                                          Aviso aviso);
  std::uint32_t compilaciones() const;
  bool abandonado() const;
  bool aplica() const { return acelerador_->aplica(); }
  bool ocupado() const { return interno_->ocupado.load(); }

 private:
  struct Interno {
    mutable std::mutex m;
    std::optional<std::string> error;
    std::uint32_t compilaciones = 0;
    bool abandonado = false;
    Fase fase = Fase::apagado;
    std::atomic<bool> ocupado{false};
  };
  std::shared_ptr<Interno> interno_;
  std::shared_ptr<Acelerador> acelerador_;
  std::chrono::milliseconds espera_, lento_;
  static void terminar_en(Interno& i, const Hecho& r);
};

struct Estado {
  bool activo = false;
  Fase fase = Fase::apagado;
  std::optional<std::string> error;
  bool aplica = false;
  // This system has an accelerator for the saver at all; without one the
  // saver never applies, whatever the model.
  bool acelerador = false;
};
void to_json(nlohmann::ordered_json& j, const Estado& e);

// The state the pages see, from the setting and the engine.
Estado estado(Estados& estados);

void registrar_comandos_de_ahorro(lib::Despachador& d);

// At start-up, once the library is open: prepares the engine when the saver
// is on, or deletes what a download left behind when it is off.
void al_arrancar(Estados& estados);

}  // namespace ahorro_de_bateria

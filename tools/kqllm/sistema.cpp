// The model this system offers to the tool. There is no on-device language
// model on this platform, so the tool answers the unavailable case and the
// application points the user to the local model instead.
#include "kqllm.hpp"

namespace kqllm {

namespace {

class SinModelo final : public Modelo {
 public:
  std::optional<std::string> no_disponible() override { return std::string("deviceNotEligible"); }
  std::optional<Resumen> generar(const std::string&, const std::string&, std::string& fallo) override {
    fallo = "deviceNotEligible";
    return std::nullopt;
  }
};

}  // namespace

Modelo& modelo_del_sistema() {
  static SinModelo m;
  return m;
}

}  // namespace kqllm

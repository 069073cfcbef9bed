// The input devices the settings page offers, and the one-shot microphone
// choice for the next recording.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

namespace recorder {

struct InputDevice {
  std::string name;
  bool is_default = false;
  bool shares_output = false;
  bool operator==(const InputDevice&) const = default;
};
void to_json(nlohmann::ordered_json& j, const InputDevice& d);

std::vector<InputDevice> list_inputs();

}  // namespace recorder

// The microphone for the next recording only; empty at start.
class MicrofonoParaLaSiguiente {
 public:
  std::optional<std::string> tomar();
  void poner(std::optional<std::string> nombre);
  std::optional<std::string> ver() const;

 private:
  mutable std::mutex m_;
  std::optional<std::string> nombre_;
};

namespace db {
class Db;
}
namespace lib {
class Despachador;
}

// "micDevice": the remembered microphone; none when unset, empty or unreadable.
std::optional<std::string> mic_setting(db::Db& db);

namespace recorder {
// Makes the built-in microphone the choice: for good (`recordar`, stored in
// "micDevice") or for the next recording only. Answers its name.
Resultado<std::string> usar_microfono_del_mac(db::Db& db, MicrofonoParaLaSiguiente& siguiente, bool recordar);
// Bodies of `list_input_devices` and `usar_microfono_del_mac`.
void registrar_comandos(lib::Despachador& d);
}  // namespace recorder

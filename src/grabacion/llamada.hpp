// The call watcher of a take: every poll asks the audio layer whether a known
// call application is capturing the microphone, and logs each change. When
// the take closes the log becomes the take's muted stretches: the times,
// after the call application first used the microphone, in which it did not.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "biblioteca/tramos.hpp"
#include "grabacion/canal.hpp"

namespace db {
class Db;
}

namespace llamada {

struct Bitacora {
  std::vector<std::pair<double, bool>> cambios;
  std::optional<std::string> app;
};

struct BitacoraCompartida {
  std::mutex m;
  Bitacora b;
};

using Consulta = std::function<std::optional<std::string>()>;

class Vigia {
 public:
  // `inicio` is the take's start in seconds on the clock that counts sleep.
  static Vigia arrancar_con(Consulta consulta, double inicio, double periodo = 0.25,
                            std::function<double()> reloj = nullptr);
  Vigia(Vigia&&) noexcept = default;
  Vigia& operator=(Vigia&&) noexcept = default;
  ~Vigia();
  const std::shared_ptr<BitacoraCompartida>& bitacora() const { return bitacora_; }

 private:
  Vigia() = default;
  std::optional<recorder::Canal<int>::Emisor> stop_;
  std::thread hilo_;
  std::shared_ptr<BitacoraCompartida> bitacora_;
};

// The call application (display name) whose process identifier matches.
std::optional<std::string> app_de(const std::string& identificador);
// Which call application is capturing the microphone now.
std::optional<std::string> app_que_te_escucha();

std::vector<Tramo> tramos_sin_llamada(const Bitacora& log, double duracion);

}  // namespace llamada

// "silencioEnLaLlamada": on unless stored exactly as "false".
bool silencio_en_la_llamada_setting(db::Db& db);

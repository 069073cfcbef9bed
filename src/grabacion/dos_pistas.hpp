// The two-track test: five seconds of microphone and system audio recorded
// into a private temporary folder, each track judged, everything deleted.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "grabacion/eco/avisos.hpp"

class Estados;

// True while a two-track test runs; a recording may not start meanwhile.
struct PruebaDePistas {
  std::atomic<bool> activa{false};
};

namespace dos_pistas {

enum class Estado { Bien, SinAudio, SinSonido, Acelerada, Lenta, ModoLlamada, Huecos, Apagada, NoArranco };
// "bien", "sinAudio", … as the pages read them.
const char* texto_de(Estado e);
// "Bien", "SinAudio", … as the log writes them.
const char* nombre_de(Estado e);

struct Pista {
  Estado estado = Estado::SinAudio;
  std::optional<std::string> dispositivo;
  float nivel = 0;
  std::optional<double> frecuencia_declarada;
  std::optional<double> frecuencia_medida;
  double rellenado = 0;
  std::optional<std::string> problema;
};
void to_json(nlohmann::ordered_json& j, const Pista& p);

struct Salida {
  std::string nombre;
  bool bluetooth = false;
  bool bocinas = false;
};

struct Resultado {
  Pista microfono;
  Pista sistema;
  std::optional<Salida> salida;
  std::optional<eco::RiesgoDeEco> eco;
  std::optional<eco::AudifonosComoMicrofono> audifonos;
  double segundos = 0;
};
void to_json(nlohmann::ordered_json& j, const Resultado& r);

// How long the test records; tests shorten it.
inline constexpr double DURACION = 5.0;

// The whole command: refusals, the test, its verdicts. `al_medir` receives
// the progress messages.
::Resultado<Resultado> probar(Estados& estados, const std::function<void(const nlohmann::ordered_json&)>& al_medir,
                              double duracion = DURACION);

}  // namespace dos_pistas

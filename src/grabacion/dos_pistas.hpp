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

// What one track delivered during the test, as its verdict weighs it.
struct Entrega {
  std::uint64_t frames = 0;             // frames counted
  std::optional<double> declarada;      // the rate the device declared
  std::optional<double> medida;         // the rate measured over at least a second
  double segundos_rellenados = 0;       // filler the capture put in for missing audio
  double segundos = 0;                  // how long the track ran
  float nivel = 0;                      // the highest level seen
};
// The microphone's verdict: no frames "sinAudio"; a measured rate below 0.85
// or above 1.15 of the declared one "acelerada" or "lenta"; more than a fifth
// filler "huecos"; then "bien" above level 0.02, else "sinSonido".
Estado veredicto_del_microfono(const Entrega& e);
// The system track's: a declared rate of at most 24 kHz is a call-mode
// output ("modoLlamada", with or without frames); otherwise as the
// microphone, with "bien" above level 0.004.
Estado veredicto_del_sistema(const Entrega& e);

// How long the test records; tests shorten it.
inline constexpr double DURACION = 5.0;

// The whole command: refusals, the test, its verdicts. `al_medir` receives
// the progress messages.
::Resultado<Resultado> probar(Estados& estados, const std::function<void(const nlohmann::ordered_json&)>& al_medir,
                              double duracion = DURACION);

}  // namespace dos_pistas

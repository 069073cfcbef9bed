// The audio layer as recording sees it: devices, their names and identifiers,
// the default input and output, input streams, and which applications hold
// the microphone. One implementation talks to the sound server (plataforma);
// tests install a fake. Everything here is narrow on purpose: the checks and
// the capture logic live in the core and only read these facts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace recorder {

using DeviceId = std::uint32_t;

// Four-character codes of transports and data sources, as the checks compare them.
constexpr std::uint32_t fourcc(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}
inline constexpr std::uint32_t TRANSPORTE_INTEGRADO = fourcc("bltn");
inline constexpr std::uint32_t TRANSPORTE_BLUETOOTH = fourcc("blue");
inline constexpr std::uint32_t TRANSPORTE_BLUETOOTH_LE = fourcc("blea");
inline constexpr std::uint32_t TRANSPORTE_USB = fourcc("usb ");
inline constexpr std::uint32_t TRANSPORTE_THUNDERBOLT = fourcc("thun");
inline constexpr std::uint32_t TRANSPORTE_FIREWIRE = fourcc("1394");
inline constexpr std::uint32_t TRANSPORTE_PCI = fourcc("pci ");
inline constexpr std::uint32_t TRANSPORTE_AVB = fourcc("eavb");
inline constexpr std::uint32_t TRANSPORTE_CAMARA_CABLE = fourcc("ccwd");
inline constexpr std::uint32_t TRANSPORTE_CAMARA_INALAMBRICA = fourcc("ccwl");
inline constexpr std::uint32_t TRANSPORTE_VIRTUAL = fourcc("virt");
inline constexpr std::uint32_t FUENTE_ALTAVOCES = fourcc("ispk");
inline constexpr std::uint32_t FUENTE_AURICULARES = fourcc("hdpn");
// What a sound server's output port is, from its name ("analog-output-headphones",
// "[Out] Headphones", "Speaker", …, any case) and the device's form factor.
std::optional<std::uint32_t> fuente_por_puerto(std::string_view puerto, std::string_view forma);

enum class Ambito { Entrada, Salida };

enum class FormatoDeMuestra { F32, I16, Otro };

// A device's default input configuration.
struct Configuracion {
  std::uint16_t canales = 1;
  std::uint32_t rate = 16000;
  FormatoDeMuestra formato = FormatoDeMuestra::F32;
  std::string nombre_formato = "F32";  // as the layer spells it, for the log
  // How much audio the layer hands over at a time. Every delivery wakes the
  // sound server's and our audio threads; a meeting's track can wait longer
  // for its samples than a dictation, whose last words are awaited.
  std::uint32_t entrega_ms = 50;
};

// A stream error: `no_disponible` when the device went away.
struct ErrorDeFlujo {
  bool no_disponible = false;
  std::string texto;
};

// What an input stream calls on its audio thread. Exactly one of the two data
// callbacks is used, by the stream's sample format.
struct Llamadas {
  std::function<void(std::span<const float>)> datos_f32;
  std::function<void(std::span<const std::int16_t>)> datos_i16;
  std::function<void(const ErrorDeFlujo&)> error;
};

// A built input stream; destroying it stops capture and guarantees that no
// callback runs afterwards.
class Flujo {
 public:
  virtual ~Flujo() = default;
  virtual Hecho iniciar() = 0;
};

class AudioDelSistema {
 public:
  virtual ~AudioDelSistema() = default;
  // Every device in the layer's order; none when the list cannot be read.
  virtual std::optional<std::vector<DeviceId>> dispositivos() = 0;
  virtual bool tiene_entrada(DeviceId) = 0;
  virtual bool tiene_salida(DeviceId) = 0;
  virtual std::optional<std::string> nombre(DeviceId) = 0;
  // The persistent identifier, stable across reopenings of the same device.
  virtual std::optional<std::string> uid(DeviceId) = 0;
  virtual std::optional<std::uint32_t> transporte(DeviceId) = 0;
  virtual std::optional<std::uint32_t> fuente(DeviceId, Ambito) = 0;
  virtual Resultado<Configuracion> configuracion_de_entrada(DeviceId) = 0;
  virtual std::optional<DeviceId> entrada_por_defecto() = 0;
  virtual std::optional<DeviceId> salida_por_defecto() = 0;
  virtual Resultado<std::unique_ptr<Flujo>> abrir_flujo(DeviceId, const Configuracion&, Llamadas) = 0;
  // Identifiers (process binary names) of the applications whose capture of
  // an input is running now, in the layer's order.
  virtual std::vector<std::string> apps_que_graban() = 0;
  // "undetermined", "restricted", "denied" or "granted".
  virtual std::string permiso_de_microfono() = 0;
};

// While one lives, the reads of the audio layer made on its thread answer
// from the devices as the first of them found them: an answer built from
// many reads (a recording's status with its echo and headphone checks, four
// times a second) asks the sound server once, and sees one picture of the
// devices. Nested ones share the outermost.
class UnaLectura {
 public:
  UnaLectura();
  ~UnaLectura();
  UnaLectura(const UnaLectura&) = delete;
  UnaLectura& operator=(const UnaLectura&) = delete;
  // The one alive on this thread, 0 when none: a layer keeps what it read
  // under this number and answers from it while it stays the same.
  static std::uint64_t actual();
};

// The process-wide audio layer: installed once at start-up (or by a test).
void instalar_audio(std::shared_ptr<AudioDelSistema> audio);
// The installed layer; a layer without devices when none was installed.
std::shared_ptr<AudioDelSistema> audio();

// The two clocks recording needs, as seconds. `continuo` keeps counting while
// the machine sleeps (CLOCK_BOOTTIME); `activo` stops during sleep
// (CLOCK_MONOTONIC). A clock that cannot be read gives 0. Tests replace them.
struct Relojes {
  std::function<double()> continuo;
  std::function<double()> activo;
  static Relojes del_sistema();
  // Accumulated sleep since boot: max(continuo − activo, 0).
  double dormido() const;
};

double reloj_continuo();
double reloj_activo();

}  // namespace recorder

/*
 * Keeps the process-wide audio layer behind a mutex and hands out shared pointers to it, so a
 * layer in use outlives its replacement. It also numbers the read scopes of each thread, reads the
 * two clocks whose difference is the time slept, and classifies an output port by its name and
 * form factor.
 */
#include "grabacion/dispositivos.hpp"

#include <cctype>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace recorder {
namespace {

// Stands in until the desktop layer installs the real one: no devices at all.
class SinAudio final : public AudioDelSistema {
 public:
  std::optional<std::vector<DeviceId>> dispositivos() override { return std::vector<DeviceId>{}; }
  bool tiene_entrada(DeviceId) override { return false; }
  bool tiene_salida(DeviceId) override { return false; }
  std::optional<std::string> nombre(DeviceId) override { return std::nullopt; }
  std::optional<std::string> uid(DeviceId) override { return std::nullopt; }
  std::optional<std::uint32_t> transporte(DeviceId) override { return std::nullopt; }
  std::optional<std::uint32_t> fuente(DeviceId, Ambito) override { return std::nullopt; }
  Resultado<Configuracion> configuracion_de_entrada(DeviceId) override { return error("sin audio"); }
  std::optional<DeviceId> entrada_por_defecto() override { return std::nullopt; }
  std::optional<DeviceId> salida_por_defecto() override { return std::nullopt; }
  Resultado<std::unique_ptr<Flujo>> abrir_flujo(DeviceId, const Configuracion&, Llamadas) override {
    return error("sin audio");
  }
  std::vector<std::string> apps_que_graban() override { return {}; }
  std::string permiso_de_microfono() override { return "granted"; }
};

std::mutex g_mutex;
std::shared_ptr<AudioDelSistema> g_audio;

double leer(clockid_t reloj) {
  timespec ts{};
  if (clock_gettime(reloj, &ts) != 0) return 0.0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::atomic<std::uint64_t> g_lecturas{0};
thread_local std::uint64_t t_lectura = 0;
thread_local int t_anidadas = 0;

}  // namespace

UnaLectura::UnaLectura() {
  // Only the outermost scope draws a number: if it gets 7, a nested one leaves 7 in place. The
  // pre-increment makes the first number 1, so 0 stays free for none.
  if (t_anidadas++ == 0) t_lectura = ++g_lecturas;
}

UnaLectura::~UnaLectura() {
  if (--t_anidadas == 0) t_lectura = 0;
}

std::uint64_t UnaLectura::actual() { return t_lectura; }

void instalar_audio(std::shared_ptr<AudioDelSistema> a) {
  std::lock_guard l(g_mutex);
  g_audio = std::move(a);
}

std::shared_ptr<AudioDelSistema> audio() {
  std::lock_guard l(g_mutex);
  // Also covers an installed null, so callers can use the result without a check.
  if (!g_audio) g_audio = std::make_shared<SinAudio>();
  return g_audio;
}

double reloj_continuo() { return leer(CLOCK_BOOTTIME); }
double reloj_activo() { return leer(CLOCK_MONOTONIC); }

Relojes Relojes::del_sistema() { return Relojes{reloj_continuo, reloj_activo}; }

// Readings of 1000 and 940 give 60 seconds slept. The clocks are read one after the other, so
// without sleep the difference can fall just below zero, which the clamp removes.
double Relojes::dormido() const { return std::max(continuo() - activo(), 0.0); }

std::optional<std::uint32_t> fuente_por_puerto(std::string_view puerto, std::string_view forma) {
  std::string p(puerto);
  for (auto& ch : p) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  // Headsets and headphones first: "[Out] Headset" must not read as a speaker.
  for (const char* k : {"headphone", "headset", "earpiece"})
    if (p.find(k) != std::string::npos) return FUENTE_AURICULARES;
  // The headphone names were tested first, so "analog-output-headphones" on an "internal" device
  // has already returned; plain "analog-output" on the same device gives speakers.
  if (p.find("speaker") != std::string::npos || forma == "speaker" || forma == "internal") return FUENTE_ALTAVOCES;
  if (forma == "headphone" || forma == "headset") return FUENTE_AURICULARES;
  return std::nullopt;
}

}  // namespace recorder

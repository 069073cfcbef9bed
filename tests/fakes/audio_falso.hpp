// A scripted audio layer for logic tests: devices are plain records the test
// edits while recording runs; open streams are kept so the test can deliver
// buffers or report the device lost.
#pragma once

#include <algorithm>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "grabacion/dispositivos.hpp"

namespace falso {

using namespace recorder;

struct Disp {
  // Left empty, this field and uid make the matching query answer nullopt although the device
  // exists, which is also the answer for an unknown id.
  std::optional<std::string> nombre;
  std::optional<std::string> uid;
  bool entrada = false;
  bool salida = false;
  std::uint32_t transporte = TRANSPORTE_USB;
  std::optional<std::uint32_t> fuente_salida;
  Configuracion conf{1, 16000, FormatoDeMuestra::F32, "F32"};
  bool conf_legible = true;
};

// An input device named `nombre` (its uid "uid-<nombre>").
inline Disp mic(const char* nombre, std::uint32_t transporte = TRANSPORTE_USB, std::uint32_t rate = 16000) {
  Disp d;
  d.nombre = nombre;
  d.uid = std::string("uid-") + nombre;
  d.entrada = true;
  d.transporte = transporte;
  d.conf.rate = rate;
  return d;
}

class AudioFalso;

// The record outlives its stream: AudioFalso keeps one shared reference and the Flujo handle
// another, so a test can still read iniciado after the handle is gone. Only vivo tells whether the
// stream is open.
struct FlujoAbierto {
  DeviceId id;
  Configuracion conf;
  Llamadas ll;
  bool iniciado = false;
  bool vivo = true;
};

class AudioFalso final : public AudioDelSistema {
 public:
  // Guards the fields below. It is not recursive, so no method may call another locking method, or
  // destroy a Flujo, while holding it.
  std::mutex m;
  std::map<DeviceId, Disp> disp;
  std::vector<DeviceId> orden;
  std::optional<DeviceId> def_in, def_out;
  std::vector<std::string> apps;
  std::vector<std::shared_ptr<FlujoAbierto>> flujos;
  std::string permiso = "granted";

  void poner(DeviceId id, Disp d) {
    std::lock_guard l(m);
    // A known id keeps its place in the listing and only its record is replaced, so adding it
    // again does not list it twice.
    if (!disp.count(id)) orden.push_back(id);
    disp[id] = std::move(d);
  }
  void quitar(DeviceId id) {
    std::lock_guard l(m);
    // Streams open on the device stay in flujos with vivo set; only the listing and the defaults
    // forget it.
    disp.erase(id);
    orden.erase(std::remove(orden.begin(), orden.end(), id), orden.end());
    if (def_in == id) def_in.reset();
    if (def_out == id) def_out.reset();
  }
  void entrada_por_defecto_es(std::optional<DeviceId> id) {
    std::lock_guard l(m);
    def_in = id;
  }
  // Streams open now (not yet destroyed).
  std::vector<std::shared_ptr<FlujoAbierto>> abiertos() {
    std::lock_guard l(m);
    std::vector<std::shared_ptr<FlujoAbierto>> v;
    for (auto& f : flujos)
      if (f->vivo) v.push_back(f);
    return v;
  }
  // Takes no lock itself because abiertos() does. Streams are appended as they open, so the last
  // live one is the newest; null when none is open.
  std::shared_ptr<FlujoAbierto> ultimo() {
    auto v = abiertos();
    return v.empty() ? nullptr : v.back();
  }

  std::optional<std::vector<DeviceId>> dispositivos() override {
    std::lock_guard l(m);
    return orden;
  }
  bool tiene_entrada(DeviceId id) override {
    std::lock_guard l(m);
    // The count check comes first because disp[id] would insert a default record for an unknown
    // id, leaving disp and orden out of step.
    return disp.count(id) && disp[id].entrada;
  }
  bool tiene_salida(DeviceId id) override {
    std::lock_guard l(m);
    return disp.count(id) && disp[id].salida;
  }
  std::optional<std::string> nombre(DeviceId id) override {
    std::lock_guard l(m);
    if (!disp.count(id)) return std::nullopt;
    return disp[id].nombre;
  }
  std::optional<std::string> uid(DeviceId id) override {
    std::lock_guard l(m);
    if (!disp.count(id)) return std::nullopt;
    return disp[id].uid;
  }
  std::optional<std::uint32_t> transporte(DeviceId id) override {
    std::lock_guard l(m);
    if (!disp.count(id)) return std::nullopt;
    return disp[id].transporte;
  }
  std::optional<std::uint32_t> fuente(DeviceId id, Ambito a) override {
    std::lock_guard l(m);
    if (!disp.count(id) || a != Ambito::Salida) return std::nullopt;
    return disp[id].fuente_salida;
  }
  Resultado<Configuracion> configuracion_de_entrada(DeviceId id) override {
    std::lock_guard l(m);
    if (!disp.count(id) || !disp[id].conf_legible || !disp[id].entrada) return error("sin configuración");
    return disp[id].conf;
  }
  std::optional<DeviceId> entrada_por_defecto() override {
    std::lock_guard l(m);
    return def_in;
  }
  std::optional<DeviceId> salida_por_defecto() override {
    std::lock_guard l(m);
    return def_out;
  }
  std::vector<std::string> apps_que_graban() override {
    std::lock_guard l(m);
    return apps;
  }
  std::string permiso_de_microfono() override {
    std::lock_guard l(m);
    return permiso;
  }

  class Flujo final : public recorder::Flujo {
   public:
    Flujo(AudioFalso* a, std::shared_ptr<FlujoAbierto> f) : a_(a), f_(std::move(f)) {}
    ~Flujo() override {
      // Closing takes the fake's mutex so that a delivery finds the stream either open with its
      // callbacks or closed. Since a_ is a raw pointer, the fake must still exist when the handle
      // is destroyed.
      std::lock_guard l(a_->m);
      f_->vivo = false;
      f_->ll = {};
    }
    Hecho iniciar() override {
      f_->iniciado = true;
      return hecho();
    }

   private:
    AudioFalso* a_;
    std::shared_ptr<FlujoAbierto> f_;
  };

  Resultado<std::unique_ptr<recorder::Flujo>> abrir_flujo(DeviceId id, const Configuracion& c, Llamadas ll) override {
    std::lock_guard l(m);
    if (!disp.count(id)) return error("el dispositivo no existe");
    auto f = std::make_shared<FlujoAbierto>(FlujoAbierto{id, c, std::move(ll)});
    flujos.push_back(f);
    return std::unique_ptr<recorder::Flujo>(new Flujo(this, f));
  }

  // Delivers one buffer to the latest open stream, as its audio thread would.
  bool entregar(std::span<const float> x) {
    std::unique_lock l(m);
    for (auto it = flujos.rbegin(); it != flujos.rend(); ++it) {
      if (!(*it)->vivo) continue;
      // Copied so the callback can run after unlocking: it may query the fake or close a stream,
      // and both lock m. The copy also keeps the callable alive if the stream closes meanwhile.
      // The result is true for a live stream even when it has no f32 callback, and false only when
      // none is open.
      auto ll = (*it)->ll;
      l.unlock();
      if (ll.datos_f32) ll.datos_f32(x);
      return true;
    }
    return false;
  }
  bool entregar_i16(std::span<const std::int16_t> x) {
    std::unique_lock l(m);
    for (auto it = flujos.rbegin(); it != flujos.rend(); ++it) {
      if (!(*it)->vivo) continue;
      auto ll = (*it)->ll;
      l.unlock();
      if (ll.datos_i16) ll.datos_i16(x);
      return true;
    }
    return false;
  }
};

// Installs a fresh fake for the duration of a test.
inline std::shared_ptr<AudioFalso> instalar() {
  auto a = std::make_shared<AudioFalso>();
  recorder::instalar_audio(a);
  return a;
}

// Clocks the test moves by hand.
struct RelojesFalsos {
  std::shared_ptr<std::atomic<double>> continuo = std::make_shared<std::atomic<double>>(1000.0);
  std::shared_ptr<std::atomic<double>> activo = std::make_shared<std::atomic<double>>(1000.0);
  // The closures hold the shared counters, not this object, so they stay valid after it is gone
  // and see later moves.
  Relojes relojes() const {
    auto c = continuo, a = activo;
    return Relojes{[c] { return c->load(); }, [a] { return a->load(); }};
  }
  void avanzar(double s) {
    *continuo = *continuo + s;
    *activo = *activo + s;
  }
  // Moves only continuo, as when the machine sleeps: from 1000, avanzar(5) and then dormir(60)
  // leave continuo at 1065 and activo at 1005.
  void dormir(double s) { *continuo = *continuo + s; }
};

}  // namespace falso

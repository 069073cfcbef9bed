#include "estado/estado.hpp"

#include "ajustes/ajustes.hpp"
#include "anterior/anterior.hpp"
#include "destino/destino.hpp"
#include "dos_pistas/dos_pistas.hpp"
#include "grabacion/sesion.hpp"
#include "asr/pool.hpp"
#include "cola/cola.hpp"
#include "dictation/atajo.hpp"
#include "recorder/entradas.hpp"
#include "ventana/ventana.hpp"

EnProceso::EnProceso() : set_(std::make_shared<Reclamo::Conjunto>()) {}

EnProceso::Reclamo EnProceso::reclamar(std::vector<std::string> rutas) {
  {
    std::lock_guard lock(set_->m);
    for (const auto& r : rutas) ++set_->cuentas[r];
  }
  return Reclamo(std::move(rutas), set_);
}

std::set<std::string> EnProceso::copia() const {
  std::lock_guard lock(set_->m);
  std::set<std::string> out;
  for (const auto& [ruta, n] : set_->cuentas) out.insert(ruta);
  return out;
}

bool EnProceso::contiene(const std::string& ruta) const {
  std::lock_guard lock(set_->m);
  return set_->cuentas.count(ruta) > 0;
}

EnProceso::Reclamo& EnProceso::Reclamo::operator=(Reclamo&& o) noexcept {
  if (this != &o) {
    soltar();
    rutas_ = std::move(o.rutas_);
    set_ = std::move(o.set_);
  }
  return *this;
}

void EnProceso::Reclamo::soltar() {
  if (!set_) return;
  {
    std::lock_guard lock(set_->m);
    for (const auto& r : rutas_) {
      auto it = set_->cuentas.find(r);
      if (it == set_->cuentas.end()) continue;
      if (--it->second <= 0) set_->cuentas.erase(it);
    }
  }
  set_.reset();
  rutas_.clear();
}

nlohmann::ordered_json Arranque::json() const {
  nlohmann::ordered_json j;
  j["system"] = system;
  j["systemStarting"] = systemStarting;
  j["systemError"] = systemError ? nlohmann::ordered_json(*systemError) : nullptr;
  return j;
}

void con_el_estado(Estados& estados) {
  // In this order; objects of parts not built yet take their place as they
  // land.
  estados.crear<Sessions>();
  estados.crear<anterior::Anterior>();
  estados.crear<destino::Destino>();
  // The key state, the open locks, dictation.
  estados.crear<asr::ModelPool>();
  // The battery saver's encoder.
  estados.crear<dictation::EstadoDelAtajo>();
  estados.crear<MicrofonoParaLaSiguiente>();
  estados.crear<PruebaDePistas>();
  // The overlay's last state.
  estados.crear<EnProceso>();
  estados.crear<Cancelacion>();
  estados.crear<cola::Cola>();
  // The hold-to-talk state.
  estados.crear<UltimaVentana>();
  // The sharing reminders, the last update feed and the tray notice.
  // Hooks through which settings reach parts that are not built yet.
  estados.crear<ajustes::Ganchos>();
}

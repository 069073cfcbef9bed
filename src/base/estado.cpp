/*
 * Counts live claims per path under one mutex: taking a claim raises its paths, releasing it
 * lowers them, and a path at zero is erased, so having a key means being in use. Each claim shares
 * ownership of the map and can outlive its EnProceso.
 */
#include "base/estado.hpp"


EnProceso::EnProceso() : set_(std::make_shared<Reclamo::Conjunto>()) {}

EnProceso::Reclamo EnProceso::reclamar(std::vector<std::string> rutas) {
  {
    std::lock_guard lock(set_->m);
    for (const auto& r : rutas) ++set_->cuentas[r];
  }
  return Reclamo(std::move(rutas), set_);
}

std::optional<EnProceso::Reclamo> EnProceso::reclamar_si_libres(std::vector<std::string> rutas) {
  {
    std::lock_guard lock(set_->m);
    // Every path is checked before one is counted, so a refusal leaves nothing to undo. A path
    // listed twice counts two and is released twice.
    for (const auto& r : rutas)
      if (set_->cuentas.count(r) > 0) return std::nullopt;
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
  // A moved-from or already released claim has no set.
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

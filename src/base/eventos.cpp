/*
 * Keeps one process-wide emitter and calls a copy of it after unlocking, so an emitter can itself
 * emit or install another.
 */
#include "base/eventos.hpp"

#include <mutex>

namespace eventos {

namespace {
std::mutex m;
Emisor actual;
}  // namespace

void instalar(Emisor emisor) {
  std::lock_guard lock(m);
  actual = std::move(emisor);
}

void emitir(const std::string& evento, const nlohmann::ordered_json& payload, const Destino& destino) {
  Emisor e;
  {
    std::lock_guard lock(m);
    e = actual;
  }
  if (e) e(evento, payload, destino);
}

}  // namespace eventos

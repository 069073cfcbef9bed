#include "exportar/escritorio.hpp"

#include <memory>

#include "base/instalado.hpp"

namespace exportar {

namespace {
Instalado<Escritorio> instalado;
thread_local std::shared_ptr<Escritorio> en_uso;
}  // namespace

void instalar_escritorio(Escritorio e) { instalado.poner(std::move(e)); }

const Escritorio& escritorio() {
  // Kept alive for the calling thread until its next call, so a body never
  // holds a function that a new installation has just freed.
  en_uso = instalado.ver();
  return *en_uso;
}

}  // namespace exportar

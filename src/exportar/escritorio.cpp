#include "exportar/escritorio.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/instalado.hpp"

namespace exportar {

namespace {
Instalado<Escritorio> instalado;
thread_local std::shared_ptr<Escritorio> en_uso;
}  // namespace

Rectangulo en_la_ventana(const Anclaje& a, int ancho, int alto) {
  ancho = std::max(ancho, 1);
  alto = std::max(alto, 1);
  // Clamped as doubles first: a number beyond int's range never converts.
  auto entre = [](double v, int menor, int mayor) {
    if (std::isnan(v)) v = menor;
    return static_cast<int>(std::lround(std::clamp(v, static_cast<double>(menor), static_cast<double>(mayor))));
  };
  Rectangulo r;
  r.x = entre(a.x, 0, ancho - 1);
  r.y = entre(a.y, 0, alto - 1);
  r.w = entre(a.w, 1, ancho - r.x);
  r.h = entre(a.h, 1, alto - r.y);
  return r;
}

void instalar_escritorio(Escritorio e) { instalado.poner(std::move(e)); }

const Escritorio& escritorio() {
  // Kept alive for the calling thread until its next call, so a body never
  // holds a function that a new installation has just freed.
  en_uso = instalado.ver();
  return *en_uso;
}

}  // namespace exportar

#include "grabacion/dueno_del_microfono.hpp"

std::unique_lock<std::mutex> microfono_en_exclusiva(Estados& estados) {
  static DuenoDelMicrofono sin_registrar;
  auto d = estados.buscar<DuenoDelMicrofono>();
  // The shared pointer may go; the registered object lives as long as Estados.
  return std::unique_lock(d ? d->m : sin_registrar.m);
}

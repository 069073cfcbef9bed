#include "apoyo/microfono.hpp"

#include <chrono>

namespace apoyo {

MicrofonoFalso::MicrofonoFalso() : audio(falso::instalar()) {
  falso::Disp mic;
  mic.nombre = "Micrófono USB";
  mic.uid = "usb-1";
  mic.entrada = true;
  audio->poner(1, mic);
  audio->entrada_por_defecto_es(1);
}

MicrofonoFalso::~MicrofonoFalso() {
  parar();
  recorder::instalar_audio(nullptr);
}

void MicrofonoFalso::alimentar(std::vector<float> muestras) {
  parar();
  if (muestras.empty()) return;
  sigue_ = true;
  hilo_ = std::thread([this, muestras = std::move(muestras)] {
    std::size_t n = 0;
    auto siguiente = std::chrono::steady_clock::now();
    std::vector<float> x(320);
    while (sigue_) {
      for (auto& v : x) v = muestras[n++ % muestras.size()];
      audio->entregar(x);
      // Paced by the clock, not by sleeping 20 ms after each buffer: the
      // sleeps' overshoot on a loaded machine made the stream slower than
      // real time, and the two-track tests then measured a wrong rate.
      siguiente += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(siguiente);
    }
  });
}

void MicrofonoFalso::parar() {
  sigue_ = false;
  if (hilo_.joinable()) hilo_.join();
}

}  // namespace apoyo

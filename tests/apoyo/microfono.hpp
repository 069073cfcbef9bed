// A microphone that hears in real time: the fake audio layer installed with
// one USB microphone as the default input, fed a sound over and over, 20 ms a
// buffer, as a sound card delivers it. The recording suites start from it.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "fakes/audio_falso.hpp"

namespace apoyo {

class MicrofonoFalso {
 public:
  // Installs the fake layer with "Micrófono USB" (uid "usb-1", device 1) as
  // the default input; nothing is heard until alimentar().
  MicrofonoFalso();
  // Stops the stream and takes the fake layer away.
  ~MicrofonoFalso();
  MicrofonoFalso(const MicrofonoFalso&) = delete;
  MicrofonoFalso& operator=(const MicrofonoFalso&) = delete;

  // The fake layer, for the devices and levels a test changes.
  const std::shared_ptr<falso::AudioFalso> audio;

  // Starts delivering `muestras` (16 kHz mono, looped) in real time.
  void alimentar(std::vector<float> muestras);
  // Stops delivering and waits for the last buffer.
  void parar();

 private:
  std::atomic<bool> sigue_{false};
  std::thread hilo_;
};

}  // namespace apoyo

#include "apoyo/tuberia.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace apoyo {

void tuberia(const std::filesystem::path& ruta) {
  ASSERT_EQ(::mkfifo(ruta.c_str(), 0600), 0) << ruta;
}

void sin_esperarla(const std::filesystem::path& tuberia, const std::function<void()>& hacer) {
  std::promise<void> hecho;
  auto listo = hecho.get_future();
  std::thread t([&] {
    hacer();
    hecho.set_value();
  });
  if (listo.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "se quedó esperando a la tubería " << tuberia;
    // A reader waiting in open() lets a writer in without waiting; once the
    // writer is gone, the reader reads the end of the file.
    while (listo.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int fd = ::open(tuberia.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  t.join();
}

}  // namespace apoyo

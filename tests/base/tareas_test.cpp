#include "base/tareas.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// Quitting waits only a moment for the commands still running: a long-lane
// command that does not end keeps the wait from answering yes, so the
// process can end without joining its thread.
TEST(Tareas, AlSalirSeEsperaPocoALasTareasQueSiguen) {
  std::atomic<bool> soltar{false}, empezo{false};
  tareas::largas().lanzar([&] {
    empezo = true;
    while (!soltar) std::this_thread::sleep_for(5ms);
  });
  while (!empezo) std::this_thread::sleep_for(5ms);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(tareas::esperar_sin_trabajo(200ms));
  const auto espera = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(espera, 200ms);
  EXPECT_LT(espera, 1s);
  soltar = true;
  EXPECT_TRUE(tareas::esperar_sin_trabajo(2s));
}

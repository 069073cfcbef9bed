// Fixed thread pools: a small one for asynchronous command tasks, a separate
// one for long blocking work, so that a task waiting on blocking work never
// starves the pool it runs on, and the recording lane: recording control
// (start, pause, resume, stop, the status) runs there and nowhere else, so it
// never queues behind commands that hold their thread for minutes (a model
// download, a language-model call, a confirmation waiting for the person).
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/resultado.hpp"

namespace tareas {

class Pool {
 public:
  // A lane (`carril`) runs the blocking work its tasks ask for on the task's
  // own thread instead of handing it to the shared blocking pool, so what it
  // runs depends on no other pool.
  Pool(std::string nombre, unsigned hilos, bool carril = false);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void lanzar(std::function<void()> trabajo);

 private:
  void bucle();
  std::string nombre_;
  bool carril_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  bool fin_ = false;
  std::vector<std::thread> hilos_;
};

// Threads of the asynchronous command pool.
inline constexpr unsigned HILOS_ASINCRONOS = 4;
// Threads of the recording lane: a stop (closing the tracks, saving) and the
// pages' status polls run side by side.
inline constexpr unsigned HILOS_DE_GRABACION = 3;

Pool& asincronas();
Pool& bloqueantes();
Pool& grabacion();

// Whether the calling thread belongs to a lane (its blocking work runs here).
bool en_un_carril();

// The text an escaped exception becomes: it reads "panicked at …" so that the
// user-facing error table recognises it, and is logged.
std::string texto_de_panico(std::string_view donde, std::exception_ptr e);

// Runs `fn` on the blocking pool and waits for it. An exception thrown by `fn`
// comes back as an error text containing "panicked at".
template <class F>
auto en_bloqueo(F fn) -> Resultado<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  if (en_un_carril()) {
    try {
      return fn();
    } catch (...) {
      return error(texto_de_panico("una tarea de fondo", std::current_exception()));
    }
  }
  auto prom = std::make_shared<std::promise<T>>();
  auto fut = prom->get_future();
  bloqueantes().lanzar([prom, fn = std::move(fn)]() mutable {
    try {
      prom->set_value(fn());
    } catch (...) {
      prom->set_exception(std::current_exception());
    }
  });
  try {
    return fut.get();
  } catch (...) {
    return error(texto_de_panico("una tarea de fondo", std::current_exception()));
  }
}

}  // namespace tareas

// The thread pools of the command path. A small fixed pool runs the short
// asynchronous commands, and a separate one the blocking work they hand over,
// so that a task waiting on blocking work never starves the pool it runs on.
// Two lanes keep what waits away from both: the recording lane, where
// recording control (start, pause, resume, stop, the status) runs and nothing
// else, and the long lane, where every command that waits for minutes runs
// (a model download, a language-model run, a confirmation or a file dialog
// waiting for the person, the share menu). Waiting never holds a worker of
// the short pool, so a short command (locking, the status, an export's
// answer) always finds one.
#pragma once

#include <chrono>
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
  // runs depends on no other pool. `hilos` threads wait for work from the
  // start; with `hasta` above it, a task that finds every thread busy starts
  // one more, up to `hasta` in all, and later tasks queue in arrival order.
  Pool(std::string nombre, unsigned hilos, bool carril = false, unsigned hasta = 0);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void lanzar(std::function<void()> trabajo);
  // No task queued and none running.
  bool ocioso();

 private:
  void bucle();
  void arrancar_hilo();  // with m_ held
  std::string nombre_;
  bool carril_ = false;
  unsigned hasta_ = 0;
  unsigned libres_ = 0;  // threads waiting for work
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
// Threads of the long lane at most: each waiting command has one of its own
// (every model row's download, the local model's, a summary, a confirmation
// in each window and a share menu fit many times over); a page that asks for
// more than this at once makes its own calls queue, never anyone else's.
inline constexpr unsigned HILOS_LARGOS = 16;

Pool& asincronas();
Pool& bloqueantes();
Pool& grabacion();
Pool& largas();

// Quitting: waits, up to `plazo`, until no pool has a task queued or running.
// False when one still has: the process must then end without the pools'
// clean-up, which joins their threads and so would wait for that task.
bool esperar_sin_trabajo(std::chrono::milliseconds plazo);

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

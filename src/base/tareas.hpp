// Two fixed thread pools: a small one for asynchronous command tasks and a
// separate one for long blocking work, so that a task waiting on blocking work
// never starves the pool it runs on.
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
  Pool(std::string nombre, unsigned hilos);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void lanzar(std::function<void()> trabajo);

 private:
  void bucle();
  std::string nombre_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  bool fin_ = false;
  std::vector<std::thread> hilos_;
};

// Threads of the asynchronous command pool.
inline constexpr unsigned HILOS_ASINCRONOS = 4;

Pool& asincronas();
Pool& bloqueantes();

// The text an escaped exception becomes: it reads "panicked at …" so that the
// user-facing error table recognises it, and is logged.
std::string texto_de_panico(std::string_view donde, std::exception_ptr e);

// Runs `fn` on the blocking pool and waits for it. An exception thrown by `fn`
// comes back as an error text containing "panicked at".
template <class F>
auto en_bloqueo(F fn) -> Resultado<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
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

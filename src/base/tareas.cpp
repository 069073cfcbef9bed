/*
 * Runs queued tasks on named threads, with four shared pools built on first use. lanzar queues a
 * task and may start a thread, and bucle, the body of each thread, takes tasks in order and runs
 * them outside the lock. The queue, the count of waiting threads, the end flag and the thread list
 * share one mutex per pool.
 */
#include "base/tareas.hpp"

#include <pthread.h>

#include <algorithm>

#include "base/registro.hpp"

namespace tareas {

namespace {
// False by default, so a thread outside the pools counts as no lane.
thread_local bool EN_UN_CARRIL = false;
}

bool en_un_carril() { return EN_UN_CARRIL; }

// Without a larger `hasta` the ceiling equals `hilos` and the pool stays fixed in size.
Pool::Pool(std::string nombre, unsigned hilos, bool carril, unsigned hasta)
    : nombre_(std::move(nombre)), carril_(carril), hasta_(std::max(hilos, hasta)) {
  std::lock_guard lock(m_);
  for (unsigned i = 0; i < hilos; ++i) arrancar_hilo();
}

void Pool::arrancar_hilo() {
  hilos_.emplace_back([this] { bucle(); });
  // Linux refuses thread names longer than 15 bytes, hence the cut.
  pthread_setname_np(hilos_.back().native_handle(), nombre_.substr(0, 15).c_str());
}

// Queued tasks still run before the threads end. The lock is released before joining because each
// thread needs it to leave its wait.
Pool::~Pool() {
  {
    std::lock_guard lock(m_);
    fin_ = true;
  }
  cv_.notify_all();
  for (auto& h : hilos_) h.join();
}

void Pool::lanzar(std::function<void()> trabajo) {
  {
    std::lock_guard lock(m_);
    cola_.push_back(std::move(trabajo));
    // Each waiting thread takes one queued task; what they cannot take
    // starts a thread of its own while the pool may grow.
    if (cola_.size() > libres_ && hilos_.size() < hasta_) arrancar_hilo();
  }
  cv_.notify_one();
}

bool Pool::ocioso() {
  std::lock_guard lock(m_);
  // bucle lowers `libres_` and takes the task under one lock, so a task just taken never looks
  // idle.
  return cola_.empty() && libres_ == hilos_.size();
}

void Pool::bucle() {
  EN_UN_CARRIL = carril_;
  for (;;) {
    std::function<void()> t;
    {
      std::unique_lock lock(m_);
      ++libres_;
      cv_.wait(lock, [this] { return fin_ || !cola_.empty(); });
      --libres_;
      // An empty queue after the wait means `fin_` is set; while tasks remain they are run first.
      if (cola_.empty()) return;
      t = std::move(cola_.front());
      cola_.pop_front();
    }
    // An exception leaving a thread's function would end the process, so it is logged and the
    // thread goes on.
    try {
      t();
    } catch (...) {
      registro::escribir("[pánico] " + texto_de_panico(nombre_, std::current_exception()));
    }
  }
}

Pool& asincronas() {
  static Pool p("nuvaro-async", HILOS_ASINCRONOS);
  return p;
}

Pool& bloqueantes() {
  static Pool p("nuvaro-bloqueo", std::max(4u, std::thread::hardware_concurrency()));
  return p;
}

Pool& grabacion() {
  static Pool p("nuvaro-grabar", HILOS_DE_GRABACION, true);
  return p;
}

Pool& largas() {
  // Starts with no threads: the first task sees 1 queued against 0 waiting and creates one, which
  // then stays for later tasks.
  static Pool p("nuvaro-largas", 0, true, HILOS_LARGOS);
  return p;
}

bool esperar_sin_trabajo(std::chrono::milliseconds plazo) {
  const auto limite = std::chrono::steady_clock::now() + plazo;
  for (;;) {
    // Tested before the deadline, so even a zero `plazo` gets one look at the pools.
    if (asincronas().ocioso() && bloqueantes().ocioso() && grabacion().ocioso() && largas().ocioso()) return true;
    if (std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string texto_de_panico(std::string_view donde, std::exception_ptr e) {
  std::string que = "excepción desconocida";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    que = ex.what();
  } catch (...) {
  }
  return "panicked at " + std::string(donde) + ": " + que;
}

}  // namespace tareas

// A multi-producer, single-consumer channel with an optional bound. It
// disconnects when the last sender goes (the receiver then drains what is
// left) and refuses sends once the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace recorder {

template <class T>
class Canal {
  struct Estado {
    std::mutex m;
    std::condition_variable hay_mensaje, hay_sitio;
    std::deque<T> cola;
    std::size_t capacidad;
    std::size_t emisores = 0;
    bool receptor = true;
  };

 public:
  enum class Recibo { Mensaje, Tiempo, Desconectado };

  class Emisor {
   public:
    Emisor() = default;
    Emisor(const Emisor& o) : e_(o.e_) { sumar(); }
    Emisor(Emisor&& o) noexcept : e_(std::move(o.e_)) {}
    Emisor& operator=(Emisor o) {
      soltar();
      e_ = std::move(o.e_);
      return *this;
    }
    ~Emisor() { soltar(); }

    // Offers without waiting; false when full or when the receiver is gone.
    bool intentar(T v) {
      if (!e_) return false;
      std::lock_guard l(e_->m);
      if (!e_->receptor || e_->cola.size() >= e_->capacidad) return false;
      e_->cola.push_back(std::move(v));
      e_->hay_mensaje.notify_one();
      return true;
    }
    // Waits for room; false when the receiver is gone.
    bool enviar(T v) {
      if (!e_) return false;
      std::unique_lock l(e_->m);
      e_->hay_sitio.wait(l, [&] { return !e_->receptor || e_->cola.size() < e_->capacidad; });
      if (!e_->receptor) return false;
      e_->cola.push_back(std::move(v));
      e_->hay_mensaje.notify_one();
      return true;
    }
    void soltar() {
      if (!e_) return;
      {
        std::lock_guard l(e_->m);
        if (--e_->emisores == 0) e_->hay_mensaje.notify_all();
      }
      e_.reset();
    }
    explicit operator bool() const { return bool(e_); }

   private:
    friend class Canal;
    explicit Emisor(std::shared_ptr<Estado> e) : e_(std::move(e)) { sumar(); }
    void sumar() {
      if (!e_) return;
      std::lock_guard l(e_->m);
      ++e_->emisores;
    }
    std::shared_ptr<Estado> e_;
  };

  class Receptor {
   public:
    Receptor() = default;
    Receptor(Receptor&&) noexcept = default;
    Receptor& operator=(Receptor&& o) noexcept {
      cerrar();
      e_ = std::move(o.e_);
      return *this;
    }
    ~Receptor() { cerrar(); }

    // Waits until a message, the deadline, or no sender left with nothing queued.
    template <class Clock, class Dur>
    Recibo recibir_hasta(std::chrono::time_point<Clock, Dur> limite, T& salida) {
      std::unique_lock l(e_->m);
      bool listo = e_->hay_mensaje.wait_until(l, limite, [&] { return !e_->cola.empty() || e_->emisores == 0; });
      if (!e_->cola.empty()) {
        salida = std::move(e_->cola.front());
        e_->cola.pop_front();
        e_->hay_sitio.notify_one();
        return Recibo::Mensaje;
      }
      if (listo) return Recibo::Desconectado;
      return Recibo::Tiempo;
    }
    template <class Rep, class Per>
    Recibo recibir_durante(std::chrono::duration<Rep, Per> espera, T& salida) {
      return recibir_hasta(std::chrono::steady_clock::now() + espera, salida);
    }
    // Looks at the messages waiting, oldest first, while `f` answers true.
    template <class F>
    void mirar(F&& f) const {
      std::lock_guard l(e_->m);
      for (const T& m : e_->cola)
        if (!f(m)) break;
    }

   private:
    friend class Canal;
    explicit Receptor(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
    void cerrar() {
      if (!e_) return;
      std::lock_guard l(e_->m);
      e_->receptor = false;
      e_->cola.clear();
      e_->hay_sitio.notify_all();
      e_.reset();
    }
    std::shared_ptr<Estado> e_;
  };

  static std::pair<Emisor, Receptor> crear(std::size_t capacidad = std::size_t(-1)) {
    auto e = std::make_shared<Estado>();
    e->capacidad = capacidad;
    return {Emisor(e), Receptor(e)};
  }
};

}  // namespace recorder

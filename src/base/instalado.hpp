// A set of functions installed once by a higher layer (the desktop) and read
// from any thread; the defaults until then.
#pragma once

#include <memory>
#include <mutex>

template <class T>
class Instalado {
 public:
  void poner(T v) {
    std::lock_guard l(m_);
    actual_ = std::make_shared<T>(std::move(v));
  }
  std::shared_ptr<T> ver() const {
    std::lock_guard l(m_);
    return actual_;
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<T> actual_ = std::make_shared<T>();
};

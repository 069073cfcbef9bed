// Who has read a copy of ours from the clipboard, and whether one read was
// the paste. A clipboard manager (what `wl-paste --watch` runs, Klipper,
// GPaste, xfce4-clipman) reads every new selection the moment it appears,
// whether or not anything is pasted: a read is the paste only when it comes
// after the paste keystroke. So a paste first lets the copy stand until the
// readers that read every selection at once have had it (a stretch with no
// read), then counts the reads, sends the keystroke, and waits for one more.
// Any thread may call; reads are noted by whoever serves them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace plataforma {

class Lecturas {
 public:
  using Reloj = std::chrono::steady_clock;

  // Copy `copia` was read now.
  void anotar(std::uint64_t copia) {
    {
      std::lock_guard l(m_);
      auto& c = copias_[copia];
      ++c.n;
      c.ultima = Reloj::now();
      // Old copies are never asked about again.
      while (copias_.size() > 64) copias_.erase(copias_.begin());
    }
    cv_.notify_all();
  }

  std::uint64_t cuantas(std::uint64_t copia) {
    std::lock_guard l(m_);
    auto it = copias_.find(copia);
    return it == copias_.end() ? 0 : it->second.n;
  }

  // Waits until copy `copia` has gone `quietud` without a read, counted from
  // `desde` (when it took the clipboard) or its last read, but no longer
  // than `tope` after `desde`.
  void esperar_quietud(std::uint64_t copia, Reloj::time_point desde, std::chrono::milliseconds quietud,
                       std::chrono::milliseconds tope) {
    std::unique_lock l(m_);
    const auto fin = desde + tope;
    for (;;) {
      auto it = copias_.find(copia);
      const auto ultima = it == copias_.end() || it->second.ultima < desde ? desde : it->second.ultima;
      const auto hasta = std::min(ultima + quietud, fin);
      if (Reloj::now() >= hasta) return;
      cv_.wait_until(l, hasta);
    }
  }

  // Waits at most `limite` for a read of copy `copia` beyond the `vistas`
  // counted before; true when one came.
  bool esperar_otra(std::uint64_t copia, std::uint64_t vistas, std::chrono::milliseconds limite) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limite, [&] {
      auto it = copias_.find(copia);
      return it != copias_.end() && it->second.n > vistas;
    });
  }

 private:
  struct Copia {
    std::uint64_t n = 0;
    Reloj::time_point ultima{};
  };
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Copia> copias_;
};

// How long a new copy stands before the paste keystroke: managers read it
// within milliseconds; a loaded machine gets a little more.
inline constexpr std::chrono::milliseconds QUIETUD_ANTES_DE_PEGAR{100};
inline constexpr std::chrono::milliseconds TOPE_ANTES_DE_PEGAR{400};

}  // namespace plataforma

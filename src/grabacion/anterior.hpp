// The last stopped recording and when it stopped: the meeting the recording
// page offers to continue for ten minutes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace anterior {

// How long after a stop the offer to continue stands.
inline constexpr std::int64_t VENTANA = 600;

class Anterior {
 public:
  // (meeting id, Unix second of the stop); empty at launch.
  std::optional<std::pair<std::int64_t, std::int64_t>> ver() const {
    std::lock_guard l(m_);
    return ultima_;
  }
  void poner(std::int64_t meeting_id, std::int64_t parada) {
    std::lock_guard l(m_);
    ultima_ = std::make_pair(meeting_id, parada);
  }
  // Runs f on the entry under the lock (the stop reads and replaces it at once).
  template <class F>
  void con(F&& f) {
    std::lock_guard l(m_);
    f(ultima_);
  }

 private:
  mutable std::mutex m_;
  std::optional<std::pair<std::int64_t, std::int64_t>> ultima_;
};

}  // namespace anterior

// Where the next new recording is filed: the library folder selected in the
// library column. Lives in memory only and starts empty at every launch.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace destino {

class Destino {
 public:
  std::optional<std::int64_t> carpeta() const {
    std::lock_guard l(m_);
    return carpeta_;
  }
  void poner(std::optional<std::int64_t> id) {
    std::lock_guard l(m_);
    carpeta_ = id;
  }

 private:
  mutable std::mutex m_;
  std::optional<std::int64_t> carpeta_;
};

// The folder's name; none when the row is missing or cannot be read.
std::optional<std::string> nombre(sqlite3* c, std::int64_t folder_id);

}  // namespace destino

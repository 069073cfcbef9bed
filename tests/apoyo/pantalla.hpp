// A virtual X display of the test's own (Xvfb), so that a test can drive the
// real application's windows and dialogs with xdotool.
#pragma once

#include <sys/types.h>

#include <string>

namespace prueba {

class Pantalla {
 public:
  Pantalla();
  ~Pantalla();
  Pantalla(const Pantalla&) = delete;
  Pantalla& operator=(const Pantalla&) = delete;
  bool lista() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace prueba

// kqllm: summarises a meeting transcript read from standard input with the
// system's on-device language model and writes the digest as JSON.
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>

#include "kqllm.hpp"

namespace {

std::optional<std::string> leer_stdin() {
  std::string todo;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      todo.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    return todo;
  }
}

}  // namespace

int main() { return kqllm::run(kqllm::modelo_del_sistema(), leer_stdin, std::cout, std::cerr); }

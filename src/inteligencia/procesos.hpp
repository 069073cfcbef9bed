// Child processes of the language-model tools: started with pipes on all three
// standard streams and an argv of their own (no shell), read to the end on
// threads of their own, and waited for with a deadline on the monotonic
// clock. A tool past its deadline is killed and reaped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <future>
#include <string>

#include "base/resultado.hpp"

namespace llm {

struct Hijo {
  pid_t pid = -1;
  int entrada = -1;  // the child's standard input (ours to write)
  int salida = -1;   // its standard output (ours to read)
  int errores = -1;  // its standard error
  bool recogido = false;
  int estado = 0;    // waitpid's status once collected
};

// Starts `programa` with no arguments. The error is the errno of the start.
Resultado<Hijo, int> arrancar(const std::string& programa);

// Whether the limit was reached or `cancelar` was set (the child was then
// killed and reaped), or "el resumidor falló: …" when the system cannot
// report on the child.
Resultado<bool> esperar_con_plazo(Hijo& hijo, long plazo_s, const std::atomic<bool>* cancelar = nullptr);

// Quitting: every child waited for here is killed at its next check (within
// 100 ms) and its wait reports the limit reached; it stays so for the life of
// the process, so nothing started afterwards outlives the app either.
void cancelar_todos();
bool todos_cancelados();

// Reads `fd` to its end on a thread of its own, closes it and yields the bytes
// (a read error ends early with what was read). The thread needs no joining.
std::future<std::string> leer_todo(int fd);

// Writes all of `datos` to `fd` on a thread, then closes it. The future holds
// the write error's text, empty on success.
std::future<std::string> escribir_todo(int fd, std::string datos);

// Whether the child ended with exit status 0.
bool salio_bien(const Hijo& hijo);

// SIGPIPE ignored for the process, so that a tool that quits early turns a
// write into an error rather than ending the application.
void ignorar_sigpipe();

}  // namespace llm

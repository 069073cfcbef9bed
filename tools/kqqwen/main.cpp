// kqqwen: the local language-model runner. It reads one JSON request on
// standard input, answers it with the GGUF model the request names and
// prints, on standard output, progress lines (never starting with "{") and
// then one JSON reply line:
//   {"ok":true,"texto":"…"}      the model's answer
//   {"error":"…","ok":false}     why there is none, in the user's words
// Exit status: 0 answered, 1 the model could not answer, 2 unreadable request.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <iostream>
#include <iterator>
#include <string>

#include "generar.hpp"
#include "pedido.hpp"

namespace {

void escribir_linea(std::string_view linea) {
  std::fwrite(linea.data(), 1, linea.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // The app that asked may end without waiting for the answer (it quits, it
  // crashes, it is killed): no one is left to read it, and a model run holds
  // gigabytes and every core for minutes. The runner ends with it.
  const pid_t padre = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != padre) return kqqwen::SALIDA_FALLO;
  // A client that stops reading must not kill the runner half-way through a
  // write; the failed write is simply lost.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  const std::string entrada((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto pedido = kqqwen::leer_pedido(entrada);
  if (!pedido) {
    escribir_linea(kqqwen::respuesta_error("el modelo local recibió una petición no válida: " + pedido.error()));
    return kqqwen::SALIDA_PEDIDO_INVALIDO;
  }

  try {
    auto respuesta = kqqwen::responder(pedido.valor(), escribir_linea);
    if (!respuesta) {
      escribir_linea(kqqwen::respuesta_error(respuesta.error().texto));
      return respuesta.error().codigo;
    }
    escribir_linea(kqqwen::respuesta_bien(respuesta.valor()));
    return kqqwen::SALIDA_BIEN;
  } catch (const std::exception&) {
    // Out of memory or a fault inside the library: still one reply line.
    escribir_linea(kqqwen::respuesta_error(kqqwen::FALLO_AL_GENERAR));
    return kqqwen::SALIDA_FALLO;
  }
}

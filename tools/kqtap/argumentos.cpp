#include "argumentos.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kqtap {

namespace {

// The descriptor given with --fd: a number naming one that is open.
std::optional<int> descriptor(const char* texto) {
  char* fin = nullptr;
  errno = 0;
  const long n = std::strtol(texto, &fin, 10);
  if (errno != 0 || fin == texto || *fin != '\0' || n < 0 || n > 1 << 20) return std::nullopt;
  if (::fcntl(int(n), F_GETFD) < 0) return std::nullopt;
  return int(n);
}

// A number of the command line, finite and not negative.
std::optional<double> numero(const char* texto) {
  char* fin = nullptr;
  errno = 0;
  const double v = std::strtod(texto, &fin);
  if (errno != 0 || fin == texto || *fin != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

const char* const USO = "uso: kqtap [--desde <s>] [--tasa <hz> --tras <frames>] <archivo.wav> | --fd <descriptor>";

}  // namespace

Lectura leer_argumentos(int argc, char** argv) {
  Argumentos a;
  int i = 1;
  bool bien = true;
  for (; bien && i + 1 < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--fd") != 0; i += 2) {
    auto v = numero(argv[i + 1]);
    if (!v) bien = false;
    else if (std::strcmp(argv[i], "--desde") == 0) a.desde = v;
    else if (std::strcmp(argv[i], "--tasa") == 0 && *v >= 1 && *v <= 768000 && *v == std::floor(*v)) a.tasa = v;
    else if (std::strcmp(argv[i], "--tras") == 0 && *v == std::floor(*v) && *v < 1e15) a.tras = v;
    else bien = false;
  }
  if (bien && i + 2 == argc && std::strcmp(argv[i], "--fd") == 0) {
    a.flujo = descriptor(argv[i + 1]);
    if (!a.flujo) return {std::nullopt, std::string("el descriptor ") + argv[i + 1] + " no está abierto"};
    a.ruta = std::string("el descriptor ") + argv[i + 1];
  } else if (bien && i + 1 == argc && argv[i][0] != '-') {
    a.ruta = argv[i];
  } else {
    bien = false;
  }
  if (!bien || a.tras.has_value() != a.tasa.has_value()) return {std::nullopt, USO};
  return {std::move(a), {}};
}

}  // namespace kqtap

#include "argumentos.hpp"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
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

// A number of the command line as the app writes one: decimal digits, with
// a fraction after a point when `fraccion` allows it. Nothing else that
// strtod would read (a sign, an exponent, hexadecimal, "inf", blanks).
std::optional<double> numero(const char* texto, bool fraccion) {
  const char* p = texto;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p == '.' && fraccion) {
    ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  if (*p != '\0' || p - texto > 32) return std::nullopt;
  errno = 0;
  const double v = std::strtod(texto, nullptr);
  if (errno != 0 || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string segundos(double s) {
  char b[64];
  std::snprintf(b, sizeof b, "%.0f", s);
  return b;
}

const char* const USO = "uso: kqtap [--desde <s>] [--tasa <hz> --tras <frames>] <archivo.wav> | --fd <descriptor>";

}  // namespace

Lectura leer_argumentos(int argc, char** argv) {
  Argumentos a;
  int i = 1;
  bool bien = true;
  for (; bien && i + 1 < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--fd") != 0; i += 2) {
    auto v = numero(argv[i + 1], std::strcmp(argv[i], "--desde") == 0);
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

std::optional<std::string> comprobar_desde(const Argumentos& a, double ahora) {
  if (!a.desde) return std::nullopt;
  const double desde = *a.desde;
  // The app reads the clock before it starts us: a moment still to come is
  // nobody's take.
  if (desde > ahora + 0.001)
    return "el comienzo de la toma (--desde " + segundos(desde) + ") todavía no llegó: ahora es " + segundos(ahora);
  const double lleva = a.tras && a.tasa ? *a.tras / *a.tasa : 0;
  const double relleno = ahora - desde - lleva;
  if (relleno > MAS_ATRAS_S)
    return "el comienzo de la toma (--desde " + segundos(desde) + ") queda " + segundos(relleno) +
           " s antes de donde sigue la pista: kqtap rellena con silencio un minuto como mucho";
  return std::nullopt;
}

}  // namespace kqtap

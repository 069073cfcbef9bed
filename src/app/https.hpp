// One small HTTPS client over libcurl for the app's few requests: https
// only (redirects too), the system's trust store, a time limit for the whole
// request and a cap on the body. Sends no header of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/resultado.hpp"

namespace https {

struct Opciones {
  long segundos = 10;
  std::size_t tope = 16384;
  long redirecciones = 10;
  // A CA file to trust instead of the system store (tests).
  std::optional<std::string> ca;
};

struct Error {
  enum class Tipo { preparar, conexion, estado, grande, cortada } tipo;
  std::string texto;  // libcurl's words (empty for estado and grande)
  long estado = 0;
};

// The body of a 2xx answer, at most `tope` bytes.
Resultado<std::string, Error> get(const std::string& url, const Opciones& o);

// Test builds: the CA file named by NUVARO_PRUEBA_CA; none otherwise.
std::optional<std::string> ca_de_prueba();

// A link kept only when it is https on exactly `host`, with no port other
// than the default and no user or password: its normalised form.
std::optional<std::string> enlace_del_sitio(const std::string& texto, const std::string& host);

}  // namespace https

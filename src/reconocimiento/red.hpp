// One HTTPS GET streamed to a receiver, over libcurl: secure addresses only,
// redirects followed one by one and only while they stay on the allowed
// hosts, a read time limit between received data, a "Range" from an offset.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace red {

// Where a redirect may lead: exactly this host, or any host ending in the
// suffix (a dot and a domain). A port is allowed only when it is this one.
struct Destinos {
  std::string host;
  std::string sufijo;
  std::optional<long> puerto;
};
// The host and port of a secure address (nothing when it is not one).
std::optional<Destinos> destinos_de(const std::string& url, std::string sufijo);

// Whether a redirect to this address is acceptable.
bool se_sigue(const std::string& url, const Destinos& destinos);

struct Respuesta {
  long estado = 0;
  std::optional<std::string> content_range;  // raw header value, surrounding blanks trimmed
  std::optional<std::uint64_t> longitud;     // body length announced in advance
};

struct Receptor {
  // Once the final answer's headers are known (2xx only); an error text stops.
  std::function<std::optional<std::string>(const Respuesta&)> al_empezar;
  // Each chunk of the body; an error text stops.
  std::function<std::optional<std::string>(std::string_view)> al_recibir;
  std::shared_ptr<std::atomic<bool>> cancelar;
};

enum class Fallo { ninguno, preparar, desvio, conexion, estado, corte, receptor, cancelada };

struct Resultado {
  Fallo fallo = Fallo::ninguno;
  // The client's or the receiver's error; "302 Found" for a status; for a
  // request that never had an answer, "error sending request: " and the
  // client's error.
  std::string texto;
};

// GET url from byte `desde` (no Range when 0), at most five redirects.
Resultado obtener(const std::string& url, std::uint64_t desde, long limite_lectura_s, const Destinos& destinos,
                  Receptor& receptor);

// Quitting: every transfer in progress stops as cancelled at libcurl's next
// progress call (about once a second at most), and none starts afterwards.
void cancelar_todas();
bool todas_canceladas();

// "404 Not Found": a status and its standard reason phrase.
std::string estado_con_frase(long estado);

}  // namespace red

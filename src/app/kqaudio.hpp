// Serving recorded audio to the pages' media elements: the request → response
// rules of the kqaudio scheme (containment in the audio folder, byte ranges,
// encrypted tracks decrypted on the fly), and the loopback HTTP form of the
// same scheme, which the webview's media player can use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace kqaudio {

struct Respuesta {
  int estado = 200;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::string cuerpo;
  std::optional<std::string> cabecera(const std::string& nombre) const;
};

// What the library-encryption state offers for encrypted tracks ("kqv").
struct Claves {
  // Plain length of an encrypted track, or nothing while locked / unreadable.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> largo_cifrado;
  // Bytes [inicio, fin) of a track's plain content.
  std::function<Resultado<std::string>(const std::filesystem::path&, std::uint64_t, std::uint64_t)> leer_rango;
};

// Plain files only: encrypted tracks answer that the app is locked.
Claves sin_cifrado();

// Percent-decodes the request path after dropping its leading "/".
std::string decodificar_ruta(std::string_view ruta_uri);

// Answers one request: the URI path and the "range" header (if any).
Respuesta atender(std::string_view ruta_uri, const std::optional<std::string>& rango,
                  const Resultado<std::filesystem::path>& notas, const Claves& claves);

// The audio extension of a path, looking through a final "kqv".
std::optional<std::string> extension_de_audio(const std::filesystem::path& p);

// The loopback HTTP form: bound to 127.0.0.1 on a free port, every URL holds
// a random secret of this run; a request without it is refused.
class Servidor {
 public:
  using Atender = std::function<Respuesta(std::string_view ruta, const std::optional<std::string>& rango)>;
  explicit Servidor(Atender atender);
  ~Servidor();
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;
  bool activo() const { return fd_ >= 0; }
  std::uint16_t puerto() const { return puerto_; }
  // "http://127.0.0.1:<port>/<secret>/": a page appends the percent-encoded path.
  std::string base() const;
  // The URL of one file.
  std::string url_de(const std::filesystem::path& archivo) const;

 private:
  void aceptar();
  void servir(int cliente);
  Atender atender_;
  int fd_ = -1;
  std::uint16_t puerto_ = 0;
  std::string secreto_;
  std::thread* hilo_ = nullptr;
};

std::string codificar_componente(std::string_view s);

}  // namespace kqaudio

// Serving recorded audio to the pages' media elements: the request → response
// rules of the kqaudio scheme (containment in the audio folder, byte ranges,
// encrypted tracks decrypted on the fly), and the loopback HTTP form of the
// same scheme, which the webview's media player can use.
//
// Bodies are streamed: an answer carries an open source that is read one
// piece at a time while it is sent, so a two-hour track asked for as
// "bytes=0-" costs one piece of memory, not the whole range.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace kqaudio {

// The piece size the servers read and send with.
inline constexpr std::size_t kPieza = 64 * 1024;

// The bytes of an answer, read in order, piece by piece.
class Fuente {
 public:
  virtual ~Fuente() = default;
  // Up to `max` next bytes into `destino`; 0 once the range is done.
  virtual Resultado<std::size_t> leer(char* destino, std::size_t max) = 0;
};

struct Respuesta {
  int estado = 200;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  // Refusals: a short text.
  std::string cuerpo;
  // Served audio: exactly "Content-Length" bytes to be read from here.
  std::shared_ptr<Fuente> fuente;
  std::optional<std::string> cabecera(const std::string& nombre) const;
};

// What the library-encryption state offers for encrypted tracks ("kqv").
struct Claves {
  // Plain length of an encrypted track, or nothing while locked / unreadable.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> largo_cifrado;
  // Opens bytes [inicio, fin) of a track's plain content for reading in
  // pieces. An error here (the track cannot be read at all) is answered as
  // 500 before anything is sent. For an encrypted track the source is meant
  // to hold a vault::ArchivoPorTrozos and decrypt one record per piece, so
  // memory stays at one record whatever the range; the first record is
  // decrypted on opening, so a record that does not decrypt is answered as
  // 500 too.
  std::function<Resultado<std::shared_ptr<Fuente>>(const std::filesystem::path&, std::uint64_t, std::uint64_t)>
      abrir_rango;
};

// Bytes [inicio, fin) of a plain file, read straight from disk in pieces.
// The first byte is read on opening, so a file that cannot be read at all
// (a folder, say) fails here with the system's error.
Resultado<std::shared_ptr<Fuente>> abrir_llano(const std::filesystem::path& p, std::uint64_t inicio,
                                               std::uint64_t fin);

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
//
// Each connection is served on a thread of its own, up to `conexiones` at
// once; one more is answered 503 at once and closed, so a flood of
// connections costs no threads or buffers. A request's header must arrive
// whole within `cabecera` and `largo_de_cabecera` bytes, else the connection
// is dropped. A reader that takes nothing for `envio` is dropped too; a
// media element reconnects with a range when it wants more.
class Servidor {
 public:
  using Atender = std::function<Respuesta(std::string_view ruta, const std::optional<std::string>& rango)>;
  struct Limites {
    std::size_t conexiones = 16;
    std::chrono::milliseconds cabecera{10000};
    std::size_t largo_de_cabecera = 16384;
    std::chrono::milliseconds envio{60000};
  };
  explicit Servidor(Atender atender) : Servidor(std::move(atender), Limites{}) {}
  Servidor(Atender atender, Limites limites);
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
  Limites limites_;
  int fd_ = -1;
  // Connections being served; the destructor wakes them and waits for them.
  std::mutex mutex_;
  std::condition_variable fin_;
  std::set<int> clientes_;
  std::uint16_t puerto_ = 0;
  std::string secreto_;
  std::thread* hilo_ = nullptr;
};

std::string codificar_componente(std::string_view s);

}  // namespace kqaudio

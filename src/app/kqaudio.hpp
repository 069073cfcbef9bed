// Serving recorded audio to the pages' media elements: the request → response
// rules of the kqaudio scheme (containment in the audio folder, the library's
// own tracks, byte ranges, encrypted tracks decrypted on the fly), and the
// gate of the loopback HTTP form of the same scheme, which the webview's media
// player needs (it plays only from http). The HTTP server itself lives with
// the desktop libraries; everything it decides is here.
//
// Bodies are streamed: an answer carries an open source that is read one
// piece at a time while it is sent, so a two-hour track asked for as
// "bytes=0-" costs one piece of memory, not the whole range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// Percent-decodes the scheme's request path after dropping its leading "/".
std::string decodificar_ruta(std::string_view ruta_uri);

// Whether a path is one of the library's tracks (a take's or a meeting's
// audio as the library stores it).
using DeLaBiblioteca = std::function<bool(const std::string& ruta)>;

// Answers one request for the file path `archivo` (already percent-decoded)
// and its "range" header (if any). Only a regular file inside `notas` that the
// library knows as a track is opened, and never in a way that can block.
Respuesta atender(const std::string& archivo, const std::optional<std::string>& rango,
                  const Resultado<std::filesystem::path>& notas, const Claves& claves,
                  const DeLaBiblioteca& de_la_biblioteca);

// The audio extension of a path, looking through a final "kqv".
std::optional<std::string> extension_de_audio(const std::filesystem::path& p);

// The loopback form: http://127.0.0.1:<port>/<secret>/<percent-encoded path>.
// Only the app's own pages know the secret of the run; a request is looked at
// only once it shows it, so a stranger is refused before anything is opened.
struct Pedido {
  std::string_view metodo;
  // The request's path as the HTTP library decoded it: "/<secret>/" and the
  // file path.
  std::string_view ruta;
  // Where the request says it is going: the request URI's "host:port", and
  // its "Host" headers (joined by ", " when there are several).
  std::string destino;
  std::optional<std::string> host;
  // Every "Origin" header, if any. A media element sends none.
  std::optional<std::string> origen;
};

// The file path a loopback request may go on to `atender` with, or the
// refusal to send: 403 without this run's secret, for another host (a name
// that resolves to 127.0.0.1 from a web page) or from any origin; 405 for a
// method other than GET and HEAD. Refusals carry no body and no CORS header,
// so a page elsewhere cannot tell them from any other server's.
std::variant<std::string, Respuesta> pasar(const Pedido& p, std::string_view secreto, std::uint16_t puerto);

// A fresh secret for a run: 32 hexadecimal digits; empty when the system has
// no randomness to give.
std::string secreto_nuevo();

std::string codificar_componente(std::string_view s);

}  // namespace kqaudio

// The loopback HTTP form of the kqaudio scheme: the webview's media player
// plays only from http, so recorded audio reaches the pages' <audio> from
// http://127.0.0.1:<port>/<secret>/<percent-encoded path>. The HTTP itself
// is libsoup's; what is served, and to whom, is decided in app/kqaudio.
//
// The server runs on a thread and main loop of its own, and reads files off
// that thread: a request is first put through the gate (secret, host, origin,
// method) with nothing opened, and only then is the track opened and read
// on worker threads. So a request that blocks (a slow disk, a hung network
// mount) holds only its own worker, strangers hold at most a bounded number
// of connections that the newest pushes out, and quitting never waits on a
// read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kqaudio.hpp"

typedef struct _GInputStream GInputStream;

namespace plataforma {

class ServidorDeAudio {
 public:
  // Answers a request that passed the gate: the file path and its "range".
  using Atender = std::function<kqaudio::Respuesta(const std::string& archivo, const std::optional<std::string>& rango)>;
  struct Limites {
    // Connections that have not yet shown a whole request: at most this
    // many (a new one pushes out the oldest), each for at most `cabecera`.
    std::size_t pendientes = 64;
    std::chrono::milliseconds cabecera{5000};
    // A send that waits this long on the reader ends the answer (whole
    // seconds; at least one).
    std::chrono::seconds quieto{30};
    // No answer takes longer than this; a media element that still wants
    // more asks again with a range from where it stopped.
    std::chrono::milliseconds respuesta{120000};
  };
  explicit ServidorDeAudio(Atender atender) : ServidorDeAudio(std::move(atender), Limites{}) {}
  ServidorDeAudio(Atender atender, Limites limites);
  // Stops listening and answering without waiting on any read in progress.
  ~ServidorDeAudio();
  ServidorDeAudio(const ServidorDeAudio&) = delete;
  ServidorDeAudio& operator=(const ServidorDeAudio&) = delete;

  bool activo() const;
  std::uint16_t puerto() const;
  // "http://127.0.0.1:<port>/<secret>/": a page appends the percent-encoded path.
  std::string base() const;
  // The URL of one file.
  std::string url_de(const std::filesystem::path& archivo) const;

  struct Estado;

 private:
  std::shared_ptr<Estado> e_;
};

// A GInputStream over an answer's source: GIO runs its blocking reads on its
// worker threads, piece by piece.
GInputStream* flujo_de_audio(std::shared_ptr<kqaudio::Fuente> fuente);

}  // namespace plataforma

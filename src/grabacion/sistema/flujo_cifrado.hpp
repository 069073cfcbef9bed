// The system track of an encrypted library: the WAV bytes the tool hands
// over its pipe, written as the chunked encrypted stream. A record holds a
// quarter second of the track, so a crash of the app loses no more of it
// than that; the file is made once the WAV header has arrived, since the
// record's size follows the rate it gives. A tool started again in the
// middle of the take hands its WAV over a pipe of its own: its header is
// dropped and its samples follow the others'.
// The writing is its thread's alone until that thread has been joined; the
// hand-over from one pipe to the next goes through `m`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cifrado/formatos.hpp"
#include "cifrado/secreto.hpp"
#include "grabacion/audio_del_sistema.hpp"

namespace system_audio {

struct Flujo {
  std::filesystem::path ruta;
  std::optional<vault::Secreto> clave;  // until the file is made
  std::optional<vault::EscritorPorTrozos> escritor;
  std::vector<unsigned char> cabecera;
  std::uint64_t rate = 0;  // 0 while the header is not a WAV's
  std::uint32_t bloque = 1;
  bool fallo = false;
  std::optional<std::uint64_t> largo;  // the plain length, once finished
  // Plain bytes handed to the file, header included: whole samples only, so
  // that a tool ended in the middle of one leaves no half of it for the next
  // one's samples to follow.
  std::uint64_t entregados = 0;
  std::vector<unsigned char> resto;  // the start of a sample still to come
  std::size_t saltar = 0;            // of a new pipe's header, still to drop

  std::mutex m;
  std::condition_variable cv;
  bool tubo_cerrado = false;      // the current pipe ended, and all it brought is in the file
  std::optional<int> siguiente;   // the pipe of the tool started again
  bool ultimo = false;            // no other pipe comes

  std::uint32_t trozo() const;
  // Plain bytes of the track that are in the file: all of it once
  // finished, else its sealed records (a record whose write failed, and the
  // part of one still filling, are not there; whoever finishes the file
  // later keeps only the sealed ones).
  std::uint64_t escritos() const;
  double segundos() const;

  void fallar(const std::string& texto, Compartido& c);
  bool escribir(vault::Vista datos, Compartido& c);
  void recibir(vault::Vista datos, Compartido& c);
  // The current pipe ended: what it brought is in the file. Answers the
  // next pipe once the tool started again hands one over, none when no
  // other comes.
  std::optional<int> al_terminar_el_tubo();
  // For the tool that goes on with the track: its frames and rate once the
  // last pipe has brought everything (none when it cannot be continued).
  std::optional<std::pair<std::uint64_t, std::uint32_t>> lo_que_tiene(std::chrono::milliseconds limite);
  void seguir_con(int fd);
  void sin_mas_tubos();
  // At the end of the last pipe: the finished file, its WAV sizes filled
  // in. A file that cannot be finished stays as it is, every whole record in
  // it, for the recording's save or the next start to finish.
  void terminar();
};

// The thread of the stream: reads the tool's pipe (and each next tool's)
// into the file, and finishes it when no other pipe comes.
void escribir_el_flujo(int fd, const std::shared_ptr<Flujo>& f, const std::shared_ptr<Compartido>& c);

}  // namespace system_audio

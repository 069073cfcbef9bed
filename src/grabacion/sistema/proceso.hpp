// The life of the `kqtap` process of one take: launching it as the protocol
// says (the take's start, and for a track it goes on with, what the track
// holds), reading its standard output into the tracker and its standard
// error into the log, starting another one on the same track when it ends in
// the middle of the take, and ending it when the take closes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/resultado.hpp"
#include "grabacion/audio_del_sistema.hpp"

namespace system_audio {

struct Flujo;

// The launch waits on this: "started", an error text, or both readers gone.
struct Arranque {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::variant<bool, std::string>> mensaje;
  int lectores = 2;
  void enviar(std::variant<bool, std::string> v);
  void fin_de_lector();
};

// The tool's process, shared by the capture and the reader of its standard
// output, which starts another one when it ends in the middle of the take.
// Only one of them collects a process, under `m`.
struct Proceso {
  std::mutex m;
  pid_t pid = -1;
  bool recogido = true;
  // The take is closing, or the launch failed: an end of the tool is its end.
  bool parando = false;
  // The launch handed the capture over: from then on a tool that ends is
  // started again.
  bool vigilado = false;
  std::filesystem::path herramienta, salida;
  std::optional<double> desde;
  bool con_tubo = false;
  std::deque<Instante> caidas;  // when it ended by itself, this last minute

  // The launch failed after the tool started: nothing starts it again, and
  // it is given `espera` to end by itself before it is killed.
  void al_fallar_el_arranque(std::chrono::milliseconds espera);
  // The take ends now: SIGTERM, so that the tool's capture ends at the same
  // instant as the microphone's; nothing starts it again from here on.
  void pedir_que_pare();
  // The take closes: SIGTERM, `limite` to end, then SIGKILL; but a tool that
  // is still writing what it holds of the take while a disk that stopped
  // holds that write up (`al_disco` answers so, from its lines) is given as
  // long as the disk takes. The error text when it had to be killed or
  // could not be waited for.
  std::optional<std::string> parar(std::chrono::milliseconds limite, const std::function<bool()>& al_disco = {});
  // A capture dropped without its stop: the same, quieter, within `limite`.
  void terminar_al_soltar(std::chrono::milliseconds limite);
};

// A started tool: its process and our ends of its pipes.
struct Lanzada {
  pid_t pid = -1;
  int salida = -1, errores = -1, pista = -1;
};

// Starts the tool as the protocol says, with the take's start and, for a
// track it goes on with, the frames it holds and their rate.
Resultado<Lanzada> lanzar(const Proceso& p, std::optional<std::pair<std::uint64_t, std::uint32_t>> seguir);

// Standard error: each line logged; "kqtap: …" is the capture's problem and,
// during the launch, its failure.
void leer_los_errores(int fd, std::shared_ptr<Compartido> compartido, std::shared_ptr<Arranque> arranque);
// Standard output, of the tool and of every one started again in its place.
void leer_la_salida(int fd, std::shared_ptr<Compartido> compartido, std::shared_ptr<Arranque> arranque,
                    std::shared_ptr<Proceso> proceso, std::shared_ptr<Flujo> flujo);

}  // namespace system_audio

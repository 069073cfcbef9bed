/*
 * Starts the kqtap tool, reads what it says, starts it again when it ends in the middle of a take,
 * and stops it. lanzar makes the pipes and the process; leer_los_errores and leer_la_salida each
 * read one pipe on a detached thread and report to Arranque and Compartido. When standard output
 * ends, leer_la_salida calls relanzar, which collects the old process and launches the next on the
 * same track. The closing methods set parando under Proceso's m, which bars a later relaunch, and
 * recogido marks a pid that must not be signalled again.
 */
#include "grabacion/sistema/proceso.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "grabacion/sistema/comun.hpp"
#include "grabacion/sistema/flujo_cifrado.hpp"

extern char** environ;

namespace system_audio {

void Arranque::enviar(std::variant<bool, std::string> v) {
  std::lock_guard l(m);
  // The first message wins, true for a start or the tool's error text; a later one is dropped.
  if (!mensaje) mensaje = std::move(v);
  cv.notify_all();
}

// A reader thread calls this last, after any message it sends.
void Arranque::fin_de_lector() {
  std::lock_guard l(m);
  --lectores;
  cv.notify_all();
}

namespace {

bool es_utf8(const std::string& s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned c = p[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence's last byte is at i + n, so one cut short by the end of the string fails here.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // C3 A9 gives 3 << 6 | 0x29 = 0xE9, the code of "é".
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects forms longer than needed (C0 80 gives 0), surrogates and values past the last code
    // point.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Reads lines of at most 8 KiB reads; calls `linea` for each (CR dropped);
// stops when `linea` answers false (false) or the stream ends (true).
template <class F>
bool leer_lineas(int fd, F&& linea) {
  // Holds a line cut between two reads until its newline arrives. The descriptor is closed on both
  // ways out, so the caller must not close it again.
  std::string pendiente;
  char buf[8192];
  while (true) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    pendiente.append(buf, std::size_t(r));
    std::size_t pos;
    while ((pos = pendiente.find('\n')) != std::string::npos) {
      std::string l = pendiente.substr(0, pos);
      pendiente.erase(0, pos + 1);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (!linea(l)) {
        ::close(fd);
        return false;
      }
    }
  }
  // A last line without a newline is still delivered; its answer is ignored, since the stream has
  // ended either way.
  if (!pendiente.empty()) {
    if (pendiente.back() == '\r') pendiente.pop_back();
    (void)linea(pendiente);
  }
  ::close(fd);
  return true;
}

// Polls for our child's exit; true once collected (its status in `estado`).
bool esperar_salida(pid_t pid, std::chrono::milliseconds limite, std::chrono::milliseconds paso, int& fallo,
                    int* estado = nullptr) {
  const auto fin = Reloj::now() + limite;
  // When the answer is false, fallo tells why: 0 if the time ran out, else the errno of waitpid.
  // Callers need the difference to choose between killing and giving up.
  fallo = 0;
  while (true) {
    int st;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (estado) *estado = st;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      fallo = errno;
      return false;
    }
    if (Reloj::now() >= fin) return false;
    std::this_thread::sleep_for(paso);
  }
}

// Blocks until the child ends, so callers send SIGKILL first.
int recoger(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

void cerrar_tubo(int (&t)[2]) {
  for (int& fd : t) {
    if (fd >= 0) ::close(fd);
    // With -1 a second call does nothing, which lets lanzar clean up at whatever step it fails.
    fd = -1;
  }
}

}  // namespace

void Proceso::al_fallar_el_arranque(std::chrono::milliseconds espera) {
  std::lock_guard g(m);
  parando = true;
  int e;
  // The tool gets espera to end by itself, with no SIGTERM; only a wait that ran out (e is 0)
  // leads to the kill.
  if (!esperar_salida(pid, espera, std::chrono::milliseconds(20), e)) {
    if (e == 0) {
      ::kill(pid, SIGKILL);
      recoger(pid);
    }
  }
  recogido = true;
}

void Proceso::pedir_que_pare() {
  std::lock_guard l(m);
  parando = true;
  // Once collected, the pid may belong to another process, so it gets no signal. The exit is not
  // collected here.
  if (!recogido && pid > 0) ::kill(pid, SIGTERM);
}

std::optional<std::string> Proceso::parar(std::chrono::milliseconds limite, const std::function<bool()>& al_disco) {
  std::optional<std::string> fallo;
  // Held for the whole wait: a relanzar about to launch blocks on it and then finds parando set.
  std::lock_guard l(m);
  // No tool is started again from here on.
  parando = true;
  if (recogido || pid <= 0) return fallo;
  ::kill(pid, SIGTERM);
  auto hasta = Reloj::now() + limite;
  bool salio = false;
  int e = 0;
  // Waits in slices of 250 ms so that al_disco is asked between them. With a limite of 5 s, a true
  // at 4.75 s moves the deadline to 9.75 s: the kill comes only when limite has passed since the
  // last true.
  while (!(salio = esperar_salida(pid, std::chrono::milliseconds(250), std::chrono::milliseconds(50), e)) && e == 0) {
    const auto ahora = Reloj::now();
    if (al_disco && al_disco()) hasta = std::max(hasta, ahora + limite);
    if (ahora >= hasta) break;
  }
  if (salio) {
    recogido = true;
  } else if (e != 0) {
    // No status was collected, so recogido stays false.
    fallo = "error esperando a kqtap: " + fallos::error_del_sistema(e);
  } else {
    ::kill(pid, SIGKILL);
    recoger(pid);
    recogido = true;
    fallo = "kqtap no respondió al cierre";
  }
  if (fallo) registro::escribir("[tap] " + *fallo);
  return fallo;
}

void Proceso::terminar_al_soltar(std::chrono::milliseconds limite) {
  std::lock_guard l(m);
  parando = true;
  if (recogido || pid <= 0) return;
  recogido = true;
  int st;
  // A tool that has already ended is collected here without a signal or a wait.
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r == pid) return;
  ::kill(pid, SIGTERM);
  int e;
  if (esperar_salida(pid, limite, std::chrono::milliseconds(50), e)) return;
  registro::escribir("[tap] kqtap no cerró a tiempo: se mata");
  ::kill(pid, SIGKILL);
  // Standard input was inherited, so there is nothing of ours to close.
  recoger(pid);
}

Resultado<Lanzada> lanzar(const Proceso& p, std::optional<std::pair<std::uint64_t, std::uint32_t>> seguir) {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, pcm[2] = {-1, -1};
  // Takes the error number as an argument, so the closes below cannot overwrite it.
  auto no_arranca = [&](int e) {
    cerrar_tubo(out);
    cerrar_tubo(err);
    cerrar_tubo(pcm);
    return error(sidecar::mensaje_no_arranca("kqtap", e));
  };
  // O_CLOEXEC keeps these ends out of other children; one holding a write end would keep the pipe
  // from ending when the tool does.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return no_arranca(errno);
  // The track's pipe reaches the tool as its descriptor 3. Room for some
  // seconds of audio, so a slow disk under the app does not hold the tool up.
  constexpr int FD_DE_LA_PISTA = 3;
  if (p.con_tubo) {
    if (::pipe2(pcm, O_CLOEXEC) != 0) return no_arranca(errno);
    // dup2 of a descriptor onto itself leaves its close-on-exec flag set, and the tool could start
    // without its pipe; the copy is therefore taken at 4 or above.
    if (pcm[1] == FD_DE_LA_PISTA) {
      const int otro = ::fcntl(pcm[1], F_DUPFD_CLOEXEC, FD_DE_LA_PISTA + 1);
      if (otro < 0) return no_arranca(errno);
      ::close(pcm[1]);
      pcm[1] = otro;
    }
    // A smaller pipe is still a pipe: the tool keeps some seconds of its own.
    int e = 0;
    // Tries 1 MiB, then halves down to 64 KiB. At 48 kHz in 16-bit mono, 96000 bytes a second, 1
    // MiB holds about 10.9 s. The first refusal is kept for the log even if a smaller size is then
    // accepted.
    for (int tam = 1 << 20; tam >= (64 << 10); tam /= 2) {
      if (::fcntl(pcm[0], F_SETPIPE_SZ, tam) >= 0) break;
      if (e == 0) e = errno;
    }
    if (e != 0)
      registro::escribir("[tap] el tubo de la pista cifrada se queda en " +
                         std::to_string(std::max(0, ::fcntl(pcm[0], F_GETPIPE_SZ)) / 1024) +
                         " KiB: " + fallos::error_del_sistema(e));
  }
  std::vector<std::string> args{p.herramienta.string()};
  if (p.desde) args.insert(args.end(), {"--desde", ::texto::formato("%.6f", *p.desde)});
  // seguir is frames, then rate: 480000 and 48000 give "--tasa 48000 --tras 480000".
  if (seguir) args.insert(args.end(), {"--tasa", std::to_string(seguir->second), "--tras", std::to_string(seguir->first)});
  if (p.con_tubo)
    args.insert(args.end(), {"--fd", std::to_string(FD_DE_LA_PISTA)});
  else
    args.push_back(p.salida.string());
  // These pointers look into the strings of args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  // Comes after the other two: if out[1] or err[1] happens to be 3, it has been copied before 3 is
  // replaced.
  if (p.con_tubo) posix_spawn_file_actions_adddup2(&fa, pcm[1], FD_DE_LA_PISTA);
  Lanzada l;
  const int rc = ::posix_spawn(&l.pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  // Our copies of the write ends are closed, or the readers would never see the end of the pipes.
  // The -1 leaves only the read ends for no_arranca to close.
  out[1] = err[1] = -1;
  if (pcm[1] >= 0) ::close(pcm[1]);
  pcm[1] = -1;
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return no_arranca(rc);
  // The read ends now belong to whoever takes the Lanzada; pista is -1 when the tool writes a
  // plain file.
  l.salida = out[0];
  l.errores = err[0];
  l.pista = pcm[0];
  return l;
}

void leer_los_errores(int fd, std::shared_ptr<Compartido> compartido, std::shared_ptr<Arranque> arranque) {
  std::thread([fd, compartido = std::move(compartido), arranque = std::move(arranque)] {
    leer_lineas(fd, [&](const std::string& l) {
      registro::escribir("[tap] " + l);
      // Such a line is both the tracker's warning and the answer to a pending start; other lines
      // only reach the log. The prefix is 7 characters long.
      if (l.rfind("kqtap: ", 0) == 0) {
        std::string texto = l.substr(7);
        {
          std::lock_guard g(compartido->m);
          compartido->t.aviso = texto;
        }
        arranque->enviar(texto);
      }
      return true;
    });
    arranque->fin_de_lector();
  }).detach();
}

namespace {

// The frames and rate of the plain track the tool left (its 16-bit mono WAV).
std::optional<std::pair<std::uint64_t, std::uint32_t>> lo_que_tiene_el_archivo(const std::filesystem::path& ruta) {
  unsigned char h[CABECERA_WAV];
  std::FILE* f = std::fopen(ruta.c_str(), "rb");
  if (!f) return std::nullopt;
  const bool leida = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  std::error_code ec;
  const auto tam = std::filesystem::file_size(ruta, ec);
  // The full header read means tam is at least 44, so the subtraction below cannot wrap.
  if (!leida || ec || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || le(h + 24, 4) == 0 ||
      le(h + 32, 2) != 2)
    return std::nullopt;
  // Counted from the file's size, not the header's own length field: 960044 bytes give 480000
  // frames.
  return std::make_pair((tam - CABECERA_WAV) / 2, le(h + 24, 4));
}

std::string como_termino(int st) {
  if (WIFSIGNALED(st)) return "la señal " + std::to_string(WTERMSIG(st));
  if (WIFEXITED(st)) return "el código " + std::to_string(WEXITSTATUS(st));
  return "un final desconocido";
}

// A tool that ends by itself this often in a minute is not started again.
constexpr std::size_t CAIDAS_POR_MINUTO = 3;

// The tool closed its output in the middle of the take: collects it and
// starts another on the same track, which goes on from where the clock is.
// Answers the new tool's standard output; none when the take is closing or
// the tool cannot be started again.
std::optional<int> relanzar(Proceso& p, const std::shared_ptr<Compartido>& c, Flujo* f) {
  std::string fin;
  {
    std::lock_guard l(p.m);
    if (p.parando || !p.vigilado) return std::nullopt;
    if (!p.recogido) {
      int e = 0, st = 0;
      // Its output has closed but the process may linger: half a second, then the kill.
      if (!esperar_salida(p.pid, std::chrono::milliseconds(500), std::chrono::milliseconds(10), e, &st)) {
        ::kill(p.pid, SIGKILL);
        st = recoger(p.pid);
      }
      p.recogido = true;
      fin = como_termino(st);
    }
    const Instante ahora = Reloj::now();
    while (!p.caidas.empty() && ahora - p.caidas.front() > std::chrono::minutes(1)) p.caidas.pop_front();
    // Falls older than a minute are gone by now. With three left, this is the fourth, hence the +
    // 1 in the log.
    if (p.caidas.size() >= CAIDAS_POR_MINUTO) {
      registro::escribir("[tap] kqtap terminó con " + fin + " por " + std::to_string(p.caidas.size() + 1) +
                         ".ª vez en un minuto: no se vuelve a abrir en esta toma");
      return std::nullopt;
    }
    p.caidas.push_back(ahora);
  }
  // What the track holds: the file as the tool left it, or all its pipe brought.
  auto pista = f ? f->lo_que_tiene(std::chrono::seconds(2)) : lo_que_tiene_el_archivo(p.salida);
  if (!pista) {
    registro::escribir("[tap] kqtap terminó con " + fin + " a mitad de la toma y su pista no se puede seguir");
    return std::nullopt;
  }
  std::lock_guard l(p.m);
  // A stop may have come while the lock was free.
  if (p.parando) return std::nullopt;
  // Launched under p.m, so a stop cannot fall between the new process and the storing of its pid.
  auto r = lanzar(p, pista);
  if (!r) {
    registro::escribir("[tap] kqtap terminó con " + fin + " a mitad de la toma y no se pudo volver a abrir: " +
                       r.error());
    return std::nullopt;
  }
  p.pid = r.valor().pid;
  p.recogido = false;
  // 480000 frames at 48000 are 10.0 s.
  const double en = double(pista->first) / double(pista->second);
  registro::escribir("[tap] kqtap terminó con " + fin + " a mitad de la toma: se vuelve a abrir en la misma pista a los " +
                     con_formato("%.1f", en) + " s");
  {
    std::lock_guard g(c->m);
    c->t.al_relanzar(en);
  }
  // This Arranque is a fresh one, used by the new reader alone.
  leer_los_errores(r.valor().errores, c, std::make_shared<Arranque>());
  // From here the stream's thread owns the pipe and closes it.
  if (f) f->seguir_con(r.valor().pista);
  return r.valor().salida;
}

}  // namespace

void leer_la_salida(int fd, std::shared_ptr<Compartido> compartido, std::shared_ptr<Arranque> arranque,
                    std::shared_ptr<Proceso> proceso, std::shared_ptr<Flujo> flujo) {
  std::thread([fd, compartido = std::move(compartido), arranque = std::move(arranque), proceso = std::move(proceso),
               flujo = std::move(flujo)]() mutable {
    while (true) {
      const bool al_final = leer_lineas(fd, [&](const std::string& l) {
        // A line that is not UTF-8 ends the reading for good: leer_lineas answers false and no
        // tool is started again.
        if (!es_utf8(l)) return false;
        bool empezo;
        {
          std::lock_guard g(compartido->m);
          empezo = compartido->t.aplicar_linea(l, Reloj::now());
        }
        if (empezo) arranque->enviar(true);
        return true;
      });
      {
        // Done before relanzar, which may take seconds, so the page shows no old level meanwhile.
        std::lock_guard g(compartido->m);
        compartido->t.nivel = 0;
        compartido->t.vivo = false;
      }
      if (!al_final) break;
      auto otra = relanzar(*proceso, compartido, flujo.get());
      if (!otra) break;
      fd = *otra;
    }
    // Reached on each way out of the loop; without it the stream's thread would wait forever for
    // another pipe and never finish the file.
    if (flujo) flujo->sin_mas_tubos();
    arranque->fin_de_lector();
  }).detach();
}

}  // namespace system_audio

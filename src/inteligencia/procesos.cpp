/*
 * Runs helper programs with pipes on their three standard streams and a limit on how long they may
 * take. A caller gets an Hijo from arrancar, passes its descriptors to leer_todo and
 * escribir_todo, which close them when done, and calls esperar_con_plazo, which records the exit
 * status that salio_bien looks at. The pipes are served by detached threads that report through
 * futures. A process-wide flag, once set, makes a wait kill a child that is still running.
 */
#include "inteligencia/procesos.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fallos.hpp"

extern char** environ;

namespace llm {

namespace {

// Atomic because one thread may set it while others are polling in esperar_con_plazo.
std::atomic<bool> TODOS_CANCELADOS{false};

// Resetting to -1 makes a second call harmless; closing the old number again could hit a
// descriptor opened since.
void cerrar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

double monotonico() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Sleeps the whole time even when a signal cuts the sleep short.
void dormir_ms(long ms) {
  // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the time left back into `t`, so the
  // loop resumes instead of starting over.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

void cancelar_todos() { TODOS_CANCELADOS.store(true); }
bool todos_cancelados() { return TODOS_CANCELADOS.load(); }

void ignorar_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

Resultado<Hijo, int> arrancar(const std::string& programa) {
  ignorar_sigpipe();
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Works at any stage, as ends not yet opened are still -1 and are skipped.
  auto soltar = [&] {
    for (int* p : {in, out, err}) {
      cerrar(p[0]);
      cerrar(p[1]);
    }
  };
  // Close-on-exec keeps these ends out of other children; a stray copy of a write end would stop
  // its reader from ever seeing the end. The dup2 copies on 0, 1 and 2 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, because the closes in `soltar` may overwrite errno.
    const int e = errno;
    soltar();
    return error_de(e);
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, in[0], 0);
  posix_spawn_file_actions_adddup2(&acciones, out[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, err[1], 2);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  // The child starts with the default SIGPIPE, whatever this process ignores.
  sigset_t por_defecto;
  sigemptyset(&por_defecto);
  sigaddset(&por_defecto, SIGPIPE);
  posix_spawnattr_setsigdefault(&atributos, &por_defecto);
  // Nor does it inherit the signals this thread happens to block.
  sigset_t ninguna;
  sigemptyset(&ninguna);
  posix_spawnattr_setsigmask(&atributos, &ninguna);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string nombre = programa;
  char* argv[] = {nombre.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and takes the path as given
  // without searching PATH.
  const int r = ::posix_spawn(&pid, programa.c_str(), &acciones, &atributos, argv, environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  if (r != 0) {
    soltar();
    return error_de(r);
  }
  // The parent must drop the child's ends. If it kept out[1] open, a read of `salida` would not
  // end when the child exits.
  cerrar(in[0]);
  cerrar(out[1]);
  cerrar(err[1]);
  Hijo h;
  h.pid = pid;
  h.entrada = in[1];
  h.salida = out[0];
  h.errores = err[0];
  return h;
}

Resultado<bool> esperar_con_plazo(Hijo& h, long plazo_s, const std::atomic<bool>* cancelar) {
  const double limite = monotonico() + static_cast<double>(plazo_s);
  for (;;) {
    // A collected pid must not be waited for again, since the system may have given it to another
    // process.
    if (h.recogido) return false;
    int st = 0;
    // Asked before the limit is checked, so a child that has already ended is reported as ended
    // even when the time is up.
    const pid_t r = ::waitpid(h.pid, &st, WNOHANG);
    if (r < 0) {
      if (errno == EINTR) continue;
      return error("el resumidor falló: " + fallos::error_del_sistema(errno));
    }
    if (r == h.pid) {
      h.recogido = true;
      h.estado = st;
      return false;
    }
    if (monotonico() >= limite || (cancelar && cancelar->load()) || todos_cancelados()) {
      ::kill(h.pid, SIGKILL);
      cerrar(h.entrada);
      // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie.
      while (::waitpid(h.pid, &st, 0) < 0 && errno == EINTR) {
      }
      h.recogido = true;
      h.estado = st;
      return true;
    }
    dormir_ms(100);
  }
}

std::future<std::string> leer_todo(int fd) {
  auto prom = std::make_shared<std::promise<std::string>>();
  auto fut = prom->get_future();
  // The thread shares ownership of the promise, which outlives this call. Dropping the future does
  // not block, as it comes from a promise and not from std::async.
  std::thread([prom, fd]() mutable {
    std::string todo;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        todo.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fd);
    prom->set_value(std::move(todo));
  }).detach();
  return fut;
}

std::future<std::string> escribir_todo(int fd, std::string datos) {
  auto prom = std::make_shared<std::promise<std::string>>();
  auto fut = prom->get_future();
  std::thread([prom, fd, datos = std::move(datos)]() mutable {
    std::string fallo;
    std::size_t hecho = 0;
    while (hecho < datos.size()) {
      // A pipe may accept fewer bytes than offered, so `hecho` advances by what was taken and the
      // rest is offered again.
      const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
      if (n < 0) {
        if (errno == EINTR) continue;
        fallo = fallos::error_del_sistema(errno);
        break;
      }
      hecho += static_cast<std::size_t>(n);
    }
    ::close(fd);
    prom->set_value(std::move(fallo));
  }).detach();
  return fut;
}

// A child ended by a signal fails WIFEXITED, so one killed at its limit does not count as a
// success.
bool salio_bien(const Hijo& h) { return h.recogido && WIFEXITED(h.estado) && WEXITSTATUS(h.estado) == 0; }

}  // namespace llm

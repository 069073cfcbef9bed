/*
 * Records a crash from two entry points, a terminate handler and a handler for five fatal signals;
 * both build a short text, take a backtrace and hand them to registrar_panico. They share the flag
 * dentro, so a terminate that ends in abort, and therefore in SIGABRT, is recorded once. Each then
 * chains to the handler that was there before and ends the process. instalar_gancho_de_panico has
 * to run first, because it fills in the previous handlers and the clock offset.
 */
#include "app/panico.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <thread>

#include "base/datos.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"

namespace arranque {

namespace {

std::terminate_handler terminate_anterior = nullptr;
// Indexed by position in kSenales, not by signal number: slot 0 holds the old SIGSEGV action.
struct sigaction anteriores[32];
constexpr int kSenales[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Never set back to 0, so a second crash, even one raised while the first is being recorded, goes
// straight to chaining.
volatile sig_atomic_t dentro = 0;

// --- async-signal-safe formatting -----------------------------------------

struct Buf {
  char d[1024];
  size_t n = 0;
  // Cuts the text at 1023 bytes, which leaves d[n] free for the terminator some callers write
  // before using d as a C string.
  void pon(const char* s) {
    while (*s && n + 1 < sizeof d) d[n++] = *s++;
  }
  // Digits are stored backwards and printed from the end: 7 with ancho 2 stores "7", then "0", and
  // prints "07".
  void num(long long v, int ancho = 0) {
    char t[24];
    int i = 0;
    bool neg = v < 0;
    // Negating as unsigned keeps the lowest long long well defined, where -v would overflow.
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      t[i++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && i < 23);
    while (i < ancho && i < 23) t[i++] = '0';
    if (neg) pon("-");
    while (i) {
      char c[2] = {t[--i], 0};
      pon(c);
    }
  }
};

void escribir_fd(int fd, const char* s, size_t n) {
  while (n) {
    // A write may take fewer bytes than asked, so the loop continues from where it stopped; an
    // error or a zero drops the rest.
    const ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// "YYYY-MM-DD HH:MM:SS" of now, local time, without locks or allocation: the
// offset was taken when the hook was installed.
long long desfase = 0;
void sello(Buf& b) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  long long t = ts.tv_sec + desfase;
  long long dias = t / 86400, resto = t % 86400;
  // Division truncates toward zero, so moments before 1970 are moved to the day below: t = -1
  // gives day 0 and rest -1, which become day -1 and 86399, that is 23:59:59.
  if (resto < 0) resto += 86400, dias -= 1;
  const reloj::Fecha f = reloj::fecha_civil(dias);
  b.num(f.anio, 4);
  b.pon("-");
  b.num(f.mes, 2);
  b.pon("-");
  b.num(f.dia, 2);
  b.pon(" ");
  b.num(resto / 3600, 2);
  b.pon(":");
  b.num((resto % 3600) / 60, 2);
  b.pon(":");
  b.num(resto % 60, 2);
}

void registrar_panico(const char* texto, void* const* marcos, int n) {
  // Standard error and the log file get "[pánico] {texto} · {traza}".
  Buf linea;
  linea.pon("[pánico] ");
  linea.pon(texto);
  linea.pon(" · traza:\n");
  escribir_fd(2, linea.d, linea.n);
  backtrace_symbols_fd(marcos, n, 2);
  const char* log = registro::ruta_cruda();
  if (log[0]) {
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Buf b;
      sello(b);
      b.pon(" ");
      escribir_fd(fd, b.d, b.n);
      escribir_fd(fd, linea.d, linea.n);
      backtrace_symbols_fd(marcos, n, fd);
      ::close(fd);
    }
  }
  const char* datos = carpeta_publicada();
  if (!datos[0]) return;
  Buf ruta;
  ruta.pon(datos);
  ruta.pon("/ultimo-panico.txt");
  ruta.d[ruta.n] = 0;
  // O_TRUNC keeps just the latest crash here, while the log above is appended to.
  const int fd = ::open(ruta.d, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Buf cab;
  sello(cab);
  cab.pon(" ");
  cab.pon(texto);
  cab.pon("\n");
  escribir_fd(fd, cab.d, cab.n);
  backtrace_symbols_fd(marcos, n, fd);
  escribir_fd(fd, "\n", 1);
  ::close(fd);
}

// One line: line feeds become blanks.
void una_linea(char* s) {
  for (; *s; ++s)
    if (*s == '\n' || *s == '\r') *s = ' ';
}

void al_recibir_senal(int sig, siginfo_t* info, void* ctx) {
  if (!dentro) {
    dentro = 1;
    Buf t;
    t.pon("panicked at señal ");
    t.num(sig);
    t.pon(": ");
    t.pon(sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
    t.d[t.n] = 0;
    void* marcos[64];
    const int n = backtrace(marcos, 64);
    registrar_panico(t.d, marcos, n);
  }
  // Chain: the previous handler, or the default action re-raised.
  int i = 0;
  for (; i < 5; ++i)
    if (kSenales[i] == sig) break;
  const struct sigaction& prev = anteriores[i];
  // SA_SIGINFO tells which of the two handler forms the previous action holds, so it must be
  // tested before either is called.
  if (i < 5 && (prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, info, ctx);
  } else if (i < 5 && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
  }
  // The chained handler may have returned or set another action. The raised signal stays blocked
  // until this handler returns, and then the default action ends the process.
  signal(sig, SIG_DFL);
  raise(sig);
}

void al_terminar() {
  std::string texto = "panicked at <desconocido>";
  // Rethrowing is the way to reach the type of the exception. With none in flight, as when
  // terminate is called directly, the first text stands.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      texto += std::string(": ") + ex.what();
    } catch (...) {
      texto += ": excepción sin mensaje";
    }
  }
  std::string copia = texto;
  una_linea(copia.data());
  if (!dentro) {
    dentro = 1;
    void* marcos[64];
    const int n = backtrace(marcos, 64);
    registrar_panico(copia.c_str(), marcos, n);
  }
  if (terminate_anterior) terminate_anterior();
  std::abort();
}

}  // namespace

void instalar_gancho_de_panico() {
  desfase = reloj::desfase_local(ahora());
  void* primero[2];
  backtrace(primero, 2);  // loads the unwinder now, not inside a signal handler
  terminate_anterior = std::set_terminate(al_terminar);
  for (int i = 0; i < 5; ++i) {
    struct sigaction sa{};
    sa.sa_sigaction = al_recibir_senal;
    // SA_RESETHAND restores the default action on entry, so the same fault inside the handler ends
    // the process instead of recursing.
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(kSenales[i], &sa, &anteriores[i]);
  }
}

#ifdef NUVARO_TEST_HOOKS
void provocar_panico(const char* como) {
  if (std::string(como) == "senal") {
    volatile int* nulo = nullptr;
    *nulo = 1;
  }
  // An exception that leaves a thread's function calls std::terminate, so join does not return.
  std::thread([] { throw std::runtime_error("prueba de pánico"); }).join();
}
#endif

}  // namespace arranque

/*
 * Runs real programs for tests with fork and execvp, gathers what they print through pipes, and
 * ends them when a time limit runs out. Each child leads a process group of its own, so one kill
 * on the negative pid also reaches what it started. One runner merges both outputs, stops when the
 * program itself ends and then clears its group by scanning /proc; the other feeds standard input
 * and reads until both outputs close. The remaining helpers prepare a private session bus's
 * command line and an empty folder to run in.
 */
#include "apoyo/proceso.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace prueba {

namespace {

// In the forked child: becomes the program (or exits with 127).
[[noreturn]] void lanzar(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of `argv`, which must stay alive until the exec; execvp finds
  // the end of the list by the null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace

Salida ejecutar(const std::vector<std::string>& argv, const std::map<std::string, std::string>& entorno,
                std::chrono::seconds limite) {
  Salida s;
  int tubo[2];
  // Close-on-exec applies to the original descriptors but not to the copies dup2 makes, so the
  // program keeps only 1 and 2. On failure the result keeps its defaults, code -1.
  if (::pipe2(tubo, O_CLOEXEC) != 0) return s;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(tubo[1], 1);
    ::dup2(tubo[1], 2);
    // Added over the inherited environment, replacing variables of the same name; only the child's
    // copy changes.
    for (const auto& [k, v] : entorno) ::setenv(k.c_str(), v.c_str(), 1);
    lanzar(argv);
  }
  ::close(tubo[1]);
  const auto fin = std::chrono::steady_clock::now() + limite;
  char buf[4096];
  int estado = 0;
  bool terminado = false;
  for (;;) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      s.agotado = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    // A program that has ended may have left a process of its own holding
    // the pipe (a bus service that outlives its session): what the program
    // wrote is in the pipe already, nothing past it is waited for, and what
    // it left behind is ended with it.
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its status is still there for the waitpid after
    // the loop. With nothing ended, WNOHANG also returns 0, hence the zeroed `info` and the check
    // on its pid.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      ::fcntl(tubo[0], F_SETFL, O_NONBLOCK);
      for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) s.texto.append(buf, static_cast<std::size_t>(n));
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{tubo[0], POLLIN, 0};
    // The wait is capped so that a silent program's end is noticed soon: with 5000 ms left it
    // waits 100, with 40 left it waits 40.
    if (::poll(&p, 1, static_cast<int>(std::min<long>(resta.count(), 100))) > 0) {
      const ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n <= 0) break;
      s.texto.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // Nothing more to read for now: once the program itself has ended, so
    // has the run, whatever it started that still holds its output (a
    // service its session bus started outlives the bus).
    if (::waitpid(pid, &estado, WNOHANG) == pid) {
      terminado = true;
      break;
    }
  }
  ::close(tubo[0]);
  // A child already reaped inside the loop must not be waited for again, or its status would be
  // lost.
  if (!terminado) ::waitpid(pid, &estado, 0);
  // What it left running is ended with it.
  terminar_grupo(pid, std::chrono::seconds(2));
  // A program that could not be executed shows up here as 127, from the child's `_exit`.
  if (!s.agotado && WIFEXITED(estado)) s.codigo = WEXITSTATUS(estado);
  return s;
}

// Input and both outputs share one poll loop: writing everything first could block both sides,
// each waiting on a full pipe.
Conversacion conversar(const std::vector<std::string>& argv, const std::string& entrada,
                       std::chrono::seconds limite) {
  Conversacion c;
  int dentro[2], fuera[2], errores[2];
  if (::pipe2(dentro, O_CLOEXEC) != 0) return c;
  if (::pipe2(fuera, O_CLOEXEC) != 0 || ::pipe2(errores, O_CLOEXEC) != 0) return c;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(dentro[0], 0);
    ::dup2(fuera[1], 1);
    ::dup2(errores[1], 2);
    lanzar(argv);
  }
  ::close(dentro[0]);
  ::close(fuera[1]);
  ::close(errores[1]);
  ::fcntl(dentro[1], F_SETFL, O_NONBLOCK);
  // A child that quits before reading everything must not take us down.
  ::signal(SIGPIPE, SIG_IGN);
  int escribir = dentro[1];
  std::size_t escrito = 0;
  // Closing at once gives the child end of file instead of leaving it waiting for input.
  if (entrada.empty()) {
    ::close(escribir);
    escribir = -1;
  }
  // Counts only the output pipes; unsent input does not keep the loop going.
  int abiertos = 2;
  const int leer[2] = {fuera[0], errores[0]};
  std::string* destino[2] = {&c.salida, &c.errores};
  bool vivo[2] = {true, true};
  const auto fin = std::chrono::steady_clock::now() + limite;
  char buf[4096];
  while (abiertos > 0) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      c.agotado = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p[3];
    int n = 0;
    // Maps each poll slot to its source: 0 output, 1 errors, 2 input. With errors closed and input
    // pending, the slots hold {0, 2}.
    int cual[3];
    for (int i = 0; i < 2; ++i)
      if (vivo[i]) {
        p[n] = {leer[i], POLLIN, 0};
        cual[n++] = i;
      }
    if (escribir >= 0) {
      p[n] = {escribir, POLLOUT, 0};
      cual[n++] = 2;
    }
    if (::poll(p, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(resta.count(), 500))) <= 0) continue;
    for (int k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      if (cual[k] == 2) {
        // A write may take only part: if 65536 of 100000 bytes go in, the next one starts there
        // with 34464 left. Closing after the last byte is what tells the child the input is over.
        const ssize_t w = ::write(escribir, entrada.data() + escrito, entrada.size() - escrito);
        if (w > 0) escrito += static_cast<std::size_t>(w);
        if (w < 0 || escrito == entrada.size()) {
          ::close(escribir);
          escribir = -1;
        }
        continue;
      }
      const ssize_t r = ::read(p[k].fd, buf, sizeof buf);
      if (r <= 0) {
        vivo[cual[k]] = false;
        --abiertos;
      } else {
        destino[cual[k]]->append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  if (escribir >= 0) ::close(escribir);
  ::close(fuera[0]);
  ::close(errores[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  if (!c.agotado && WIFEXITED(estado)) c.codigo = WEXITSTATUS(estado);
  return c;
}

// Kills again before every scan, which also catches processes forked since the last one. The limit
// is checked after the scan, so even a zero limit gets one full pass.
bool terminar_grupo(int grupo, std::chrono::milliseconds limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (true) {
    ::kill(-grupo, SIGKILL);
    // Any process of the group not yet gone (one already ended, waiting to
    // be reaped, writes nothing).
    bool queda = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string n = e.path().filename().string();
      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string linea;
      // A process can vanish between the listing and this read; it is skipped as gone.
      if (!std::getline(in, linea)) continue;
      // The name in parentheses may itself hold blanks or parentheses, so fields are counted from
      // the last one: "42 (a) b) S 1 40" leaves "S 1 40", state S, parent 1, group 40.
      const auto cierre = linea.rfind(')');
      if (cierre == std::string::npos) continue;
      std::istringstream campos(linea.substr(cierre + 2));
      char estado = 0;
      long padre = 0, pgrp = 0;
      campos >> estado >> padre >> pgrp;
      if (pgrp == grupo && estado != 'Z' && estado != 'X') {
        queda = true;
        break;
      }
    }
    if (!queda) return true;
    if (std::chrono::steady_clock::now() >= fin) return false;
    ::usleep(20000);
  }
}

std::vector<std::string> con_bus_propio(const std::string& carpeta, std::vector<std::string> argv) {
  namespace fs = std::filesystem;
  const fs::path servicios = fs::path(carpeta) / "servicios-del-bus";
  fs::create_directories(servicios);
  for (const char* s : {"org.freedesktop.secrets.service", "org.gnome.keyring.service",
                        "org.gnome.keyring.PrivatePrompter.service", "org.gnome.keyring.SystemPrompter.service",
                        "org.a11y.Bus.service", "ca.desrt.dconf.service", "org.gtk.GLib.PACRunner.service"}) {
    // With the error code, a service this machine lacks is skipped instead of throwing.
    std::error_code ec;
    fs::copy_file(fs::path("/usr/share/dbus-1/services") / s, servicios / s, fs::copy_options::overwrite_existing, ec);
  }
  const fs::path config = fs::path(carpeta) / "bus.conf";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // bus can read it.
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" << servicios.string() << R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // The "--" keeps the program's own options from being taken as dbus-run-session's. `carpeta`
  // must outlive the run.
  std::vector<std::string> out = {"dbus-run-session", "--config-file=" + config.string(), "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// The pid keeps parallel test executables apart, but the same name within one process gives the
// same folder, emptied again.
std::string carpeta_temporal(const std::string& nombre) {
  const auto p = std::filesystem::path(NUVARO_TEST_TMP) / (nombre + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

}  // namespace prueba

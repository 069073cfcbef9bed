/*
 * Keeps the library's key and its recovery secret in the system keyring by running the external
 * tool kqvault, one process per operation. A request is a single word as argument, plus for stores
 * one base64 line on standard input; the answer is the last line of standard output, read as JSON.
 * Every operation goes through `ejecutar_en`, which holds the process to a deadline, and
 * `ayudante` finds the tool first. The text of the last failed store is the only state kept
 * between calls, behind a mutex, and `estado` shows it when it has no reason of its own. The
 * functions in `cifrado` sit on top and tie what the keyring holds to one data folder and to the
 * person's settings.
 */
#include "cifrado/llavero.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/json_estricto.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "cifrado/secretos.hpp"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so the tool inherits
// the app's environment.
extern char** environ;

namespace llavero {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kHerramienta = "kqvault";

// The text of the last failed store, until a store or a delete succeeds.
struct FalloAlGuardar {
  std::mutex m;
  std::optional<std::string> texto;
};
// A function-local static is built once even when threads race for the first call, so the mutex
// only has to guard the text.
FalloAlGuardar& fallo_al_guardar() {
  static FalloAlGuardar f;
  return f;
}

// Answers a copy taken under the lock, so no caller holds a reference to text that another thread
// may replace.
std::optional<std::string> fallo_recordado() {
  auto& f = fallo_al_guardar();
  std::lock_guard l(f.m);
  return f.texto;
}

// Compared by hand because std::isspace depends on the locale and is undefined for negative chars,
// which UTF-8 bytes can be.
bool es_blanco_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string mensaje_falta() { return sidecar::falta_componente("kqvault", "el llavero del sistema"); }

// Reads a boolean key that may be missing (false); another type is an error.
Resultado<bool> booleano(const json& o, const char* clave) {
  // An explicit null is not a missing key here and fails as a wrong type, unlike the null that
  // `leer_respuesta` accepts for `clave`.
  auto it = o.find(clave);
  if (it == o.end()) return false;
  if (!it->is_boolean()) return error(json_estricto::tipo_invalido(*it, "a boolean"));
  return it->get<bool>();
}

// Writes all of `datos` to `fd`; the errno of the failure, or 0.
// A tool that ended before reading must not take the app down: SIGPIPE is
// held back on this thread while writing and a raised one is taken away.
int escribir_todo(int fd, const unsigned char* datos, std::size_t n) {
  sigset_t tubo, antes;
  sigemptyset(&tubo);
  sigaddset(&tubo, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &tubo, &antes);
  int fallo = 0;
  while (n > 0) {
    const ssize_t w = ::write(fd, datos, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      fallo = errno;
      break;
    }
    // A pipe may take only part of the data: if 30 of 45 bytes went in, the next turn starts at
    // byte 30 with 15 left.
    datos += w;
    n -= static_cast<std::size_t>(w);
  }
  // A SIGPIPE raised by the write stays pending while blocked and would be delivered as soon as
  // the old mask returns, so it is consumed first. The zero timeout makes the call return at once
  // when none is pending.
  if (fallo == EPIPE) {
    const timespec cero{};
    while (sigtimedwait(&tubo, nullptr, &cero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &antes, nullptr);
  return fallo;
}

std::string_view recortado(std::string_view s) {
  while (!s.empty() && es_blanco_ascii(s.front())) s.remove_prefix(1);
  while (!s.empty() && es_blanco_ascii(s.back())) s.remove_suffix(1);
  return s;
}

// Leaves -1 behind, so closing the same variable twice does nothing; `ejecutar_en` counts on this
// when it closes ends one by one and then calls `cerrar_todo`.
void cerrar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left until `limite` (0 once it has passed), for poll.
int ms_hasta(std::chrono::steady_clock::time_point limite) {
  // Rounded up so that 0 means the deadline has really passed: 0.4 ms left gives 1, where
  // truncation would report it expired.
  const auto resto = std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
  if (resto.count() <= 0) return 0;
  // The cap keeps the value inside an int. With 120 s left poll waits 60 s, times out, and the
  // caller's loop asks again for the rest.
  return static_cast<int>(std::min<std::int64_t>(resto.count(), 60'000));
}

// Reaps the tool once it ends: its pid, 0 when `limite` came first, -1 when
// the wait itself failed (errno says why).
pid_t esperar_hasta(pid_t pid, std::chrono::steady_clock::time_point limite, int& st) {
  for (;;) {
    // Tried before the clock is looked at, so a tool that has already ended is reaped even if the
    // deadline has just passed.
    const pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w != 0 && !(w < 0 && errno == EINTR)) return w;
    if (ms_hasta(limite) == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::chrono::milliseconds plazo_para(std::string_view palabra) {
#ifdef NUVARO_TEST_HOOKS
  // Tests wait seconds, not minutes, for a prompt nobody answers.
  if (const char* p = std::getenv("NUVARO_PRUEBA_PLAZO_KQVAULT"); p && *p) {
    char* fin = nullptr;
    const long long ms = std::strtoll(p, &fin, 10);
    // The whole text must be a positive number: "1500" gives 1.5 s, while "1500ms" or "0" falls
    // through to the normal times.
    if (fin && *fin == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  // A word that may ask the person has two minutes: time to read the
  // prompt, find the password and type it (twice, for a new keyring). The
  // status asks nobody, only the keyring and polkit, and has seconds.
  if (palabra == "estado") return std::chrono::seconds(30);
  return std::chrono::minutes(2);
}

// Drops one final line ending first, since otherwise the search would find that one and answer an
// empty line: "aviso\n{}\r\n" gives "{}". The result is a view into `s` and must not outlive it.
std::string_view ultima_linea(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  const auto nl = s.rfind('\n');
  if (nl != std::string_view::npos) s.remove_prefix(nl + 1);
  return recortado(s);
}

// Only `ok` is mandatory; the other fields may be missing, but one of the wrong type fails the
// whole reply.
Resultado<Respuesta> leer_respuesta(std::string_view linea) {
  auto j = json_estricto::leer(linea);
  if (!j) return error(j.error());
  json& o = j.valor();
  if (!o.is_object()) return error(json_estricto::tipo_invalido(o, "struct Respuesta"));
  Respuesta r;
  json_estricto::Campos c(o, "struct Respuesta");
  auto ok = c.requerido("ok");
  if (!ok) return error(ok.error());
  if (!ok.valor()->is_boolean()) return error(json_estricto::tipo_invalido(*ok.valor(), "a boolean"));
  r.ok = ok.valor()->get<bool>();
  auto err = c.texto_o_nulo("error");
  if (!err) return error(err.error());
  r.error = std::move(err.valor());
  if (auto it = o.find("clave"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) return error(json_estricto::tipo_invalido(*it, "a string"));
    // Taken by reference to the string inside the JSON tree, so that the key text can be wiped
    // there instead of lingering until the tree is freed.
    auto& t = it->get_ref<std::string&>();
    r.clave = vault::Secreto::de_texto(t);
    OPENSSL_cleanse(t.data(), t.size());
  }
  for (auto [clave, destino] : {std::pair{"biometria", &r.biometria}, std::pair{"llavero", &r.llavero},
                                std::pair{"guardada", &r.guardada}, std::pair{"secreto", &r.secreto}}) {
    auto b = booleano(o, clave);
    if (!b) return error(b.error());
    *destino = b.valor();
  }
  auto motivo = c.texto_o_nulo("motivo");
  if (!motivo) return error(motivo.error());
  r.motivo = std::move(motivo.valor());
  auto ml = c.texto_o_nulo("motivoLlavero");
  if (!ml) return error(ml.error());
  r.motivo_llavero = std::move(ml.valor());
  return r;
}

Resultado<fs::path> ayudante() {
#ifdef NUVARO_TEST_HOOKS
  // Test builds may run a test twin of the tool; the app people run has no
  // such door.
  if (const char* p = std::getenv("NUVARO_PRUEBA_KQVAULT"); p && *p) return fs::path(p);
#endif
  std::error_code ec;
  // The link names the running binary itself, so the search does not depend on the working
  // directory or on how the app was started.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return error(mensaje_falta());
  struct stat st {};
  const fs::path junto = exe.parent_path() / kHerramienta;
  // Only existence is checked; a file that cannot be executed shows up later as a failed spawn.
  if (::stat(junto.c_str(), &st) == 0) return junto;
  utsname u{};
  const std::string arq = ::uname(&u) == 0 ? u.machine : "x86_64";
  // Three levels up from the binary: /p/target/debug/app leads to
  // /p/binaries/kqvault-x86_64-unknown-linux-gnu on such a machine.
  const fs::path dev = exe.parent_path().parent_path().parent_path() / "binaries" /
                       (std::string(kHerramienta) + "-" + arq + "-unknown-linux-gnu");
  if (::stat(dev.c_str(), &st) == 0) return dev;
  return error(mensaje_falta());
}

// Success here means that a well-formed reply arrived, not that the operation worked: callers must
// still look at `ok`. A null `entrada` gives the tool an empty standard input.
Resultado<Respuesta> ejecutar_en(const fs::path& herramienta, std::string_view palabra, const vault::Secreto* entrada) {
  // The -1 marks an end that was never opened, so `cerrar_todo` is correct even if the second or
  // third pipe fails.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto cerrar_todo = [&] {
    for (int* p : {in, out, err}) {
      cerrar(p[0]);
      cerrar(p[1]);
    }
  };
  // Close-on-exec keeps the original ends out of the tool, and of others spawned meanwhile; the
  // dup2 copies at 0, 1 and 2 lose the flag and stay open. A tool holding its own copy of in[1]
  // would never see its input end.
  if ((entrada && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // Saved before the closes, which may overwrite errno.
    const int e = errno;
    cerrar_todo();
    return error(sidecar::mensaje_no_arranca(kHerramienta, e));
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (entrada)
    posix_spawn_file_actions_adddup2(&acciones, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, out[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, err[1], 2);
  const std::string ruta = herramienta.string();
  std::string w(palabra);
  char* argv[] = {const_cast<char*>(ruta.c_str()), w.data(), nullptr};
  // A group of its own, so that stopping it at the deadline also stops
  // whatever it started.
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&atributos, 0);
  // One deadline, fixed before the start, serves both the reading loop and the wait for the exit,
  // so the second gets only what the first left over.
  const auto limite = std::chrono::steady_clock::now() + plazo_para(palabra);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so `r` is reported and not errno.
  const int r = ::posix_spawn(&pid, ruta.c_str(), &acciones, &atributos, argv, environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  // The tool's ends must be closed here: while the app held out[1] or err[1], the reads below
  // would never reach end of file and each run would last until its deadline.
  cerrar(in[0]);
  cerrar(out[1]);
  cerrar(err[1]);
  if (r != 0) {
    cerrar_todo();
    return error(sidecar::mensaje_no_arranca(kHerramienta, r));
  }

  if (entrada) {
    vault::Secreto linea;
    // Room for the whole line at once, so the buffer need not grow and move the key while it is
    // filled: a 32-byte key is 44 base64 characters, 45 with the newline.
    linea.reservar(entrada->size() + 1);
    linea.anadir(entrada->data(), entrada->size());
    linea.anadir('\n');
    int e = escribir_todo(in[1], linea.data(), linea.size());
    linea.borrar();
    // Closing gives the tool end of input after the line, in case it reads until then.
    cerrar(in[1]);
    if (e != 0) {
      cerrar_todo();
      // The tool is left to end on its own; reap it in the background.
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
      return error("no se pudo entregar la clave a kqvault: " + fallos::error_del_sistema(e));
    }
  }

  // Standard output may carry a key, so it is gathered in a Secreto; standard error is plain text,
  // meant for the error message.
  vault::Secreto salida;
  std::string diagnostico;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  unsigned char bloque[4096];
  bool vencido = false;
  // Both streams are drained together, since a tool blocked on a full standard error pipe would
  // never get to write its reply.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int espera = ms_hasta(limite);
    if (espera == 0) {
      vencido = true;
      break;
    }
    // poll skips negative descriptors, so a stream set to -1 at its end simply drops out.
    const int n = ::poll(fds, 2, espera);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up that was not asked for: the read then
      // yields what is left, or 0 at the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t leido = ::read(fds[i].fd, bloque, sizeof bloque);
      if (leido < 0 && errno == EINTR) continue;
      if (leido <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      if (i == 0)
        salida.anadir(bloque, static_cast<std::size_t>(leido));
      else
        diagnostico.append(reinterpret_cast<const char*>(bloque), static_cast<std::size_t>(leido));
    }
  }
  OPENSSL_cleanse(bloque, sizeof bloque);
  for (pollfd& f : fds) cerrar(f.fd);
  // `fds` held copies of these numbers and has closed them. Without this reset `cerrar_todo` would
  // close them again, and by then another thread may have been given the same numbers.
  out[0] = err[0] = -1;
  cerrar_todo();
  // A tool that closed its output may still be running: it has what is left
  // of its time to end.
  int st = 0;
  // A timeout while reading skips the wait and goes straight to the kill.
  const pid_t w2 = vencido ? 0 : esperar_hasta(pid, limite, st);
  if (w2 == 0) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Blocks until the killed tool is collected, so that no zombie stays behind.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    salida.borrar();
    registro::escribir("[cifrado] kqvault " + std::string(palabra) + " no respondió en " +
                       std::to_string(plazo_para(palabra).count() / 1000) + " s: se detuvo");
    return error(SIN_RESPUESTA);
  }
  if (w2 < 0) return error(std::string("kqvault no terminó: ") + fallos::error_del_sistema(errno));

  // Only the reply line is parsed; the rest of the output is dropped unread.
  auto respuesta = leer_respuesta(ultima_linea(salida.texto()));
  // The line parsed above was a view into `salida`, so it may be erased only now. The exit status
  // is not consulted; the reply alone decides.
  salida.borrar();
  if (!respuesta) {
    // Only standard error is quoted, never standard output, which could hold the key. Its bytes
    // may be cut or invalid, hence the pass through `utf8_valido`.
    const std::string t = texto::utf8_valido(diagnostico);
    return error("kqvault no respondió como se esperaba: " + std::string(recortado(t)));
  }
  return respuesta;
}

Resultado<vault::Secreto> leer_bytes(const fs::path& herramienta, std::string_view palabra) {
  auto r = ejecutar_en(herramienta, palabra, nullptr);
  if (!r) return error(r.error());
  Respuesta& resp = r.valor();
  // Three failures are told apart: the tool refused, it agreed but sent no key, or the key is not
  // valid base64.
  if (!resp.ok) return error(resp.error.value_or("el llavero del sistema no devolvió la clave"));
  if (!resp.clave) return error("kqvault no devolvió la clave");
  auto bytes = vault::de_base64(resp.clave->texto());
  resp.clave->borrar();
  if (!bytes) return error("la clave del llavero no se pudo leer");
  vault::Secreto s(bytes->data(), bytes->size());
  // The decoder's plain buffer is wiped once the Secreto has its own copy.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return s;
}

// `guardar` passes every outcome here but `borrar` only its success, so a failed delete leaves the
// earlier text standing.
void recordar_el_intento(const Hecho& resultado) {
  auto& f = fallo_al_guardar();
  std::lock_guard l(f.m);
  if (resultado)
    f.texto.reset();
  else
    f.texto = resultado.error();
}

Hecho guardar(vault::Vista clave) {
  vault::Secreto b64 = vault::Secreto::de_texto(vault::a_base64(clave));
  // The lambda gathers all the early exits into one result, so that each of them is remembered and
  // the base64 copy is erased.
  Hecho h = [&]() -> Hecho {
    auto herramienta = ayudante();
    if (!herramienta) return error(herramienta.error());
    auto r = ejecutar_en(herramienta.valor(), "guardar", &b64);
    if (!r) return error(r.error());
    if (!r.valor().ok) return error(r.valor().error.value_or("no se pudo guardar en el llavero del sistema"));
    return hecho();
  }();
  recordar_el_intento(h);
  b64.borrar();
  return h;
}

Hecho borrar() {
  auto herramienta = ayudante();
  if (!herramienta) return error(herramienta.error());
  auto r = ejecutar_en(herramienta.valor(), "borrar", nullptr);
  if (!r) return error(r.error());
  if (!r.valor().ok) return error(r.valor().error.value_or("no se pudo borrar del llavero"));
  recordar_el_intento(hecho());
  return hecho();
}

// Cannot fail: an error becomes the `motivo` text and the flags keep their initial values.
cifrado::TouchId estado() {
  cifrado::TouchId t;
  std::optional<std::string> texto;
  auto herramienta = ayudante();
  if (!herramienta) {
    texto = herramienta.error();
  } else if (auto r = ejecutar_en(herramienta.valor(), "estado", nullptr); !r) {
    texto = r.error();
  } else if (!r.valor().ok) {
    texto = r.valor().error;
  } else {
    const Respuesta& e = r.valor();
    t.biometria = e.biometria;
    t.llavero = e.llavero;
    t.guardada = e.guardada;
    t.secreto = e.secreto;
    // The keyring's own reason goes before the general one.
    texto = e.motivo_llavero ? e.motivo_llavero : e.motivo;
  }
  // A reason found just now wins; the remembered failure of a store only fills the gap.
  if (!texto) texto = fallo_recordado();
  if (texto) t.motivo = fallos::humanizar(*texto);
  return t;
}

}  // namespace llavero

namespace cifrado {

namespace fs = std::filesystem;

// Only a stored "1" turns the keyring off; a setting that is absent or cannot be read counts as
// on.
bool touch_id_desactivado(Estados& estados) {
  auto v = estados.obtener<db::Db>().con([](sqlite3* c) { return db::get_setting(c, "touch_id_desactivado"); });
  return v && *v == "1";
}

void recordar_touch_id_desactivado(Estados& estados, bool apagado) {
  auto h = estados.obtener<db::Db>().con(
      [&](sqlite3* c) { return db::set_setting(c, "touch_id_desactivado", apagado ? "1" : "0"); });
  if (!h) registro::escribir("[cifrado] no se pudo recordar la preferencia del llavero del sistema: " + h.error());
}

// Returns nothing because this copy is a convenience: a failure goes to the log and the caller
// carries on. What is stored is the canonical form, not the text as typed.
void guardar_secreto_en_llavero(const fs::path& datos, std::string_view secreto) {
  Hecho h = [&]() -> Hecho {
    auto canonico = secreto_canonico(datos, secreto);
    if (!canonico) return error(canonico.error());
    vault::Secreto b64 = vault::Secreto::de_texto(vault::a_base64(canonico.valor().bytes()));
    // Erased before the tool runs, since a prompt may keep it waiting for up to two minutes.
    canonico.valor().borrar();
    auto herramienta = llavero::ayudante();
    if (!herramienta) return error(herramienta.error());
    auto r = llavero::ejecutar_en(herramienta.valor(), "guardar-secreto", &b64);
    b64.borrar();
    if (!r) return error(r.error());
    if (!r.valor().ok)
      return error(r.valor().error.value_or("no se pudo guardar la clave en el llavero del sistema"));
    return hecho();
  }();
  if (!h) registro::escribir("[cifrado] la clave no quedó en el llavero para abrir carpetas: " + h.error());
}

// The two stores are independent: if the key fails for another reason than silence, the secret is
// still tried.
void guardar_los_dos_en_llavero(const fs::path& datos, vault::Vista clave, std::string_view secreto) {
  if (auto h = llavero::guardar(clave); h) {
    registro::escribir("[cifrado] la clave de estas reuniones quedó en el llavero del sistema");
  } else {
    registro::escribir("[cifrado] sin el llavero del sistema: " + h.error());
    // A prompt nobody answered: asking again at once would keep the person
    // waiting as long once more; the status says why nothing is there.
    if (h.error() == llavero::SIN_RESPUESTA) return;
  }
  guardar_secreto_en_llavero(datos, secreto);
}

void recordar_el_secreto_escrito(Estados& estados, const fs::path& datos, std::string_view secreto) {
  // This runs the tool and may block for its 30 s, before the store and its own two minutes.
  const TouchId t = llavero::estado();
  if (touch_id_desactivado(estados) || !t.llavero) return;
  guardar_secreto_en_llavero(datos, secreto);
}

Resultado<vault::Secreto> desbloquear_con_touch_id(const fs::path& datos) {
  // Read before the tool is run, so a folder without usable metadata fails without prompting the
  // person.
  auto meta = leer_meta(datos);
  if (!meta) return error(meta.error());
  auto herramienta = llavero::ayudante();
  if (!herramienta) return error(herramienta.error());
  auto clave = llavero::leer_bytes(herramienta.valor(), "leer");
  if (!clave) return error(clave.error());
  // The format's keys are exactly 32 bytes; any other length is rejected before it is used as one.
  if (clave.valor().size() != 32) {
    clave.valor().borrar();
    return error("la clave del llavero tiene un tamaño inesperado");
  }
  // The right length does not prove that the key belongs to this folder; the folder's check value
  // does, and a key of other data is erased.
  if (!vault::verify_check(clave.valor().bytes(), meta.valor().check)) {
    clave.valor().borrar();
    return error(
        "La clave guardada en el llavero del sistema es de otras reuniones: entra con tu clave de recuperación y "
        "el llavero guardará la de estas");
  }
  return std::move(clave.valor());
}

Resultado<SecretoDeCarpeta> clave_y_secreto_para_la_carpeta(const fs::path& datos,
                                                           const std::optional<std::string>& escrito) {
  SecretoDeCarpeta out;
  vault::Secreto secreto;
  if (escrito) {
    secreto = vault::Secreto::de_texto(*escrito);
    out.escrito = true;
  } else {
    auto herramienta = llavero::ayudante();
    if (!herramienta) return error(herramienta.error());
    auto b = llavero::leer_bytes(herramienta.valor(), "leer-secreto");
    if (!b) return error(b.error());
    secreto = std::move(b.valor());
    // `secreto_canonico` and the password check take text, so keyring bytes that the UTF-8 pass
    // would alter are refused here.
    if (texto::utf8_valido(secreto.texto()) != secreto.texto()) return error("la clave del llavero no se pudo leer");
  }
  constexpr const char* kYaNoAbre =
      "La clave guardada en el llavero ya no abre esta carpeta: escríbela una vez y queda actualizada";
  auto clave = verificar_contrasena(datos, secreto.texto());
  // For a typed secret the real reason is shown. For one from the keyring the person typed nothing
  // wrong, so the message asks for it once instead.
  if (!clave) return error(out.escrito ? clave.error() : std::string(kYaNoAbre));
  auto canonico = secreto_canonico(datos, secreto.texto());
  secreto.borrar();
  if (!canonico) return error(out.escrito ? canonico.error() : std::string(kYaNoAbre));
  // The key and the secret are handed over only after both checks passed on the same text, so they
  // belong together.
  out.clave = std::move(clave.valor());
  out.secreto = std::move(canonico.valor());
  return out;
}

}  // namespace cifrado

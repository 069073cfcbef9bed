#include "grabacion/audio_del_sistema.hpp"
#include "base/json.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <variant>

#include "audio/pistas.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "cifrado/formatos.hpp"

extern char** environ;

namespace system_audio {

std::atomic<bool> SE_OYO_EL_SISTEMA{false};

namespace {

constexpr double UMBRAL_DE_SONIDO = 0.004;
constexpr double LLAMADA_MAX_HZ = 24000;

std::string con_formato(const char* fmt, double v) { return ::texto::formato(fmt, v); }

double segundos_entre(Instante desde, Instante hasta) {
  return hasta > desde ? std::chrono::duration<double>(hasta - desde).count() : 0.0;
}

std::string minutos_o_segundos(double s) {
  if (s >= 60) return std::to_string(std::llround(s / 60.0)) + " min";
  return std::to_string(std::llround(s)) + " s";
}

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
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<double> numero(const nlohmann::json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The launch waits on this: "started", an error text, or both readers gone.
struct Arranque {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::variant<bool, std::string>> mensaje;
  int lectores = 2;
  void enviar(std::variant<bool, std::string> v) {
    std::lock_guard l(m);
    if (!mensaje) mensaje = std::move(v);
    cv.notify_all();
  }
  void fin_de_lector() {
    std::lock_guard l(m);
    --lectores;
    cv.notify_all();
  }
};

// Reads lines of at most 8 KiB reads; calls `linea` for each (CR dropped);
// stops when `linea` answers false (false) or the stream ends (true).
template <class F>
bool leer_lineas(int fd, F&& linea) {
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
  if (!pendiente.empty()) {
    if (pendiente.back() == '\r') pendiente.pop_back();
    (void)linea(pendiente);
  }
  ::close(fd);
  return true;
}

std::string anotar(std::string nota, const std::string& mas) {
  if (mas.empty()) return nota;
  if (nota.empty()) return mas;
  return nota + " " + mas;
}

}  // namespace

void SinEntrega::cerrar(double desde, double hasta) {
  abierta.reset();
  const bool por_perdida = perdida;
  perdida = false;
  if (hasta - desde >= 8) {
    if (por_perdida)
      registro::escribir("[tap] el audio de la llamada del " + con_formato("%.1f", desde) + "s al " +
                         con_formato("%.1f", hasta) +
                         "s de la pista no se pudo escribir a tiempo (el disco no respondía): ese rato es silencio");
    else
      registro::escribir("[tap] no llegaron frames reales del " + con_formato("%.1f", desde) + "s al " +
                         con_formato("%.1f", hasta) + "s de la pista: ese rato es silencio de relleno");
    tramos.emplace_back(desde, hasta);
  }
}

void SinEntrega::anotar_hueco(double desde, double hasta) {
  const double a = std::floor(std::max(0.0, desde));
  const double b = std::max(std::ceil(hasta), a + 1);
  registro::escribir("[tap] la pista no tiene audio de la llamada del " + con_formato("%.1f", desde) + "s al " +
                     con_formato("%.1f", hasta) + "s: kqtap no estaba grabando");
  tramos.emplace_back(a, b);
}

std::string fallo_de_escritura(double segundos) {
  return "el audio de la llamada dejó de guardarse a los " + minutos_o_segundos(segundos) +
         ": no se pudo escribir en el disco. Lo grabado hasta ahí está a salvo; si el disco está lleno, libera "
         "espacio antes de parar";
}

std::string salida_en_modo_llamada(const std::optional<std::string>& nombre) {
  std::string quien = nombre ? "«" + *nombre + "»" : std::string("la salida");
  return quien +
         " pasó a modo llamada: lo que dice la otra persona se está grabando con calidad de teléfono; elige el "
         "micrófono del equipo en la app de la llamada o en la configuración del sistema › Sonido";
}

bool Tracker::aplicar_linea(const std::string& linea, Instante ahora) {
  auto j = nlohmann::json::parse(linea, nullptr, false);
  if (j.is_discarded()) return false;
  ultima_linea = ahora;
  if (!j.is_object()) return false;
  bool empezo = false;
  if (auto it = j.find("output"); it != j.end() && it->is_string()) salida = it->get<std::string>();
  auto rate_llamada = [&]() {
    auto r = numero(j, "rate");
    return r && *r > 0 && *r <= LLAMADA_MAX_HZ;
  };
  if (auto it = j.find("event"); it != j.end() && it->is_string()) {
    const std::string ev = it->get<std::string>();
    if (ev == "started") {
      aviso.reset();
      arrancado = true;
      // A tool started again goes on with the same track and its clock.
      if (!relanzada) {
        desde = ahora;
        ultimo_sonido = ahora;
      }
      empezo = true;
    } else if (ev == "cut") {
      if (!corte) corte = std::make_pair(numero(j, "gap").value_or(0), numero(j, "asleep").value_or(0));
    } else if (ev == "write-failed") {
      if (!fallo_escritura) fallo_escritura = fallo_de_escritura(numero(j, "seconds").value_or(segundos));
    } else if (ev == "output-changed") {
      const std::string nombre = salida.value_or("otra salida");
      auto cap = j.find("capturing");
      if (cap != j.end() && cap->is_boolean() && cap->get<bool>()) {
        if (rate_llamada()) {
          aviso = salida_en_modo_llamada(salida);
        } else {
          aviso.reset();
        }
        cambio = std::make_pair("cambiaste a «" + nombre + "»: se sigue grabando el audio del sistema desde ahí", ahora);
      } else {
        cambio.reset();
        std::string razon;
        if (auto r = j.find("reason"); r != j.end() && r->is_string()) razon = " (" + r->get<std::string>() + ")";
        aviso = "cambiaste a «" + nombre + "» y no se pudo seguir grabando desde ahí" + razon +
                ": se está perdiendo lo que dice la otra persona";
      }
    } else if (ev == "format-changed") {
      if (rate_llamada()) {
        aviso = salida_en_modo_llamada(salida);
      } else {
        aviso.reset();
      }
    }
  }
  if (auto r = numero(j, "rate"); r && *r > 0) tasa = r;
  if (auto s = numero(j, "seconds")) segundos = *s;
  if (auto it = j.find("frames"); it != j.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
    const std::uint64_t frames = it->get<std::uint64_t>();
    std::optional<double> rate;
    if (auto r = numero(j, "rate"); r && *r > 0) rate = r;
    const double padded = numero(j, "padded").value_or(0);
    ultima_cuenta = Cuenta{ultima_linea, rate, frames, padded};
    // Frames received but lost before they reached the track (the tool's
    // writer did not keep up) are silence in it, as missing ones are.
    std::uint64_t perdidos = perdidos_previos;
    if (auto d = j.find("dropped"); d != j.end() && d->is_number_unsigned()) perdidos = d->get<std::uint64_t>();
    const bool perdio = perdidos > perdidos_previos;
    const bool llego = frames > frames_previos && frames - frames_previos > perdidos - std::min(perdidos, perdidos_previos);
    // A tool started again: the time it padded before its first audio is
    // the stretch it was not running.
    if (hueco_desde && frames > 0) {
      sin_entrega.anotar_hueco(*hueco_desde, *hueco_desde + padded);
      hueco_desde.reset();
    }
    if (hueco_desde) {
      // Still that stretch.
    } else if (llego && !perdio) {
      if (sin_entrega.abierta) sin_entrega.cerrar(*sin_entrega.abierta, segundos);
    } else if (!perdio && rate && *rate <= LLAMADA_MAX_HZ) {
      if (sin_entrega.abierta) sin_entrega.cerrar(*sin_entrega.abierta, segundos);
    } else if (!sin_entrega.abierta) {
      sin_entrega.abierta = segundos;
      sin_entrega.perdida = perdio;
    } else if (perdio) {
      sin_entrega.perdida = true;
    }
    frames_previos = frames;
    perdidos_previos = perdidos;
  }
  if (auto n = numero(j, "level")) {
    nivel = float(*n);
    if (*n > 0) SE_OYO_EL_SISTEMA = true;
    if (*n > UMBRAL_DE_SONIDO) ultimo_sonido = ahora;
    silencio = segundos_entre(ultimo_sonido, ahora);
  }
  return empezo;
}

void Tracker::al_relanzar(double en) {
  if (sin_entrega.abierta) sin_entrega.cerrar(*sin_entrega.abierta, en);
  // One that ended again before its first audio: the stretch goes on.
  if (!hueco_desde) hueco_desde = en;
  segundos = en;
  frames_previos = 0;
  perdidos_previos = 0;
  relanzada = true;
  vivo = true;
}

void Tracker::cerrar_tramos(double reloj) {
  if (sin_entrega.abierta) sin_entrega.cerrar(*sin_entrega.abierta, segundos);
  // A tool started again that never delivered: the rest of the take.
  if (hueco_desde) sin_entrega.anotar_hueco(*hueco_desde, std::max({*hueco_desde, segundos, reloj}));
  hueco_desde.reset();
}

void to_json(nlohmann::ordered_json& j, const SystemStatus& s) {
  j = nlohmann::ordered_json::object();
  j["level"] = s.level;
  j["device"] = o_nulo(s.device);
  j["silent_seconds"] = s.silent_seconds;
  j["behind_seconds"] = s.behind_seconds;
  j["alive"] = s.alive;
  j["problem"] = o_nulo(s.problem);
  j["notice"] = o_nulo(s.notice);
  j["started"] = s.started;
  j["permission"] = s.permission;
}

std::string reloj_de_pista(double segundos) {
  long long s = segundos > 0 ? (long long)std::floor(segundos) : 0;
  char b[32];
  if (s < 3600) {
    std::snprintf(b, sizeof b, "%02lld:%02lld", s / 60, s % 60);
  } else {
    std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  }
  return b;
}

std::optional<std::string> nota_de_tramos(const std::vector<std::pair<double, double>>& tramos, double offset) {
  if (tramos.empty()) return std::nullopt;
  std::vector<std::string> partes;
  for (auto& [a, b] : tramos) partes.push_back("del " + reloj_de_pista(offset + a) + " al " + reloj_de_pista(offset + b));
  std::string lista = partes[0];
  for (std::size_t i = 1; i < partes.size(); ++i) lista += (i + 1 == partes.size() ? " y " : ", ") + partes[i];
  return "La grabación no recibió el audio de la llamada " + lista + ": lo que dijo la otra persona en " +
         (partes.size() == 1 ? "ese rato" : "esos ratos") + " no está en el audio ni en la transcripción.";
}

std::optional<std::filesystem::path> sidecar_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  auto dir = exe.parent_path();
  auto junto = dir / "kqtap";
  struct stat st {};
  if (::stat(junto.c_str(), &st) == 0) return junto;
  utsname u{};
  std::string arq = ::uname(&u) == 0 ? u.machine : "x86_64";
  auto dev = dir.parent_path().parent_path() / "binaries" / ("kqtap-" + arq + "-unknown-linux-gnu");
  if (::stat(dev.c_str(), &st) == 0) return dev;
  return std::nullopt;
}

namespace {

// Polls for our child's exit; true once collected (its status in `estado`).
bool esperar_salida(pid_t pid, std::chrono::milliseconds limite, std::chrono::milliseconds paso, int& fallo,
                    int* estado = nullptr) {
  const auto fin = Reloj::now() + limite;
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

int recoger(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

constexpr std::size_t CABECERA_WAV = 44;

std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// ------------------------------------------------------------------ stream

// The WAV bytes the tool hands over its pipe, written as the chunked
// encrypted stream. A record holds a quarter second of the track, so a crash
// of the app loses no more of it than that; the file is made once the WAV
// header has arrived, since the record's size follows the rate it gives. A
// tool started again in the middle of the take hands its WAV over a pipe of
// its own: its header is dropped and its samples follow the others'.
// The writing is its thread's alone until that thread has been joined; the
// hand-over from one pipe to the next goes through `m`.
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

  std::uint32_t trozo() const {
    if (rate == 0) return vault::kTrozoDeFlujo;
    const std::uint64_t cuarto = rate * bloque / 4 / bloque * bloque;
    return std::uint32_t(std::clamp<std::uint64_t>(cuarto, bloque, vault::kTrozo));
  }
  // Plain bytes of the track that are in the file: all of it once
  // finished, else its sealed records (a record whose write failed, and the
  // part of one still filling, are not there; whoever finishes the file
  // later keeps only the sealed ones).
  std::uint64_t escritos() const {
    if (largo) return *largo;
    return escritor ? escritor->sellados() : 0;
  }
  double segundos() const {
    const std::uint64_t n = escritos();
    if (rate == 0 || n < CABECERA_WAV) return 0;
    return double((n - CABECERA_WAV) / bloque) / double(rate);
  }

  void fallar(const std::string& texto, Compartido& c) {
    fallo = true;
    registro::escribir("[tap] la pista cifrada dejó de escribirse: " + texto);
    std::lock_guard l(c.m);
    if (!c.t.fallo_escritura) c.t.fallo_escritura = fallo_de_escritura(segundos());
  }
  bool escribir(vault::Vista datos, Compartido& c) {
    if (datos.empty()) return true;
    if (auto r = escritor->escribir(datos); !r) {
      fallar(r.error(), c);
      return false;
    }
    entregados += datos.size();
    return true;
  }
  void recibir(vault::Vista datos, Compartido& c) {
    if (fallo) return;  // the rest is drained, so the tool never blocks
    const std::size_t fuera = std::min(saltar, datos.size());
    datos = datos.subspan(fuera);
    saltar -= fuera;
    if (!escritor) {
      const std::size_t n = std::min(CABECERA_WAV - cabecera.size(), datos.size());
      cabecera.insert(cabecera.end(), datos.begin(), datos.begin() + std::ptrdiff_t(n));
      datos = datos.subspan(n);
      if (cabecera.size() < CABECERA_WAV) return;
      const unsigned char* h = cabecera.data();
      if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 && le(h + 24, 4) > 0 &&
          le(h + 32, 2) > 0) {
        rate = le(h + 24, 4);
        bloque = le(h + 32, 2);
        std::lock_guard l(c.m);
        c.t.bytes_del_archivo = double(le(h + 28, 4));
      }
      auto w = vault::EscritorPorTrozos::crear(clave->bytes(), ruta, trozo());
      clave.reset();
      if (!w) return fallar(w.error(), c);
      escritor.emplace(std::move(w.valor()));
      if (!escribir(vault::Vista(cabecera.data(), cabecera.size()), c)) return;
    }
    if (!resto.empty()) {
      const std::size_t n = std::min<std::size_t>(bloque - resto.size(), datos.size());
      resto.insert(resto.end(), datos.begin(), datos.begin() + std::ptrdiff_t(n));
      datos = datos.subspan(n);
      if (resto.size() < bloque) return;
      if (!escribir(vault::Vista(resto.data(), resto.size()), c)) return;
      resto.clear();
    }
    const std::size_t enteros = datos.size() / bloque * bloque;
    if (!escribir(datos.first(enteros), c)) return;
    resto.assign(datos.begin() + std::ptrdiff_t(enteros), datos.end());
  }
  // The current pipe ended: what it brought is in the file. Answers the
  // next pipe once the tool started again hands one over, none when no
  // other comes.
  std::optional<int> al_terminar_el_tubo() {
    resto.clear();
    std::unique_lock l(m);
    tubo_cerrado = true;
    cv.notify_all();
    cv.wait(l, [&] { return siguiente.has_value() || ultimo; });
    if (!siguiente) return std::nullopt;
    const int fd = *siguiente;
    siguiente.reset();
    tubo_cerrado = false;
    saltar = CABECERA_WAV;
    return fd;
  }
  // For the tool that goes on with the track: its frames and rate once the
  // last pipe has brought everything (none when it cannot be continued).
  std::optional<std::pair<std::uint64_t, std::uint32_t>> lo_que_tiene(std::chrono::milliseconds limite) {
    std::unique_lock l(m);
    if (!cv.wait_for(l, limite, [&] { return tubo_cerrado; })) return std::nullopt;
    if (fallo || !escritor || rate == 0 || entregados < CABECERA_WAV) return std::nullopt;
    return std::make_pair((entregados - CABECERA_WAV) / bloque, std::uint32_t(rate));
  }
  void seguir_con(int fd) {
    std::lock_guard l(m);
    siguiente = fd;
    cv.notify_all();
  }
  void sin_mas_tubos() {
    std::lock_guard l(m);
    ultimo = true;
    cv.notify_all();
  }
  // At the end of the last pipe: the finished file, its WAV sizes filled
  // in. A file that cannot be finished stays as it is, every whole record in
  // it, for the recording's save or the next start to finish.
  void terminar() {
    clave.reset();
    if (!escritor || escritor->terminado()) return;
    auto r = escritor->terminar(
        [](std::uint64_t l, unsigned char* inicio, std::size_t n) { audio::ajustar_cabecera_wav(inicio, n, l); });
    if (r)
      largo = r.valor();
    else
      registro::escribir("[tap] la pista cifrada se terminará al guardar la grabación: " + r.error());
  }
};

// ------------------------------------------------------------------ process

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
};

namespace {

void escribir_el_flujo(int fd, const std::shared_ptr<Flujo>& f, const std::shared_ptr<Compartido>& c) {
  std::vector<unsigned char> buf(65536);
  while (true) {
    while (true) {
      const ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      f->recibir(vault::Vista(buf.data(), std::size_t(r)), *c);
    }
    ::close(fd);
    auto otro = f->al_terminar_el_tubo();
    if (!otro) break;
    fd = *otro;
  }
  f->terminar();
}

void cerrar_tubo(int (&t)[2]) {
  for (int& fd : t) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// A started tool: its process and our ends of its pipes.
struct Lanzada {
  pid_t pid = -1;
  int salida = -1, errores = -1, pista = -1;
};

// Starts the tool as the protocol says, with the take's start and, for a
// track it goes on with, the frames it holds and their rate.
Resultado<Lanzada> lanzar(const Proceso& p, std::optional<std::pair<std::uint64_t, std::uint32_t>> seguir) {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, pcm[2] = {-1, -1};
  auto no_arranca = [&](int e) {
    cerrar_tubo(out);
    cerrar_tubo(err);
    cerrar_tubo(pcm);
    return error(sidecar::mensaje_no_arranca("kqtap", e));
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return no_arranca(errno);
  // The track's pipe reaches the tool as its descriptor 3. Room for some
  // seconds of audio, so a slow disk under the app does not hold the tool up.
  constexpr int FD_DE_LA_PISTA = 3;
  if (p.con_tubo) {
    if (::pipe2(pcm, O_CLOEXEC) != 0) return no_arranca(errno);
    if (pcm[1] == FD_DE_LA_PISTA) {
      const int otro = ::fcntl(pcm[1], F_DUPFD_CLOEXEC, FD_DE_LA_PISTA + 1);
      if (otro < 0) return no_arranca(errno);
      ::close(pcm[1]);
      pcm[1] = otro;
    }
    // A smaller pipe is still a pipe: the tool keeps some seconds of its own.
    int e = 0;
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
  if (seguir) args.insert(args.end(), {"--tasa", std::to_string(seguir->second), "--tras", std::to_string(seguir->first)});
  if (p.con_tubo)
    args.insert(args.end(), {"--fd", std::to_string(FD_DE_LA_PISTA)});
  else
    args.push_back(p.salida.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  if (p.con_tubo) posix_spawn_file_actions_adddup2(&fa, pcm[1], FD_DE_LA_PISTA);
  Lanzada l;
  const int rc = ::posix_spawn(&l.pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  out[1] = err[1] = -1;
  if (pcm[1] >= 0) ::close(pcm[1]);
  pcm[1] = -1;
  if (rc != 0) return no_arranca(rc);
  l.salida = out[0];
  l.errores = err[0];
  l.pista = pcm[0];
  return l;
}

// Standard error: each line logged; "kqtap: …" is the capture's problem and,
// during the launch, its failure.
void leer_los_errores(int fd, std::shared_ptr<Compartido> compartido, std::shared_ptr<Arranque> arranque) {
  std::thread([fd, compartido = std::move(compartido), arranque = std::move(arranque)] {
    leer_lineas(fd, [&](const std::string& l) {
      registro::escribir("[tap] " + l);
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

// The frames and rate of the plain track the tool left (its 16-bit mono WAV).
std::optional<std::pair<std::uint64_t, std::uint32_t>> lo_que_tiene_el_archivo(const std::filesystem::path& ruta) {
  unsigned char h[CABECERA_WAV];
  std::FILE* f = std::fopen(ruta.c_str(), "rb");
  if (!f) return std::nullopt;
  const bool leida = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  std::error_code ec;
  const auto tam = std::filesystem::file_size(ruta, ec);
  if (!leida || ec || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || le(h + 24, 4) == 0 ||
      le(h + 32, 2) != 2)
    return std::nullopt;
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
      if (!esperar_salida(p.pid, std::chrono::milliseconds(500), std::chrono::milliseconds(10), e, &st)) {
        ::kill(p.pid, SIGKILL);
        st = recoger(p.pid);
      }
      p.recogido = true;
      fin = como_termino(st);
    }
    const Instante ahora = Reloj::now();
    while (!p.caidas.empty() && ahora - p.caidas.front() > std::chrono::minutes(1)) p.caidas.pop_front();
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
  if (p.parando) return std::nullopt;
  auto r = lanzar(p, pista);
  if (!r) {
    registro::escribir("[tap] kqtap terminó con " + fin + " a mitad de la toma y no se pudo volver a abrir: " +
                       r.error());
    return std::nullopt;
  }
  p.pid = r.valor().pid;
  p.recogido = false;
  const double en = double(pista->first) / double(pista->second);
  registro::escribir("[tap] kqtap terminó con " + fin + " a mitad de la toma: se vuelve a abrir en la misma pista a los " +
                     con_formato("%.1f", en) + " s");
  {
    std::lock_guard g(c->m);
    c->t.al_relanzar(en);
  }
  leer_los_errores(r.valor().errores, c, std::make_shared<Arranque>());
  if (f) f->seguir_con(r.valor().pista);
  return r.valor().salida;
}

// Standard output, of the tool and of every one started again in its place.
void leer_la_salida(int fd, std::shared_ptr<Compartido> compartido, std::shared_ptr<Arranque> arranque,
                    std::shared_ptr<Proceso> proceso, std::shared_ptr<Flujo> flujo) {
  std::thread([fd, compartido = std::move(compartido), arranque = std::move(arranque), proceso = std::move(proceso),
               flujo = std::move(flujo)]() mutable {
    while (true) {
      const bool al_final = leer_lineas(fd, [&](const std::string& l) {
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
        std::lock_guard g(compartido->m);
        compartido->t.nivel = 0;
        compartido->t.vivo = false;
      }
      if (!al_final) break;
      auto otra = relanzar(*proceso, compartido, flujo.get());
      if (!otra) break;
      fd = *otra;
    }
    if (flujo) flujo->sin_mas_tubos();
    arranque->fin_de_lector();
  }).detach();
}

}  // namespace

Resultado<SystemCapture> start_con(const std::filesystem::path& tool, const std::filesystem::path& output,
                                   const Limites& limites, const vault::Secreto* clave, std::optional<double> desde) {
  if (output.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(output.parent_path(), ec);
    if (ec) return error("no se pudo crear la carpeta: " + fallos::error_del_sistema(ec.value()));
  }
  auto proceso = std::make_shared<Proceso>();
  proceso->herramienta = tool;
  proceso->salida = output;
  proceso->desde = desde;
  proceso->con_tubo = clave != nullptr;
  auto lanzada = lanzar(*proceso, std::nullopt);
  if (!lanzada) return error(lanzada.error());
  const pid_t pid = lanzada.valor().pid;
  proceso->pid = pid;
  proceso->recogido = false;

  auto compartido = std::make_shared<Compartido>();
  const Instante lanzado = Reloj::now();
  compartido->t.ultimo_sonido = compartido->t.ultima_linea = compartido->t.desde = lanzado;
  auto arranque = std::make_shared<Arranque>();

  std::shared_ptr<Flujo> flujo;
  std::thread hilo_del_flujo;
  if (clave) {
    flujo = std::make_shared<Flujo>();
    flujo->ruta = output;
    flujo->clave.emplace(*clave);
    hilo_del_flujo = std::thread([fd = lanzada.valor().pista, flujo, compartido] { escribir_el_flujo(fd, flujo, compartido); });
  }
  leer_los_errores(lanzada.valor().errores, compartido, arranque);
  leer_la_salida(lanzada.valor().salida, compartido, arranque, proceso, flujo);

  std::optional<std::string> fallo;
  {
    std::unique_lock l(arranque->m);
    arranque->cv.wait_until(l, Reloj::now() + limites.arranque,
                            [&] { return arranque->mensaje.has_value() || arranque->lectores == 0; });
    if (arranque->mensaje) {
      if (auto* texto = std::get_if<std::string>(&*arranque->mensaje)) fallo = *texto;
    } else if (arranque->lectores == 0) {
      fallo = "kqtap terminó sin llegar a capturar";
    }
  }
  if (fallo) {
    {
      // Nothing starts the tool again: its end is the launch's.
      std::lock_guard g(proceso->m);
      proceso->parando = true;
      int e;
      if (!esperar_salida(pid, limites.espera_tras_fallo, std::chrono::milliseconds(20), e)) {
        if (e == 0) {
          ::kill(pid, SIGKILL);
          recoger(pid);
        }
      }
      proceso->recogido = true;
    }
    // The stream ends with the tool; only a file made here is removed.
    if (flujo) flujo->sin_mas_tubos();
    if (hilo_del_flujo.joinable()) hilo_del_flujo.join();
    std::error_code ec;
    if (!flujo || flujo->escritor) std::filesystem::remove(output, ec);
    return error(*fallo);
  }
  {
    std::lock_guard g(proceso->m);
    proceso->vigilado = true;
  }
  SystemCapture c;
  c.path_ = output;
  c.proceso_ = std::move(proceso);
  c.tracker_ = compartido;
  c.limites_ = limites;
  c.flujo_ = std::move(flujo);
  c.hilo_del_flujo_ = std::move(hilo_del_flujo);
  return c;
}

SystemCapture::SystemCapture(SystemCapture&& o) noexcept
    : path_(std::move(o.path_)),
      proceso_(std::move(o.proceso_)),
      tracker_(std::move(o.tracker_)),
      limites_(o.limites_),
      flujo_(std::move(o.flujo_)),
      hilo_del_flujo_(std::move(o.hilo_del_flujo_)) {}

SystemCapture::~SystemCapture() {
  terminar_al_soltar();
  esperar_al_flujo();
}

pid_t SystemCapture::pid() const {
  if (!proceso_) return -1;
  std::lock_guard l(proceso_->m);
  return proceso_->pid;
}

// The stream's thread ends once the last tool's end of its pipe closes and
// no other tool is to follow.
void SystemCapture::esperar_al_flujo() {
  if (flujo_) flujo_->sin_mas_tubos();
  if (hilo_del_flujo_.joinable()) hilo_del_flujo_.join();
}

void SystemCapture::terminar_al_soltar() {
  if (!proceso_) return;
  std::lock_guard l(proceso_->m);
  proceso_->parando = true;
  if (proceso_->recogido || proceso_->pid <= 0) return;
  const pid_t pid = proceso_->pid;
  proceso_->recogido = true;
  int st;
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r == pid) return;
  ::kill(pid, SIGTERM);
  int e;
  if (esperar_salida(pid, limites_.cierre_al_soltar, std::chrono::milliseconds(50), e)) return;
  registro::escribir("[tap] kqtap no cerró a tiempo: se mata");
  ::kill(pid, SIGKILL);
  // Standard input was inherited, so there is nothing of ours to close.
  recoger(pid);
}

SystemStatus SystemCapture::status() const {
  SystemStatus s;
  std::lock_guard l(tracker_->m);
  const Tracker& t = tracker_->t;
  const Instante ahora = Reloj::now();
  s.device = t.salida;
  s.problem = t.fallo_escritura ? t.fallo_escritura : t.aviso;
  if (t.cambio) {
    auto edad = std::chrono::duration_cast<std::chrono::seconds>(ahora - t.cambio->second).count();
    if (ahora < t.cambio->second || edad <= 19) s.notice = t.cambio->first;
  }
  s.silent_seconds = t.silencio;
  s.level = t.nivel;
  s.alive = t.vivo;
  s.started = t.arrancado;
  s.permission = SE_OYO_EL_SISTEMA ? "granted" : "unknown";
  if (!t.arrancado) return s;
  if (ahora - t.ultima_linea > limites_.linea_vieja) {
    s.alive = false;
    s.level = 0;
  }
  if (t.sin_entrega.abierta && t.segundos - *t.sin_entrega.abierta >= 8 && s.alive && !s.problem) {
    const std::string hace = minutos_o_segundos(t.segundos - *t.sin_entrega.abierta);
    s.problem = t.sin_entrega.perdida
                    ? "el audio de la llamada no se está guardando desde hace " + hace +
                          ": el disco no responde a tiempo y lo que dice la otra persona queda en silencio"
                    : "la grabación dejó de recibir el audio de la llamada hace " + hace +
                          ": se está perdiendo lo que dice la otra persona; da clic en Pausar y luego en Reanudar "
                          "para volver a capturarlo";
  }
  const double pasado = segundos_entre(t.desde, ahora);
  s.behind_seconds = std::max(0.0, pasado - t.segundos);
  if (pasado > 20 && s.behind_seconds > 8 && !s.problem) {
    s.problem = "el audio del sistema lleva " + std::to_string(std::llround(s.behind_seconds)) +
                "s parado: se está perdiendo lo que dice la otra persona";
  }
  return s;
}

double SystemCapture::bytes_por_segundo() const {
  std::lock_guard l(tracker_->m);
  Tracker& t = tracker_->t;
  // The file keeps the format it was opened with, whatever the output does
  // later; a plain file's header says it (an encrypted stream's is read as
  // it arrives).
  if (!t.bytes_del_archivo && !flujo_) {
    unsigned char h[CABECERA_WAV];
    if (std::FILE* f = std::fopen(path_.c_str(), "rb")) {
      if (std::fread(h, 1, sizeof h, f) == sizeof h && std::memcmp(h, "RIFF", 4) == 0 &&
          std::memcmp(h + 8, "WAVEfmt ", 8) == 0 && le(h + 28, 4) > 0)
        t.bytes_del_archivo = double(le(h + 28, 4));
      std::fclose(f);
    }
  }
  if (t.bytes_del_archivo) return *t.bytes_del_archivo;
  return t.tasa.value_or(48000) * 2;
}

std::pair<std::optional<PistaGuardada>, std::optional<std::string>> SystemCapture::stop(double offset) && {
  double elapsed;
  {
    std::lock_guard l(tracker_->m);
    elapsed = segundos_entre(tracker_->t.desde, Reloj::now());
  }
  std::optional<std::string> fallo;
  {
    // No tool is started again from here on.
    std::lock_guard l(proceso_->m);
    proceso_->parando = true;
    const pid_t pid = proceso_->pid;
    if (!proceso_->recogido && pid > 0) {
      ::kill(pid, SIGTERM);
      int e;
      if (esperar_salida(pid, limites_.cierre, std::chrono::milliseconds(50), e)) {
        proceso_->recogido = true;
      } else if (e != 0) {
        fallo = "error esperando a kqtap: " + fallos::error_del_sistema(e);
      } else {
        ::kill(pid, SIGKILL);
        recoger(pid);
        proceso_->recogido = true;
        fallo = "kqtap no respondió al cierre";
      }
      if (fallo) registro::escribir("[tap] " + *fallo);
    }
  }
  // The plain track as the tool left it, or the stream the app finished once
  // the tool's pipe closed (a stream whose header never came made no file:
  // nothing was captured).
  std::error_code ec;
  bool existe;
  std::uint64_t tam = 0;
  if (flujo_) {
    esperar_al_flujo();
    existe = !flujo_->escritor || std::filesystem::exists(path_, ec);
    tam = flujo_->escritos();
  } else {
    (void)audio::repair_wav_header(path_);
    existe = std::filesystem::exists(path_, ec);
    if (existe) {
      tam = std::filesystem::file_size(path_, ec);
      if (ec) tam = 0;
    }
  }
  if (!existe) {
    registro::escribir("[tap] el archivo no existe al cerrar: " + path_.string());
    return {std::nullopt,
            std::string("El audio del sistema se perdió: el archivo de la pista desapareció durante la grabación.")};
  }
  if (tam < 8000) {
    registro::escribir("[tap] se descarta la pista: solo " + std::to_string(tam) + " bytes en disco tras " +
                       con_formato("%.0f", elapsed) + "s");
    if (!flujo_ || flujo_->escritor) std::filesystem::remove(path_, ec);
    if (elapsed > 15) {
      return {std::nullopt, "El audio del sistema no capturó nada en " + con_formato("%.0f", elapsed) +
                                "s: solo se transcribió tu micrófono."};
    }
    return {std::nullopt, std::nullopt};
  }
  registro::escribir("[tap] pista de sistema lista: " + std::to_string(tam) + " bytes");
  SinEntrega sin;
  {
    std::lock_guard l(tracker_->m);
    tracker_->t.cerrar_tramos(elapsed);
    sin = std::move(tracker_->t.sin_entrega);
    tracker_->t.sin_entrega = SinEntrega{};
  }
  std::string nota = fallo ? "El audio del sistema se cerró mal: la pista puede estar incompleta al final." : "";
  if (auto frase = nota_de_tramos(sin.tramos, offset)) nota = anotar(nota, *frase);
  std::optional<std::string> n;
  if (!nota.empty()) n = nota;
  const double de_la_pista = flujo_ ? flujo_->segundos() : audio::wav_seconds(path_).value_or(0.0);
  return {PistaGuardada{path_, de_la_pista}, n};
}

}  // namespace system_audio

// The system-audio capture of one take, as the session sees it: starting the
// tool (sistema/proceso), its snapshot for the pages (sistema/seguimiento),
// and the stop that judges the track and writes the meeting's note
// (sistema/notas). On an encrypted library the track comes over a pipe and
// is written by sistema/flujo_cifrado.
#include "grabacion/audio_del_sistema.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/pistas.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "grabacion/huecos.hpp"
#include "grabacion/sistema/comun.hpp"
#include "grabacion/sistema/flujo_cifrado.hpp"
#include "grabacion/sistema/notas.hpp"
#include "grabacion/sistema/proceso.hpp"
#include "grabacion/sistema/seguimiento.hpp"

namespace system_audio {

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
  proceso->pid = lanzada.valor().pid;
  proceso->recogido = false;

  auto compartido = std::make_shared<Compartido>();
  const Instante lanzado = Reloj::now();
  compartido->t.ultimo_sonido = compartido->t.ultima_linea = compartido->t.desde = lanzado;
  compartido->t.con_flujo = clave != nullptr;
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
    proceso->al_fallar_el_arranque(limites.espera_tras_fallo);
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
  if (proceso_) proceso_->terminar_al_soltar(limites_.cierre_al_soltar);
}

SystemStatus SystemCapture::status() const {
  std::lock_guard l(tracker_->m);
  return estado_de(tracker_->t, Reloj::now(), limites_.linea_vieja);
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

void SystemCapture::pedir_el_cierre() {
  if (proceso_) proceso_->pedir_que_pare();
}

std::pair<std::optional<PistaGuardada>, std::optional<std::string>> SystemCapture::stop(double offset) && {
  double elapsed;
  {
    std::lock_guard l(tracker_->m);
    elapsed = segundos_entre(tracker_->t.desde, Reloj::now());
  }
  // The tool still answers and says the disk holds its track's writes up.
  auto al_disco = [t = tracker_, vieja = limites_.linea_vieja] {
    std::lock_guard l(t->m);
    return t->t.vivo && Reloj::now() - t->t.ultima_linea <= vieja && t->t.atasco_del_disco().has_value();
  };
  const std::optional<std::string> fallo = proceso_->parar(limites_.cierre, al_disco);
  // The tool's last lines (the gaps it says as it ends) are read before the
  // track is judged: its output ends a moment after the tool does.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard l(tracker_->m);
      if (!tracker_->t.vivo) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    return {std::nullopt, nota_de_pista_perdida()};
  }
  if (tam < 8000) {
    registro::escribir("[tap] se descarta la pista: solo " + std::to_string(tam) + " bytes en disco tras " +
                       con_formato("%.0f", elapsed) + "s");
    if (!flujo_ || flujo_->escritor) std::filesystem::remove(path_, ec);
    if (elapsed > 15) return {std::nullopt, nota_de_pista_vacia(elapsed)};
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
  std::string nota = fallo ? nota_de_cierre_malo() : "";
  if (auto frase = nota_de_tramos(sin.tramos, offset)) nota = anotar(nota, *frase);
  if (auto frase = huecos::nota_del_disco_de_la_llamada(sin.del_disco, offset)) nota = anotar(nota, *frase);
  std::optional<std::string> n;
  if (!nota.empty()) n = nota;
  const double de_la_pista = flujo_ ? flujo_->segundos() : audio::wav_seconds(path_).value_or(0.0);
  return {PistaGuardada{path_, de_la_pista}, n};
}

}  // namespace system_audio

/*
 * Turns the bytes of a pipe into an encrypted WAV file. escribir_el_flujo reads them and recibir
 * sorts them: first the 44 header bytes, which set the record size and open the writer, then whole
 * samples through escribir, with a split one kept in resto. At a pipe's end the thread waits in
 * al_terminar_el_tubo for seguir_con or sin_mas_tubos, and lo_que_tiene can answer from then on.
 * After a failed write, fallo makes recibir discard what follows.
 */
#include "grabacion/sistema/flujo_cifrado.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/pistas.hpp"
#include "base/registro.hpp"
#include "grabacion/sistema/comun.hpp"

namespace system_audio {

std::uint32_t Flujo::trozo() const {
  if (rate == 0) return vault::kTrozoDeFlujo;
  // Rounded down to whole samples: 22050 Hz with 2-byte samples gives 44100 / 4 = 11025, then
  // 11024 bytes.
  const std::uint64_t cuarto = rate * bloque / 4 / bloque * bloque;
  return std::uint32_t(std::clamp<std::uint64_t>(cuarto, bloque, vault::kTrozo));
}

std::uint64_t Flujo::escritos() const {
  if (largo) return *largo;
  return escritor ? escritor->sellados() : 0;
}

double Flujo::segundos() const {
  const std::uint64_t n = escritos();
  // A length under the header's would wrap around in the unsigned subtraction below.
  if (rate == 0 || n < CABECERA_WAV) return 0;
  return double((n - CABECERA_WAV) / bloque) / double(rate);
}

void Flujo::fallar(const std::string& texto, Compartido& c) {
  fallo = true;
  registro::escribir("[tap] la pista cifrada dejó de escribirse: " + texto);
  std::lock_guard l(c.m);
  // The first failure's sentence stays; its time counts sealed records, not the bytes handed over.
  if (!c.t.fallo_escritura) c.t.fallo_escritura = fallo_de_escritura(segundos());
}

namespace {

// A write of the stream, as the tracker sees it: while it lasts (the page
// says when the disk holds it up), and whether it lasted a second or more.
Instante al_empezar_a_escribir(Compartido& c) {
  const Instante t = Reloj::now();
  std::lock_guard l(c.m);
  c.t.atasco_del_flujo = t;
  return t;
}

void al_acabar_de_escribir(Compartido& c, Instante desde) {
  const bool largo = Reloj::now() - desde >= std::chrono::seconds(1);
  std::lock_guard l(c.m);
  c.t.atasco_del_flujo.reset();
  if (largo) c.t.flujo_se_atasco = true;
}

}  // namespace

bool Flujo::escribir(vault::Vista datos, Compartido& c) {
  if (datos.empty()) return true;
  const Instante desde = al_empezar_a_escribir(c);
  auto r = escritor->escribir(datos);
  al_acabar_de_escribir(c, desde);
  if (!r) {
    fallar(r.error(), c);
    return false;
  }
  entregados += datos.size();
  return true;
}

void Flujo::recibir(vault::Vista datos, Compartido& c) {
  if (fallo) return;  // the rest is drained, so the tool never blocks
  const std::size_t fuera = std::min(saltar, datos.size());
  datos = datos.subspan(fuera);
  saltar -= fuera;
  if (!escritor) {
    const std::size_t n = std::min(CABECERA_WAV - cabecera.size(), datos.size());
    cabecera.insert(cabecera.end(), datos.begin(), datos.begin() + std::ptrdiff_t(n));
    datos = datos.subspan(n);
    // A pipe may bring the header in pieces, so no file is made until all 44 bytes are here.
    if (cabecera.size() < CABECERA_WAV) return;
    const unsigned char* h = cabecera.data();
    // Another kind of header leaves rate at 0 and bloque at 1: the bytes are still written, but
    // lo_que_tiene then answers none, so no tool goes on with them.
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 && le(h + 24, 4) > 0 &&
        le(h + 32, 2) > 0) {
      rate = le(h + 24, 4);
      bloque = le(h + 32, 2);
      std::lock_guard l(c.m);
      c.t.bytes_del_archivo = double(le(h + 28, 4));
    }
    auto w = vault::EscritorPorTrozos::crear(clave->bytes(), ruta, trozo());
    // The key is needed once. If crear failed, fallar sets fallo, so no later call gets here
    // without it.
    clave.reset();
    if (!w) return fallar(w.error(), c);
    escritor.emplace(std::move(w.valor()));
    if (!escribir(vault::Vista(cabecera.data(), cabecera.size()), c)) return;
  }
  // With 4-byte samples, 3 bytes in resto and 6 arriving, 1 completes the sample, 4 are written
  // whole and 1 starts the next resto.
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

std::optional<int> Flujo::al_terminar_el_tubo() {
  resto.clear();
  std::unique_lock l(m);
  tubo_cerrado = true;
  cv.notify_all();
  cv.wait(l, [&] { return siguiente.has_value() || ultimo; });
  // A pipe already handed over is read even if ultimo is set too.
  if (!siguiente) return std::nullopt;
  const int fd = *siguiente;
  siguiente.reset();
  tubo_cerrado = false;
  saltar = CABECERA_WAV;
  return fd;
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> Flujo::lo_que_tiene(std::chrono::milliseconds limite) {
  std::unique_lock l(m);
  if (!cv.wait_for(l, limite, [&] { return tubo_cerrado; })) return std::nullopt;
  // These fields are the writing thread's, which has stopped feeding them by the time tubo_cerrado
  // is true.
  if (fallo || !escritor || rate == 0 || entregados < CABECERA_WAV) return std::nullopt;
  return std::make_pair((entregados - CABECERA_WAV) / bloque, std::uint32_t(rate));
}

void Flujo::seguir_con(int fd) {
  std::lock_guard l(m);
  siguiente = fd;
  cv.notify_all();
}

void Flujo::sin_mas_tubos() {
  std::lock_guard l(m);
  ultimo = true;
  cv.notify_all();
}

void Flujo::terminar() {
  clave.reset();
  if (!escritor || escritor->terminado()) return;
  // The header went in before the length was known, so its sizes are corrected here from the plain
  // length.
  auto r = escritor->terminar(
      [](std::uint64_t l, unsigned char* inicio, std::size_t n) { audio::ajustar_cabecera_wav(inicio, n, l); });
  if (r)
    largo = r.valor();
  else
    registro::escribir("[tap] la pista cifrada se terminará al guardar la grabación: " + r.error());
}

void escribir_el_flujo(int fd, const std::shared_ptr<Flujo>& f, const std::shared_ptr<Compartido>& c) {
  std::vector<unsigned char> buf(65536);
  while (true) {
    while (true) {
      const ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      // A read error ends the pipe just as its close does.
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

}  // namespace system_audio

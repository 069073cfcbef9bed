#include "app/cifrado_app.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/actualizaciones.hpp"
#include "audio/audio.hpp"
#include "base/datos.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"
#include "cifrado/llavero.hpp"
#include "exportar/compartir.hpp"
#include "grabacion/cortadas.hpp"
#include "grabacion/sesion.hpp"
#include "transcripcion/trabajador.hpp"

namespace cifrado_app {

namespace fs = std::filesystem;

namespace {

// A range of an encrypted track, decrypted one record at a time as the
// server asks for pieces.
class RangoCifrado : public kqaudio::Fuente {
 public:
  RangoCifrado(vault::ArchivoPorTrozos a, std::uint64_t inicio, std::uint64_t fin)
      : a_(std::move(a)), pos_(inicio), fin_(std::min(fin, a_.largo())) {}
  // Decrypts the record where the range starts, before anything is sent: a
  // track that does not decrypt is then answered with an error status, not
  // with a success and no audio.
  Hecho preparar() {
    if (auto b = siguiente(); !b) return error(b.error());
    return hecho();
  }
  Resultado<std::size_t> leer(char* destino, std::size_t max) override {
    if (hecho_ == listo_.size()) {
      auto b = siguiente();
      if (!b) return error(b.error());
      if (!b.valor()) return std::size_t{0};
    }
    const std::size_t n = std::min(max, listo_.size() - hecho_);
    std::memcpy(destino, listo_.data() + hecho_, n);
    hecho_ += n;
    return n;
  }

 private:
  // The next record's bytes of the range into `listo_`; false at its end.
  Resultado<bool> siguiente() {
    if (pos_ >= fin_) return false;
    const std::uint64_t trozo = a_.trozo() ? a_.trozo() : vault::kTrozo;
    const std::uint64_t hasta = std::min(fin_, (pos_ / trozo + 1) * trozo);
    auto b = a_.leer_rango(pos_, hasta);
    if (!b) return error(b.error());
    listo_.assign(b.valor().begin(), b.valor().end());
    hecho_ = 0;
    pos_ = hasta;
    return !listo_.empty();
  }

  vault::ArchivoPorTrozos a_;
  std::uint64_t pos_, fin_;
  std::vector<unsigned char> listo_;
  std::size_t hecho_ = 0;
};

std::optional<std::string> en_marcha(Estados& estados) {
  {
    auto s = estados.obtener<Sessions>().bloquear();
    if (s) return std::string(cifrado::kGrabando);
  }
  if (enganches_de(estados).dictando(estados)) return std::string(cifrado::kDictando);
  if (!rutas_en_vuelo(estados).empty()) return std::string(cifrado::kGuardando);
  return std::nullopt;
}

}  // namespace

kqaudio::Claves claves(Estados& estados) {
  kqaudio::Claves c;
  c.largo_cifrado = [&estados](const fs::path& p) -> std::optional<std::uint64_t> {
    auto clave = cifrado::cifrado_de(estados).clave();
    if (!clave) return std::nullopt;
    auto a = vault::ArchivoPorTrozos::abrir(clave->bytes(), p);
    clave->borrar();
    if (!a) return std::nullopt;
    return a.valor().largo();
  };
  c.abrir_rango = [&estados](const fs::path& p, std::uint64_t inicio,
                             std::uint64_t fin) -> Resultado<std::shared_ptr<kqaudio::Fuente>> {
    if (!cifrado::es_audio_cifrado(p)) return kqaudio::abrir_llano(p, inicio, fin);
    auto clave = cifrado::cifrado_de(estados).clave();
    if (!clave) return error(cifrado::kBloqueada);
    auto a = vault::ArchivoPorTrozos::abrir(clave->bytes(), p);
    clave->borrar();
    if (!a) return error(a.error());
    auto rango = std::make_shared<RangoCifrado>(std::move(a.valor()), inicio, fin);
    if (auto h = rango->preparar(); !h) return error(h.error());
    return std::shared_ptr<kqaudio::Fuente>(std::move(rango));
  };
  return c;
}

void enlazar(Estados& estados) {
  cifrado::cifrado_de(estados);
  auto& e = cifrado::enlaces_de(estados);
  e.en_marcha = en_marcha;
  e.rutas_en_vuelo = [](Estados& s) { return rutas_en_vuelo(s); };
  e.vaciar_compartir = [](Estados&) { compartir::recoger_todo(); };
  e.reanudar_cola = [](Estados& s) { cola::reanudar(s); };
  // A recording the app was writing when it ended waits for the key: its
  // encrypted take is finished and it is queued once the library opens.
  e.retomar_grabaciones = [](Estados& s) { cortadas::retomar_las_grabaciones_cortadas(s); };
  e.touch_id = [] { return llavero::estado(); };
  // A start on a locked library could not read its settings: the opening
  // update check waits for the unlock.
  e.tras_abrir = [](Estados& s) { actualizaciones::al_abrir(s); };
  e.avisar = [&estados](const std::string& titulo, const std::string& cuerpo) {
    if (auto n = estados.buscar<cola::Notificaciones>(); n && n->siempre) n->siempre(titulo, cuerpo);
  };
#ifdef NUVARO_TEST_HOOKS
  // While the file this names exists, the library file does not open again
  // after a conversion, as when the disk fails at that moment.
  if (const char* f = std::getenv("NUVARO_PRUEBA_REABRIR_FALLA"); f && *f) {
    e.abrir_la_base = [senal = fs::path(f), abrir = e.abrir_la_base](
                          const fs::path& datos, std::optional<std::string_view> clave) -> Resultado<db::Conexion> {
      std::error_code ec;
      if (fs::exists(senal, ec)) return error("no se pudo abrir la base: disk I/O error");
      return abrir(datos, clave);
    };
  }
#endif

  auto b = estados.buscar<cola::Bloqueo>();
  if (!b) b = estados.crear<cola::Bloqueo>();
  b->bloqueada = [&estados] { return cifrado::bloqueada(estados); };

  auto l = estados.buscar<audio::LectorCifrado>();
  if (!l) l = estados.crear<audio::LectorCifrado>();
  l->leer = [&estados](const fs::path& p) { return cifrado::leer_audio(cifrado::cifrado_de(estados), p); };

  auto g = estados.buscar<Enganches>();
  if (!g) g = estados.crear<Enganches>();
  g->proteger_la_grabacion = [](Estados& s, const fs::path& datos, std::int64_t id) {
    return cifrado::proteger_la_grabacion(s.obtener<db::Db>(), datos, cifrado::cifrado_de(s), id);
  };
}

}  // namespace cifrado_app

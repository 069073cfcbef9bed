/*
 * Runs a short trial recording of the microphone and, when wanted, the system audio, and judges
 * how well each track arrived. probar refuses while a recording or dictation runs, gathers the
 * settings and raises the test flag, then hands la_prueba to a blocking task. la_prueba samples
 * both captures about every 100 ms, keeps peaks and latest counts, and turns them into one Entrega
 * per track for the verdict functions. A microphone that cannot start ends the test, while a
 * system capture that cannot start becomes that track's result.
 */
#include "grabacion/dos_pistas.hpp"
#include "base/json.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "biblioteca/db.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/microfono.hpp"
#include "base/registro.hpp"
#include "grabacion/audio_del_sistema.hpp"
#include "base/tareas.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace dos_pistas {

const char* texto_de(Estado e) {
  switch (e) {
    case Estado::Bien: return "bien";
    case Estado::SinAudio: return "sinAudio";
    case Estado::SinSonido: return "sinSonido";
    case Estado::Acelerada: return "acelerada";
    case Estado::Lenta: return "lenta";
    case Estado::ModoLlamada: return "modoLlamada";
    case Estado::Huecos: return "huecos";
    case Estado::Apagada: return "apagada";
    case Estado::NoArranco: return "noArranco";
  }
  return "sinAudio";
}

const char* nombre_de(Estado e) {
  switch (e) {
    case Estado::Bien: return "Bien";
    case Estado::SinAudio: return "SinAudio";
    case Estado::SinSonido: return "SinSonido";
    case Estado::Acelerada: return "Acelerada";
    case Estado::Lenta: return "Lenta";
    case Estado::ModoLlamada: return "ModoLlamada";
    case Estado::Huecos: return "Huecos";
    case Estado::Apagada: return "Apagada";
    case Estado::NoArranco: return "NoArranco";
  }
  return "SinAudio";
}

namespace {


std::string depurado(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char ch : *v) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\")";
}

// First and latest (time, frames) pairs once frames flow; a rate once they
// lie at least a second apart.
struct Ritmo {
  std::optional<std::pair<double, std::uint64_t>> primero, ultimo;
  void ver(double t, std::uint64_t frames) {
    // Counts of zero are skipped so that the wait before the first frames does not lower the
    // measured rate.
    if (frames == 0) return;
    if (!primero) primero = std::make_pair(t, frames);
    ultimo = std::make_pair(t, frames);
  }
  std::optional<double> medido() const {
    if (!primero || !ultimo || ultimo->first - primero->first < 1.0) return std::nullopt;
    // The first pair is a baseline, not a start from zero: (0.3, 4800) and (2.3, 100800) give
    // 96000 / 2.0 = 48000 frames per second. The one-second minimum also keeps the divisor away
    // from zero.
    return double(ultimo->second - primero->second) / (ultimo->first - primero->first);
  }
};

// Owns the temporary folder: removed in every outcome.
struct CarpetaTemporal {
  fs::path ruta;
  ~CarpetaTemporal() {
    if (ruta.empty()) return;
    std::error_code ec;
    fs::remove_all(ruta, ec);
  }
};

// What the test needs, read from Estados beforehand so that la_prueba itself never touches it.
// falta is filled only when system audio is wanted and the tool is absent.
struct Preparada {
  std::optional<std::string> microfono;
  bool sistema_pedido = false;
  std::optional<fs::path> herramienta;
  std::optional<std::string> falta;  // the tool is missing
  recorder::Opciones opciones;
  system_audio::Limites limites;
};

::Resultado<Resultado> la_prueba(const Preparada& p, const std::function<void(const ordered_json&)>& al_medir,
                                 double duracion) {
  // Declared before the captures so that it is destroyed after them: the folder is removed only
  // once rec and cap are gone, on the early returns too.
  CarpetaTemporal carpeta;
  {
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string plantilla = (base / ("prueba-de-pistas-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated copy.
    std::vector<char> b(plantilla.begin(), plantilla.end());
    b.push_back('\0');
    if (!::mkdtemp(b.data())) return error("no se pudo preparar la prueba: " + fallos::error_del_sistema(errno));
    carpeta.ruta = b.data();
  }

  // The microphone starts first because the system capture is handed its start time. Its failure
  // ends the test; a system failure is only kept in problema.
  auto rec = recorder::start_to_disk(carpeta.ruta / "microfono.wav", p.microfono, std::nullopt, p.opciones);
  if (!rec) return error(rec.error());

  std::unique_ptr<system_audio::SystemCapture> cap;
  std::optional<std::string> problema;
  if (p.sistema_pedido) {
    if (!p.herramienta) {
      problema = p.falta;
    } else {
      auto r = system_audio::start_con(*p.herramienta, carpeta.ruta / "sistema.wav", p.limites, nullptr,
                                       rec.valor().started_activo());
      if (r)
        cap = std::make_unique<system_audio::SystemCapture>(std::move(r.valor()));
      else
        problema = r.error();
    }
  }

  const auto relojes = p.opciones.relojes;
  const double t0 = relojes.activo();
  float nivel_mic = 0, nivel_sys = 0;
  std::optional<std::string> disp_mic, disp_sys;
  std::uint32_t rate_mic = 0;
  std::uint64_t relleno_mic = 0, frames_mic = 0;
  Ritmo ritmo_mic, ritmo_sys;
  std::optional<double> rate_sys;
  std::uint64_t frames_sys = 0;
  double relleno_sys = 0;
  double transcurrido = 0;
  while ((transcurrido = relojes.activo() - t0) < duracion) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Read again after the sleep so that the counts below are paired with the time they were
    // taken, not with the time before the pause.
    transcurrido = relojes.activo() - t0;
    auto h = rec.valor().health();
    nivel_mic = std::max(nivel_mic, h.level);
    if (h.device) disp_mic = h.device;
    const auto& sh = *rec.valor().shared();
    rate_mic = sh.input_rate.load();
    relleno_mic = sh.padded_samples.load();
    frames_mic = sh.input_frames.load();
    ritmo_mic.ver(transcurrido, frames_mic);
    std::optional<float> nivel_ahora_sys;
    if (cap) {
      auto st = cap->status();
      nivel_sys = std::max(nivel_sys, st.level);
      nivel_ahora_sys = st.level;
      if (st.device) disp_sys = st.device;
      // Does not wait for the tracker: if its lock is busy, this round keeps the earlier counts
      // and the next one tries again.
      std::unique_lock l(cap->tracker()->m, std::try_to_lock);
      if (l.owns_lock() && cap->tracker()->t.ultima_cuenta) {
        const auto& c = *cap->tracker()->t.ultima_cuenta;
        if (c.rate) rate_sys = c.rate;
        frames_sys = c.frames;
        relleno_sys = c.padded;
        if (c.frames > 0) {
          // Uses the moment the count arrived, not the moment of this poll. Seeing the same count
          // twice then repeats the same pair instead of stretching the time and lowering the rate.
          const double llegada = std::chrono::duration<double>(c.at.time_since_epoch()).count();
          ritmo_sys.ver(llegada, c.frames);
        }
      }
    }
    ordered_json m;
    // The last round can end past the limit, such as at 5.04 of 5.0 seconds, so progress is
    // capped.
    m["segundos"] = std::min(transcurrido, duracion);
    m["total"] = duracion;
    m["microfono"] = h.level;
    m["sistema"] = o_nulo(nivel_ahora_sys);
    if (al_medir) al_medir(m);
  }

  Resultado r;
  r.segundos = transcurrido;
  auto a = recorder::audio();
  if (auto id = a->salida_por_defecto()) {
    if (auto d = eco::describir(*id, recorder::Ambito::Salida)) {
      // Speakers need both the built-in transport and the speaker source; an unknown source
      // compares unequal and gives false.
      r.salida = Salida{d->nombre, eco::es_bluetooth(d->transporte),
                        d->transporte == recorder::TRANSPORTE_INTEGRADO && d->fuente == recorder::FUENTE_ALTAVOCES};
    }
  }
  // Must come before cap is moved out below, since the pointer tells whether system audio was
  // captured.
  r.eco = eco::riesgo_ahora(disp_mic, cap != nullptr);
  r.audifonos = eco::audifonos_ahora(disp_mic);

  // Microphone verdict, after the recording is finished.
  const double s = relojes.continuo() - rec.valor().started();
  (void)rec.valor().finish();
  Pista& mic = r.microfono;
  mic.dispositivo = disp_mic;
  mic.nivel = nivel_mic;
  if (rate_mic != 0) mic.frecuencia_declarada = double(rate_mic);
  mic.frecuencia_medida = ritmo_mic.medido();
  // Filler is counted in samples at 16 kHz: 8000 of them are 0.5 seconds.
  mic.rellenado = double(relleno_mic) / 16000.0;
  // s was read before finish(), so the time spent finishing does not dilute the share of filler.
  mic.estado = veredicto_del_microfono(
      {frames_mic, mic.frecuencia_declarada, mic.frecuencia_medida, mic.rellenado, s, nivel_mic});

  // System verdict.
  Pista& sys = r.sistema;
  if (!cap) {
    if (!p.sistema_pedido) {
      sys.estado = Estado::Apagada;
    } else {
      sys.estado = Estado::NoArranco;
      if (problema) sys.problema = fallos::humanizar(*problema);
    }
  } else {
    sys.nivel = nivel_sys;
    sys.frecuencia_declarada = rate_sys;
    sys.frecuencia_medida = ritmo_sys.medido();
    sys.rellenado = relleno_sys;
    sys.dispositivo = disp_sys ? disp_sys : (r.salida ? std::optional<std::string>(r.salida->nombre) : std::nullopt);
    sys.estado = veredicto_del_sistema({frames_sys, rate_sys, sys.frecuencia_medida, relleno_sys, r.segundos, nivel_sys});
    auto c = std::move(cap);
    (void)std::move(*c).stop(0);
  }
  return r;
}

}  // namespace

namespace {

// A measured rate off the declared one by more than 15 %: fewer frames than
// declared play back sped up, more play back slowed down.
std::optional<Estado> por_el_ritmo(const Entrega& e) {
  if (!e.medida || !e.declarada || *e.declarada <= 0) return std::nullopt;
  const double r = *e.medida / *e.declarada;
  // Against a declared 48000, 24000 measured is 0.5 and sped up, 60000 is 1.25 and slowed down,
  // and 44100 is about 0.92 and passes.
  if (r < 0.85) return Estado::Acelerada;
  if (r > 1.15) return Estado::Lenta;
  return std::nullopt;
}

// The guard avoids dividing by zero. Over 5 seconds, 1.5 of filler is 0.3 and counts as gaps,
// while 0.5 is 0.1 and does not.
bool con_huecos(const Entrega& e) { return e.segundos > 0 && e.segundos_rellenados / e.segundos > 0.2; }

}  // namespace

Estado veredicto_del_microfono(const Entrega& e) {
  if (e.frames == 0) return Estado::SinAudio;
  // Pace comes before filler, so a track that fails both is reported as sped up or slowed down.
  if (auto r = por_el_ritmo(e)) return *r;
  if (con_huecos(e)) return Estado::Huecos;
  return e.nivel > 0.02f ? Estado::Bien : Estado::SinSonido;
}

Estado veredicto_del_sistema(const Entrega& e) {
  // Checked before the frame count, so a declared 16000 gives ModoLlamada even with no frames; an
  // unknown rate goes on to the other checks.
  const bool llamada = e.declarada && *e.declarada <= 24000;
  if (llamada) return Estado::ModoLlamada;
  if (e.frames == 0) return Estado::SinAudio;
  if (auto r = por_el_ritmo(e)) return *r;
  if (con_huecos(e)) return Estado::Huecos;
  return e.nivel > 0.004f ? Estado::Bien : Estado::SinSonido;
}

void to_json(ordered_json& j, const Pista& p) {
  j = ordered_json::object();
  j["estado"] = texto_de(p.estado);
  j["dispositivo"] = o_nulo(p.dispositivo);
  j["nivel"] = p.nivel;
  j["frecuenciaDeclarada"] = o_nulo(p.frecuencia_declarada);
  j["frecuenciaMedida"] = o_nulo(p.frecuencia_medida);
  j["rellenado"] = p.rellenado;
  j["problema"] = o_nulo(p.problema);
}

void to_json(ordered_json& j, const Resultado& r) {
  j = ordered_json::object();
  j["microfono"] = r.microfono;
  j["sistema"] = r.sistema;
  if (r.salida)
    j["salida"] = ordered_json{{"nombre", r.salida->nombre}, {"bluetooth", r.salida->bluetooth}, {"bocinas", r.salida->bocinas}};
  else
    j["salida"] = nullptr;
  j["eco"] = o_nulo(r.eco);
  j["audifonos"] = o_nulo(r.audifonos);
  j["segundos"] = r.segundos;
}

::Resultado<Resultado> probar(Estados& estados, const std::function<void(const ordered_json&)>& al_medir,
                              double duracion) {
  auto& eng = enganches_de(estados);
  {
    auto g = estados.obtener<Sessions>().bloquear();
    if (g) return error(fallos::humanizar("hay una grabación en curso; para antes de probar"));
  }
  if (eng.dictando(estados)) return error(fallos::humanizar("estás dictando: termina el dictado antes de probar"));
  if (auto e = exigir_microfono(estados)) return error(fallos::humanizar(*e));
  Preparada p;
  p.opciones = eng.opciones_del_microfono;
  p.limites = eng.limites_de_kqtap;
  p.microfono = estados.obtener<MicrofonoParaLaSiguiente>().ver();
  if (!p.microfono)
    if (auto db = estados.buscar<db::Db>()) p.microfono = mic_setting(*db);
  if (capture_system_setting(estados)) {
    p.sistema_pedido = true;
    p.herramienta = eng.ruta_de_kqtap();
    // A missing tool does not refuse the test: the microphone is still judged, and the system
    // track ends as NoArranco with its problem drawn from this text.
    if (!p.herramienta) p.falta = sidecar::mensaje_falta();
  }
  auto& bandera = estados.obtener<PruebaDePistas>().activa;
  // exchange makes check and claim one step, so of two simultaneous calls only one goes on. The
  // other returns before bajar exists and so leaves the first one's flag up.
  if (bandera.exchange(true))
    return error(fallos::humanizar("espera a que termine la prueba de tus dos pistas: son 5 segundos"));
  // Lowers the flag on every way out from here, failures included.
  struct Bajar {
    std::atomic<bool>& b;
    ~Bajar() { b.store(false, std::memory_order_release); }
  } bajar{bandera};

  auto r = tareas::en_bloqueo([&] { return la_prueba(p, al_medir, duracion); });
  if (!r) return error("no se pudo probar: " + r.error());
  auto& hecho = r.valor();
  if (!hecho) return error(fallos::humanizar(hecho.error()));
  registro::escribir(std::string("[prueba] tu voz: ") + nombre_de(hecho.valor().microfono.estado) +
                     " · la llamada: " + nombre_de(hecho.valor().sistema.estado) + " · salida: " +
                     depurado(hecho.valor().salida ? std::optional<std::string>(hecho.valor().salida->nombre)
                                                   : std::nullopt));
  return std::move(hecho.valor());
}

}  // namespace dos_pistas

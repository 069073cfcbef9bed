#include "grabacion/audio_del_sistema.hpp"

#include <algorithm>
#include <cmath>

#include "base/json.hpp"
#include "base/registro.hpp"
#include "grabacion/huecos.hpp"
#include "grabacion/sistema/comun.hpp"
#include "grabacion/sistema/seguimiento.hpp"

namespace system_audio {

std::atomic<bool> SE_OYO_EL_SISTEMA{false};

namespace {

constexpr double UMBRAL_DE_SONIDO = 0.004;
constexpr double LLAMADA_MAX_HZ = 24000;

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
    huecos::anadir(tramos, desde, hasta);
  }
}

void SinEntrega::anotar_hueco(double desde, double hasta) {
  const double a = std::floor(std::max(0.0, desde));
  const double b = std::max(std::ceil(hasta), a + 1);
  registro::escribir("[tap] la pista no tiene audio de la llamada del " + con_formato("%.1f", desde) + "s al " +
                     con_formato("%.1f", hasta) + "s: kqtap no estaba grabando");
  huecos::anadir(tramos, a, b);
}

void Tracker::al_hueco(double desde, double hasta, const std::string& causa) {
  const bool perdido = causa == "disk" || causa == "reader";
  // A tool that waited for the app's own stream waited for its disk when
  // one of the stream's writes lasted meanwhile.
  const bool del_disco = causa == "disk" || (causa == "reader" && con_flujo && flujo_se_atasco);
  if (perdido) flujo_se_atasco = false;
  const std::string rato = "del " + con_formato("%.1f", desde) + "s al " + con_formato("%.1f", hasta) + "s";
  if (del_disco) {
    registro::escribir("[tap] el disco no guardó a tiempo el audio de la llamada " + rato +
                       " de la pista: ese rato es silencio");
    huecos::anadir(sin_entrega.del_disco, desde, hasta);
    return;
  }
  // Less than a second without audio while the tool stood still is no gap
  // a person misses.
  if (!perdido && (causa != "held" || hasta - desde < 1)) return;
  if (perdido)
    registro::escribir("[tap] el audio de la llamada " + rato +
                       " de la pista no se pudo escribir a tiempo (el disco no respondía): ese rato es silencio");
  else
    registro::escribir("[tap] kqtap estuvo detenido y no llegó audio de la llamada " + rato +
                       " de la pista: ese rato es silencio");
  huecos::anadir(sin_entrega.tramos, desde, hasta);
}

std::optional<Instante> Tracker::atasco_del_disco() const {
  return con_flujo ? atasco_del_flujo : atasco_de_la_herramienta;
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
    } else if (ev == "gap") {
      informa_de_huecos = true;
      auto a = numero(j, "from"), b = numero(j, "to");
      auto c = j.find("cause");
      if (a && b && c != j.end() && c->is_string()) al_hueco(*a, *b, c->get<std::string>());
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
    // Its writer's state: a write that lasts is the disk (or the reader)
    // that stopped.
    if (auto e = numero(j, "stalled")) {
      informa_de_huecos = true;
      if (*e >= 0.3)
        atasco_de_la_herramienta = ahora - std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(*e));
      else
        atasco_de_la_herramienta.reset();
    }
    perdiendo = perdio;
    // A tool that says its gaps says the lost audio's as well: the server
    // delivered it, so it is no stretch without frames.
    const bool perdida_a_inferir = perdio && !informa_de_huecos;
    // A tool started again: the time it padded before its first audio is
    // the stretch it was not running.
    if (hueco_desde && frames > 0) {
      sin_entrega.anotar_hueco(*hueco_desde, *hueco_desde + padded);
      hueco_desde.reset();
    }
    if (hueco_desde) {
      // Still that stretch.
    } else if ((llego || perdio) && !perdida_a_inferir) {
      if (sin_entrega.abierta) sin_entrega.cerrar(*sin_entrega.abierta, segundos);
    } else if (!perdida_a_inferir && rate && *rate <= LLAMADA_MAX_HZ) {
      if (sin_entrega.abierta) sin_entrega.cerrar(*sin_entrega.abierta, segundos);
    } else if (!sin_entrega.abierta) {
      sin_entrega.abierta = segundos;
      sin_entrega.perdida = perdida_a_inferir;
    } else if (perdida_a_inferir) {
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

namespace {

std::string hace_segundos(Instante desde, Instante ahora) {
  return std::to_string(static_cast<long long>(std::floor(segundos_entre(desde, ahora))));
}

}  // namespace

std::string disco_sin_responder(Instante desde, Instante ahora, bool perdiendo) {
  return "el disco no responde: hace " + hace_segundos(desde, ahora) +
         " s que no se guarda el audio de la llamada y lo que dice la otra persona " +
         (perdiendo ? "ya no cabe en memoria: ese rato quedará en silencio en la grabación"
                    : "espera en memoria");
}

SystemStatus estado_de(const Tracker& t, Instante ahora, std::chrono::milliseconds linea_vieja) {
  SystemStatus s;
  s.device = t.salida;
  s.problem = t.fallo_escritura ? t.fallo_escritura : t.aviso;
  // What is stalled now comes before what the tool said last: a disk that
  // holds up the track, or the tool itself standing still.
  const auto atasco = t.atasco_del_disco();
  if (!t.fallo_escritura && t.arrancado && atasco && ahora - *atasco >= std::chrono::seconds(1)) {
    s.problem = disco_sin_responder(*atasco, ahora, t.perdiendo);
  } else if (!t.fallo_escritura && t.arrancado && t.vivo && ahora - t.ultima_linea > linea_vieja * 3 / 4) {
    // A tool whose lines stop (held up: a loaded machine, a debugger,
    // SIGSTOP) is said to be stopped a quarter sooner than it counts as not
    // alive: its lines come every second.
    s.problem = "la captura del audio de la llamada está detenida desde hace " + hace_segundos(t.ultima_linea, ahora) +
                " s: si no vuelve a responder pronto, se perderá lo que dice la otra persona";
  }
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
  if (ahora - t.ultima_linea > linea_vieja) {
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

}  // namespace system_audio

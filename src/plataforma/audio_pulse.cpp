#include "plataforma/audio_pulse.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/registro.hpp"
#include "plataforma/permisos.hpp"

namespace plataforma {

using namespace recorder;

namespace {

// Device ids: sources count from 1, sinks from SUMIDERO + 1, so that both
// kinds share one id space as the core expects.
constexpr DeviceId SUMIDERO = 0x40000000u;

struct Fuente {
  std::uint32_t indice = 0;
  std::string nombre, descripcion, bus, forma, puerto;
  bool monitor = false;
  pa_sample_spec spec{};
};

struct Foto {
  bool ok = false;
  std::vector<Fuente> fuentes, sumideros;
  std::string fuente_por_defecto, sumidero_por_defecto;
};

std::atomic<std::uint64_t> g_preguntas{0};

std::string prop(pa_proplist* p, const char* k) {
  const char* v = p ? pa_proplist_gets(p, k) : nullptr;
  return v ? v : "";
}

class Pulse final : public AudioDelSistema, public std::enable_shared_from_this<Pulse> {
 public:
  ~Pulse() override {
    if (ml_) pa_threaded_mainloop_stop(ml_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_) pa_threaded_mainloop_free(ml_);
  }

  // Starts the loop and makes the first connection attempt. The object is
  // usable even when it fails: every read tries again, with a growing wait
  // between attempts, so a server that starts later (or restarts) is found.
  Hecho conectar(const std::string& app) {
    app_ = app;
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) return error("no se pudo crear el bucle de audio");
    if (pa_threaded_mainloop_start(ml_) < 0) return error("no se pudo arrancar el bucle de audio");
    pa_threaded_mainloop_lock(ml_);
    auto r = conectar_bloqueado();
    pa_threaded_mainloop_unlock(ml_);
    return r;
  }

  // Whether the context is ready now; reconnects when the wait since the
  // last failed attempt has passed. The mainloop is locked.
  bool asegurar_bloqueado() {
    if (ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY) return true;
    const auto ahora = std::chrono::steady_clock::now();
    if (ahora < proxima_) return false;
    const bool habia = conectado_alguna_vez_;
    auto r = conectar_bloqueado();
    if (r && habia) registro::escribir("[audio] conectado de nuevo con el servidor de sonido");
    return r.ok();
  }

 private:
  Hecho conectar_bloqueado() {
    guardada_ok_ = false;
    grabadores_ok_ = false;
    suscrito_ = false;
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    auto fallar = [this](std::string e) -> Hecho {
      proxima_ = std::chrono::steady_clock::now() + espera_;
      espera_ = std::min(espera_ * 2, std::chrono::milliseconds(2000));
      // Noted again whenever the reason changes: a server that was missing
      // and now refuses us is a denied microphone, not an unknown one.
      if (!sin_servidor_ || e != ultimo_fallo_) {
        sin_servidor_ = true;
        ultimo_fallo_ = e;
        plataforma::anotar_servidor_de_sonido(false, e);
      }
      return error(std::move(e));
    };
    pa_proplist* pl = pa_proplist_new();
    pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, app_.c_str());
    ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), app_.c_str(), pl);
    pa_proplist_free(pl);
    if (!ctx_) return fallar("no se pudo crear el contexto de audio");
    pa_context_set_state_callback(ctx_, [](pa_context*, void* u) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0); }, ml_);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fallar(pa_strerror(pa_context_errno(ctx_)));
    while (true) {
      auto st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return fallar(pa_strerror(pa_context_errno(ctx_)));
      pa_threaded_mainloop_wait(ml_);
    }
    suscribir_bloqueado();
    espera_ = std::chrono::milliseconds(250);
    proxima_ = {};
    conectado_alguna_vez_ = true;
    if (sin_servidor_) {
      sin_servidor_ = false;
      plataforma::anotar_servidor_de_sonido(true, "");
    }
    return hecho();
  }

  // The server tells this context of every change to its inputs, outputs
  // and defaults, and to the captures applications hold; until it does, the
  // devices and the captures last read still stand (see leer_del_servidor
  // and apps_que_graban). Nothing is kept before the server confirms.
  void suscribir_bloqueado() {
    pa_context_set_subscribe_callback(
        ctx_,
        [](pa_context*, pa_subscription_event_type_t t, std::uint32_t, void* u) {
          auto* p = static_cast<Pulse*>(u);
          if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT)
            ++p->cambios_de_grabadores_;
          else
            ++p->cambios_;
        },
        this);
    auto mascara = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                          PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD |
                                          PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    auto* op = pa_context_subscribe(
        ctx_, mascara,
        [](pa_context* ctx, int ok, void* u) {
          auto* p = static_cast<Pulse*>(u);
          if (ctx == p->ctx_) p->suscrito_ = ok != 0;
        },
        this);
    if (op) pa_operation_unref(op);
  }

  std::string app_;
  std::chrono::steady_clock::time_point proxima_{};
  std::chrono::milliseconds espera_{250};
  bool conectado_alguna_vez_ = false;
  bool sin_servidor_ = false;
  std::string ultimo_fallo_;  // the failure last noted while without a server

 public:
  // ------------------------------------------------------------ reading

  struct Ctx {
    Pulse* p;
    Foto* f;
    int pendientes = 3;
  };
  static void uno_menos(Ctx* c) {
    --c->pendientes;
    pa_threaded_mainloop_signal(c->p->ml_, 0);
  }
  // Inputs and outputs describe themselves alike; only an input can be the
  // monitor of an output.
  template <class Info>
  static void anotar(Ctx* c, const Info* i, int eol, std::vector<Fuente> Foto::*lista) {
    if (eol) {
      uno_menos(c);
      return;
    }
    Fuente s;
    s.indice = i->index;
    s.nombre = i->name ? i->name : "";
    s.descripcion = i->description ? i->description : "";
    if constexpr (std::is_same_v<Info, pa_source_info>) s.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    s.spec = i->sample_spec;
    s.bus = prop(i->proplist, PA_PROP_DEVICE_BUS);
    s.forma = prop(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    if (i->active_port && i->active_port->name) s.puerto = i->active_port->name;
    (c->f->*lista).push_back(std::move(s));
  }

  // What the server says now, or what it said at the first read of this
  // thread's current UnaLectura.
  Foto leer() {
    struct Guardada {
      std::uint64_t capa = 0, lectura = 0;
      Foto foto;
    };
    thread_local Guardada guardada;
    const std::uint64_t lectura = UnaLectura::actual();
    if (lectura != 0 && guardada.lectura == lectura && guardada.capa == serie_) return guardada.foto;
    Foto f = leer_del_servidor();
    if (lectura != 0 && f.ok) guardada = {serie_, lectura, f};
    return f;
  }

  // The devices as the server has them: asked again only once the server
  // has said something changed since the last answer (a recording's status
  // reads them four times a second, and each question wakes the server and
  // this process's audio thread).
  Foto leer_del_servidor() {
    Foto f;
    pa_threaded_mainloop_lock(ml_);
    if (!asegurar_bloqueado()) {
      pa_threaded_mainloop_unlock(ml_);
      return f;
    }
    if (suscrito_ && guardada_ok_ && cambios_ == cambios_de_la_guardada_) {
      f = guardada_;
      pa_threaded_mainloop_unlock(ml_);
      return f;
    }
    // A change told while the answer comes makes the next read ask again.
    const std::uint64_t cambios = cambios_;
    ++g_preguntas;
    Ctx c{this, &f};
    auto* o1 = pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* c = static_cast<Ctx*>(u);
          if (i) {
            c->f->fuente_por_defecto = i->default_source_name ? i->default_source_name : "";
            c->f->sumidero_por_defecto = i->default_sink_name ? i->default_sink_name : "";
          }
          uno_menos(c);
        },
        &c);
    auto* o2 = pa_context_get_source_info_list(
        ctx_,
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          anotar(static_cast<Ctx*>(u), i, eol, &Foto::fuentes);
        },
        &c);
    auto* o3 = pa_context_get_sink_info_list(
        ctx_,
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          anotar(static_cast<Ctx*>(u), i, eol, &Foto::sumideros);
        },
        &c);
    bool ok = o1 && o2 && o3;
    if (ok) {
      while (c.pendientes > 0 && pa_context_get_state(ctx_) == PA_CONTEXT_READY) pa_threaded_mainloop_wait(ml_);
    }
    for (auto* o : {o1, o2, o3}) {
      if (!o) continue;
      if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
      pa_operation_unref(o);
    }
    f.ok = ok && c.pendientes == 0;
    guardada_ok_ = f.ok;
    if (f.ok) {
      guardada_ = f;
      cambios_de_la_guardada_ = cambios;
    }
    pa_threaded_mainloop_unlock(ml_);
    return f;
  }

  static const Fuente* buscar(const Foto& f, DeviceId id) {
    if (!f.ok || id == 0) return nullptr;
    const auto& lista = id > SUMIDERO ? f.sumideros : f.fuentes;
    const std::uint32_t idx = (id > SUMIDERO ? id - SUMIDERO : id) - 1;
    for (const auto& s : lista)
      if (s.indice == idx) return &s;
    return nullptr;
  }

  std::optional<std::vector<DeviceId>> dispositivos() override {
    auto f = leer();
    if (!f.ok) return std::nullopt;
    std::vector<DeviceId> out;
    for (auto& s : f.fuentes)
      if (!s.monitor) out.push_back(s.indice + 1);
    for (auto& s : f.sumideros) out.push_back(SUMIDERO + s.indice + 1);
    return out;
  }
  bool tiene_entrada(DeviceId id) override { return id != 0 && id < SUMIDERO && buscar(leer(), id); }
  bool tiene_salida(DeviceId id) override { return id > SUMIDERO && buscar(leer(), id); }
  std::optional<std::string> nombre(DeviceId id) override {
    auto f = leer();
    auto* s = buscar(f, id);
    if (!s) return std::nullopt;
    return s->descripcion.empty() ? s->nombre : s->descripcion;
  }
  std::optional<std::string> uid(DeviceId id) override {
    auto f = leer();
    auto* s = buscar(f, id);
    if (!s) return std::nullopt;
    return s->nombre;
  }
  std::optional<std::uint32_t> transporte(DeviceId id) override {
    auto f = leer();
    auto* s = buscar(f, id);
    if (!s) return std::nullopt;
    if (s->bus == "bluetooth") return TRANSPORTE_BLUETOOTH;
    if (s->bus == "usb") return TRANSPORTE_USB;
    if (s->bus == "firewire") return TRANSPORTE_FIREWIRE;
    if (s->bus == "thunderbolt") return TRANSPORTE_THUNDERBOLT;
    // The machine's own sound chip sits on the PCI bus or the SoC platform bus.
    if (s->forma == "internal" || s->bus == "pci" || s->bus == "platform" || s->bus == "isa")
      return TRANSPORTE_INTEGRADO;
    return TRANSPORTE_VIRTUAL;
  }
  std::optional<std::uint32_t> fuente(DeviceId id, Ambito ambito) override {
    if (ambito != Ambito::Salida || id < SUMIDERO) return std::nullopt;
    auto f = leer();
    auto* s = buscar(f, id);
    if (!s) return std::nullopt;
    return fuente_por_puerto(s->puerto, s->forma);
  }
  Resultado<Configuracion> configuracion_de_entrada(DeviceId id) override {
    if (id >= SUMIDERO) return error("no es una entrada");
    auto f = leer();
    auto* s = buscar(f, id);
    if (!s) return error("la entrada ya no existe");
    // The server converts any native format, so capture always asks for floats.
    Configuracion c;
    c.canales = s->spec.channels;
    c.rate = s->spec.rate;
    c.formato = FormatoDeMuestra::F32;
    c.nombre_formato = "F32";
    return c;
  }
  std::optional<DeviceId> entrada_por_defecto() override {
    auto f = leer();
    if (!f.ok) return std::nullopt;
    for (auto& s : f.fuentes)
      if (s.nombre == f.fuente_por_defecto) return s.indice + 1;
    return std::nullopt;
  }
  std::optional<DeviceId> salida_por_defecto() override {
    auto f = leer();
    if (!f.ok) return std::nullopt;
    for (auto& s : f.sumideros)
      if (s.nombre == f.sumidero_por_defecto) return SUMIDERO + s.indice + 1;
    return std::nullopt;
  }

  // Asked four times a second through a recording (the call watcher): the
  // captures are read again only once the server has told of a change to
  // them or to the devices.
  std::vector<std::string> apps_que_graban() override {
    std::vector<std::string> out;
    auto foto = leer();
    if (!foto.ok) return out;
    pa_threaded_mainloop_lock(ml_);
    if (suscrito_ && grabadores_ok_ && cambios_de_grabadores_ == grabadores_leidos_en_ &&
        cambios_ == dispositivos_de_los_grabadores_) {
      out = grabadores_;
      pa_threaded_mainloop_unlock(ml_);
      return out;
    }
    const std::uint64_t cambios = cambios_de_grabadores_, dispositivos = cambios_;
    ++g_preguntas;
    struct Ctx {
      Pulse* p;
      const Foto* f;
      std::vector<std::string>* out;
      bool fin = false, ok = false;
    } c{this, &foto, &out};
    auto* op = pa_context_get_source_output_info_list(
        ctx_,
        [](pa_context*, const pa_source_output_info* i, int eol, void* u) {
          auto* c = static_cast<Ctx*>(u);
          if (eol) {
            c->fin = true;
            c->ok = eol > 0;
            pa_threaded_mainloop_signal(c->p->ml_, 0);
            return;
          }
          if (i->corked) return;
          for (auto& s : c->f->fuentes)
            if (s.indice == i->source && s.monitor) return;
          std::string id = prop(i->proplist, "pipewire.access.portal.app_id");
          if (id.empty()) id = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
          if (id.empty()) id = prop(i->proplist, PA_PROP_APPLICATION_NAME);
          if (!id.empty()) c->out->push_back(id);
        },
        &c);
    if (op) {
      while (!c.fin && pa_context_get_state(ctx_) == PA_CONTEXT_READY) pa_threaded_mainloop_wait(ml_);
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    // A change told while the answer comes makes the next call ask again.
    grabadores_ok_ = op && c.ok;
    if (grabadores_ok_) {
      grabadores_ = out;
      grabadores_leidos_en_ = cambios;
      dispositivos_de_los_grabadores_ = dispositivos;
    }
    pa_threaded_mainloop_unlock(ml_);
    return out;
  }

  std::string permiso_de_microfono() override { return "granted"; }

  // ------------------------------------------------------------ streams

  class FlujoPulse final : public Flujo {
   public:
    FlujoPulse(std::shared_ptr<Pulse> p, Llamadas ll) : p_(std::move(p)), ll_(std::move(ll)) {}
    ~FlujoPulse() override {
      pa_threaded_mainloop_lock(p_->ml_);
      cerrando_ = true;
      if (s_) {
        pa_stream_set_read_callback(s_, nullptr, nullptr);
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
        s_ = nullptr;
      }
      pa_threaded_mainloop_unlock(p_->ml_);
    }

    Hecho conectar(const std::string& fuente, const Configuracion& c) {
      pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, c.rate, std::uint8_t(c.canales)};
      if (!pa_sample_spec_valid(&ss)) return error("formato de muestra no válido");
      auto* ml = p_->ml_;
      pa_threaded_mainloop_lock(ml);
      s_ = pa_stream_new(p_->ctx_, "Micrófono", &ss, nullptr);
      if (!s_) {
        std::string e = pa_strerror(pa_context_errno(p_->ctx_));
        pa_threaded_mainloop_unlock(ml);
        return error(e);
      }
      pa_stream_set_state_callback(s_, &FlujoPulse::al_estado, this);
      pa_stream_set_read_callback(s_, &FlujoPulse::al_leer, this);
      pa_buffer_attr ba;
      std::memset(&ba, 0xff, sizeof ba);
      // The delivery the caller asks (100 ms for a meeting's track, as the
      // system-audio tool asks, 50 ms for a dictation): every delivery wakes
      // the server's and our audio threads, and at 20 ms those wakeups were
      // most of what a recording cost the processor. The level the page
      // shows is the peak since its last look, twice a second, so it does
      // not change.
      ba.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t{c.entrega_ms} * 1000, &ss));
      auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
      if (pa_stream_connect_record(s_, fuente.c_str(), &ba, flags) < 0) {
        std::string e = pa_strerror(pa_context_errno(p_->ctx_));
        pa_threaded_mainloop_unlock(ml);
        return error(e);
      }
      while (true) {
        auto st = pa_stream_get_state(s_);
        if (st == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(st)) {
          std::string e = pa_strerror(pa_context_errno(p_->ctx_));
          pa_threaded_mainloop_unlock(ml);
          return error(e);
        }
        pa_threaded_mainloop_wait(ml);
      }
      listo_ = true;
      pa_threaded_mainloop_unlock(ml);
      return hecho();
    }

    Hecho iniciar() override {
      auto* ml = p_->ml_;
      pa_threaded_mainloop_lock(ml);
      struct Ctx {
        pa_threaded_mainloop* ml;
        int ok = -1;
      } c{ml};
      auto* op = pa_stream_cork(
          s_, 0,
          [](pa_stream*, int ok, void* u) {
            auto* c = static_cast<Ctx*>(u);
            c->ok = ok ? 1 : 0;
            pa_threaded_mainloop_signal(c->ml, 0);
          },
          &c);
      if (!op) {
        std::string e = pa_strerror(pa_context_errno(p_->ctx_));
        pa_threaded_mainloop_unlock(ml);
        return error(e);
      }
      while (c.ok < 0 && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml);
      pa_operation_unref(op);
      pa_threaded_mainloop_unlock(ml);
      if (c.ok != 1) return error("el servidor de audio no arrancó la captura");
      return hecho();
    }

   private:
    static void al_estado(pa_stream* s, void* u) {
      auto* f = static_cast<FlujoPulse*>(u);
      auto st = pa_stream_get_state(s);
      if (!f->cerrando_ && f->listo_ && !PA_STREAM_IS_GOOD(st) && f->ll_.error) {
        // A stream that may not move dies with its source: the device is gone.
        f->ll_.error(ErrorDeFlujo{true, pa_strerror(pa_context_errno(f->p_->ctx_))});
      }
      pa_threaded_mainloop_signal(f->p_->ml_, 0);
    }
    static void al_leer(pa_stream* s, std::size_t, void* u) {
      auto* f = static_cast<FlujoPulse*>(u);
      const void* datos;
      std::size_t n;
      while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &datos, &n) < 0) return;
        if (n == 0) break;
        if (datos && f->ll_.datos_f32) {
          f->ll_.datos_f32(std::span<const float>(static_cast<const float*>(datos), n / sizeof(float)));
        }
        pa_stream_drop(s);
      }
    }

    std::shared_ptr<Pulse> p_;
    Llamadas ll_;
    pa_stream* s_ = nullptr;
    bool cerrando_ = false;
    bool listo_ = false;
  };

  Resultado<std::unique_ptr<Flujo>> abrir_flujo(DeviceId id, const Configuracion& c, Llamadas ll) override {
    auto f = leer();
    auto* s = buscar(f, id);
    if (!s || id >= SUMIDERO) return error("la entrada ya no existe");
    auto flujo = std::make_unique<FlujoPulse>(shared_from_this(), std::move(ll));
    auto r = flujo->conectar(s->nombre, c);
    if (!r) return error(r.error());
    return std::unique_ptr<Flujo>(std::move(flujo));
  }

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  // Under the loop's lock: the changes the server told, and the last answer.
  std::uint64_t cambios_ = 0, cambios_de_la_guardada_ = 0;
  bool suscrito_ = false, guardada_ok_ = false;
  Foto guardada_;
  // Likewise for the applications' captures: the changes told, and the
  // applications last read with the counts they were read at.
  std::uint64_t cambios_de_grabadores_ = 0, grabadores_leidos_en_ = 0, dispositivos_de_los_grabadores_ = 0;
  bool grabadores_ok_ = false;
  std::vector<std::string> grabadores_;
  // This layer among the ones made in the process, for what a thread keeps.
  inline static std::atomic<std::uint64_t> series_{0};
  const std::uint64_t serie_ = ++series_;
};

}  // namespace

std::uint64_t preguntas_al_servidor_de_sonido() { return g_preguntas.load(); }

Resultado<std::shared_ptr<AudioDelSistema>> conectar_audio_pulse(const std::string& nombre_app) {
  auto p = std::make_shared<Pulse>();
  auto r = p->conectar(nombre_app);
  if (!r) return error(r.error());
  return std::shared_ptr<AudioDelSistema>(p);
}

std::pair<std::shared_ptr<AudioDelSistema>, std::optional<std::string>> audio_pulse_que_reconecta(
    const std::string& nombre_app) {
  auto p = std::make_shared<Pulse>();
  auto r = p->conectar(nombre_app);
  return {std::shared_ptr<AudioDelSistema>(p), r ? std::nullopt : std::optional<std::string>(r.error())};
}

}  // namespace plataforma

/*
 * Opens an input, starts the threads that record it and closes them again, while a shared block of
 * counters and texts reports how the take is going. start_inner picks a device, starts the writer,
 * opens the input and then starts the watcher. The device callback turns samples into floats,
 * updates the peak and time stamps and hands packets to the writer through a bounded channel.
 * Closing runs in the opposite direction: the input ends first, which lets the channel run dry,
 * and then the writer is joined. Health snapshots read the shared block while those threads run,
 * so its fields are atomics or sit behind a mutex.
 */
#include "grabacion/microfono.hpp"
#include "base/json.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>

#include "grabacion/eco/avisos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"

namespace recorder {

// ---------------------------------------------------------------- Shared

std::optional<std::string> Shared::dispositivo() const {
  std::lock_guard l(m_device);
  return device;
}

// The two locks are taken one after the other and released before avisar takes a third, so no call
// here holds two at once. A new device also clears the standing problem, which is how a lost input
// stops being reported.
void Shared::cambio_a(std::optional<std::string> nombre, std::optional<std::string> aviso) {
  {
    std::lock_guard l(m_device);
    device = std::move(nombre);
  }
  {
    std::lock_guard l(m_problem);
    problem.reset();
  }
  if (aviso) avisar(*aviso);
}

void Shared::avisar(const std::string& texto) {
  std::lock_guard l(m_notice);
  // A repeated text is logged once but its time stamp is renewed below, so a notice that keeps
  // coming stays visible in health without filling the log.
  if (!notice || notice->first != texto) registro::escribir("[rec] " + texto);
  notice = std::make_pair(texto, relojes.activo());
}

void Shared::quedarse_sin_entrada(const std::string& problema, const std::optional<std::string>& detalle) {
  std::lock_guard l(m_problem);
  // The same problem may be reported again and again while it lasts; the comparison keeps it to
  // one log line until cambio_a clears it or another text replaces it.
  if (problem == problema) return;
  registro::escribir("[rec] " + problema + " " + detalle.value_or(""));
  problem = problema;
}

// Each failure is logged but the first text is the one kept, since later ones tend to follow from
// it. Unlike a problem, a failure is not cleared by cambio_a.
void Shared::fail(const std::string& texto) {
  registro::escribir("[rec] " + texto);
  failed = true;
  std::lock_guard l(m_error);
  if (!error) error = texto;
}

double Shared::segundos_de_pista() const {
  // Sums audio and both kinds of silence at 16 kHz: 16000 written, 8000 padded and 8000 without
  // room give 2.0 seconds.
  return double(written_samples.load() + padded_samples.load() + sin_guardar.load()) / 16000.0;
}

std::optional<Corte> Shared::leer_corte() const {
  std::lock_guard l(m_corte);
  return corte;
}

std::optional<std::string> problema_de_permiso(std::string_view p) {
  if (p == "denied")
    return std::string(
        "permiso de micrófono denegado: el servidor de sonido no deja a Nuvaro oírte; revisa la entrada en la "
        "configuración del sistema › Sonido");
  if (p == "restricted")
    return std::string(
        "el micrófono está restringido en este equipo por una política del sistema (control parental o perfil de "
        "gestión) y no se puede conceder desde Ajustes");
  // Other states, "undetermined" included, give no refusal; health treats that one apart because
  // it needs the elapsed time as well.
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const Health& h) {
  j = nlohmann::ordered_json::object();
  j["level"] = h.level;
  j["device"] = o_nulo(h.device);
  j["seconds"] = h.seconds;
  j["healthy"] = h.healthy;
  j["problem"] = o_nulo(h.problem);
  j["droppedChunks"] = h.dropped_chunks;
  j["pausedSeconds"] = h.paused_seconds;
  j["microphone"] = h.microphone;
  j["notice"] = o_nulo(h.notice);
}

std::string entre_comillas(const std::optional<std::string>& name) {
  return name ? "«" + *name + "»" : std::string("el micrófono");
}

std::string sin_otro_microfono(const std::optional<std::string>& name) {
  return "se desconectó " + entre_comillas(name) +
         " y no hay otro micrófono: tu voz no se está grabando hasta que conectes uno";
}

// ---------------------------------------------------------------- devices

Eleccion pick_input(const std::optional<std::string>& name) {
  // Walks the devices for a usable input with that exact name. A match whose configuration cannot
  // be read is passed over and the search goes on. Failing that, the default input counts as
  // outcome 1 if a name was asked for and 0 if none was; with outcome 2 the id means nothing.
  auto a = audio();
  if (name) {
    if (auto lista = a->dispositivos()) {
      for (DeviceId id : *lista) {
        if (!a->tiene_entrada(id)) continue;
        auto n = a->nombre(id);
        if (!n || *n != *name) continue;
        if (!a->configuracion_de_entrada(id).ok()) continue;
        return {id, 0};
      }
    }
  }
  if (auto def = a->entrada_por_defecto()) return {*def, name ? 1 : 0};
  return {0, 2};
}

namespace {

// Keeps a Bluetooth headset's microphone from being recorded when it only
// became the default input because the headphones connected: recording with
// it would switch the headphones into their call mode.
std::optional<DeviceId> regla_de_auriculares(const std::string& previo) {
  auto a = audio();
  // The microphone used before is the preferred way out; the machine's own one is looked up
  // further down, when that one is no longer present.
  std::optional<eco::Dispositivo> anterior;
  for (DeviceId id : eco::lista_del_sistema()) {
    if (!a->tiene_entrada(id)) continue;
    auto d = eco::describir(id, Ambito::Entrada);
    if (d && d->nombre == previo) {
      anterior = d;
      break;
    }
  }
  auto def = a->entrada_por_defecto();
  if (!def) return std::nullopt;
  auto actual = eco::describir(*def, Ambito::Entrada);
  if (!actual) return std::nullopt;
  std::optional<eco::Dispositivo> propio;
  if (!anterior) propio = eco::microfono_de_la_mac();
  if (!anterior && !propio) return std::nullopt;
  auto salidas = eco::salidas();
  if (salidas.empty() || !eco::es_bluetooth(actual->transporte)) return std::nullopt;
  // The headset is recognised by its name: a Bluetooth default input that shares its name with one
  // of the outputs is taken to be the same headphones.
  bool comparte = std::any_of(salidas.begin(), salidas.end(), [&](auto& s) { return s.nombre == actual->nombre; });
  if (!comparte) return std::nullopt;
  const auto& alternativa = anterior ? *anterior : *propio;
  // When the alternative is the current default itself there is nothing to switch to, so the
  // caller keeps its choice.
  if (alternativa.nombre == actual->nombre) return std::nullopt;
  auto e = pick_input(alternativa.nombre);
  if (e.outcome == 2) return std::nullopt;
  return e.id;
}

// Builds the function the audio layer calls with each buffer. The closure owns its sender and its
// fraction of a sample, so every opening of an input starts with a fresh remainder, while the
// counters in Shared carry on across openings.
template <class T>
std::function<void(std::span<const T>)> llamada_de_datos(CanalDePaquetes::Emisor emisor, std::shared_ptr<Shared> sh,
                                                          double opened, std::uint16_t canales, std::uint32_t rate) {
  // The part of a 16 kHz sample that audio without room left over.
  double fraccion = 0;
  return [emisor = std::move(emisor), sh = std::move(sh), opened, canales, rate,
          fraccion](std::span<const T> s) mutable {
    auto ms = [&] {
      double d = sh->relojes.activo() - opened;
      // Converting a negative double to an unsigned integer is undefined, so a clock reading
      // before the opening counts as 0.
      return d > 0 ? std::uint64_t(d * 1000.0) : std::uint64_t(0);
    };
    sh->last_callback_ms.store(ms(), std::memory_order_relaxed);
    sh->input_frames.fetch_add(s.size() / canales, std::memory_order_relaxed);
    std::vector<float> copia(s.size());
    float pico = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      float v;
      if constexpr (std::is_same_v<T, float>) {
        v = s[i];
      } else {
        // Full positive scale becomes 1.0: 16384 gives about 0.5, and -32768 falls just below -1.
        v = float(s[i]) / 32767.0f;
      }
      copia[i] = v;
      float m = std::fabs(v);
      if (m > pico) pico = m;  // NaN compares false and is skipped
    }
    // Non-negative floats order the same way as their bit patterns (0.5 is 0x3F000000, 1.0 is
    // 0x3F800000), so the maximum can be kept in an integer atomic. A failed exchange reloads the
    // current value, and the loop ends once that is at least as large, even if health has just
    // reset it to 0.
    std::uint32_t bits = std::bit_cast<std::uint32_t>(pico);
    std::uint32_t actual = sh->peak.load(std::memory_order_relaxed);
    while (bits > actual && !sh->peak.compare_exchange_weak(actual, bits, std::memory_order_relaxed)) {
    }
    if (pico > 0.02f) sh->last_sound_ms.store(ms(), std::memory_order_relaxed);
    const std::size_t frames = s.size() / canales;
    // The packet carries the count of lost samples as it stood before this buffer, which tells the
    // writer how much silence belongs ahead of it. A buffer that does not fit raises the count
    // afterwards, so it shows up in the next packet that gets through.
    if (!emisor.intentar(Paquete{Muestras{std::move(copia), sh->sin_sitio.load(std::memory_order_relaxed)}})) {
      sh->dropped_chunks.fetch_add(1);
      // Its length in the track's samples, so the writer puts as much silence
      // where it belonged.
      fraccion += double(frames) * 16000.0 / double(rate ? rate : 16000);
      // Whole samples are counted and the remainder is carried, so rounding does not add up. At 48
      // kHz, 512 frames are 170.67 samples: the first loss counts 170, and the second, with 0.67
      // carried over, counts 171.
      const auto n = std::uint64_t(fraccion);
      fraccion -= double(n);
      sh->sin_sitio.fetch_add(n, std::memory_order_relaxed);
    }
  };
}

}  // namespace

Resultado<Entrada> abrir_entrada(DeviceId id, CanalDePaquetes::Emisor emisor, std::shared_ptr<Shared> shared,
                                 double opened) {
  auto a = audio();
  auto conf = a->configuracion_de_entrada(id);
  if (!conf) return error("no se pudo leer la configuración del micrófono: " + conf.error());
  Configuracion c = conf.valor();
  // The data callback divides by the channel count, so zero must not reach it.
  if (c.canales == 0) c.canales = 1;
  c.entrega_ms = shared->entrega_ms;
  // Shared between the error callback, which sets it on the stream's side, and the returned
  // Entrada, where its holder can see that the device has gone.
  auto lost = std::make_shared<std::atomic<bool>>(false);
  // The format goes into the channel before the stream exists, so the writer knows the rate and
  // channels of the samples that follow. It matters at a reopening too, where the new device may
  // differ from the last.
  if (!emisor.enviar(Paquete{Formato{c.rate, c.canales}})) {
    registro::escribir("[rec] el escritor de audio se cayó antes de abrir la entrada");
    return error(
        "no se pudo guardar el audio en el disco: vuelve a intentarlo y, si se repite, cierra y vuelve a abrir "
        "Nuvaro");
  }
  shared->input_rate = c.rate;
  if (c.formato == FormatoDeMuestra::Otro) {
    registro::escribir("[rec] formato de micrófono no soportado: " + c.nombre_formato);
    return error("Este micrófono usa un formato de audio que Nuvaro no sabe leer: elige otro en Ajustes");
  }
  Llamadas ll;
  if (c.formato == FormatoDeMuestra::F32) {
    ll.datos_f32 = llamada_de_datos<float>(emisor, shared, opened, c.canales, c.rate);
  } else {
    ll.datos_i16 = llamada_de_datos<std::int16_t>(emisor, shared, opened, c.canales, c.rate);
  }
  // A device that went away raises the flag and leaves the take without a failure, so another
  // input can be opened; other stream errors are recorded as a failure of the take.
  ll.error = [lost, sh = shared](const ErrorDeFlujo& e) {
    if (e.no_disponible) {
      lost->store(true);
    } else {
      sh->fail("el micrófono dejó de responder: " + e.texto);
    }
  };
  auto flujo = a->abrir_flujo(id, c, std::move(ll));
  if (!flujo) return error("no se pudo abrir el micrófono: " + flujo.error());
  auto st = flujo.valor()->iniciar();
  if (!st) return error("no se pudo iniciar la grabación: " + st.error());
  Entrada e;
  e.stream = std::move(flujo.valor());
  e.name = a->nombre(id);
  e.uid = a->uid(id);
  e.lost = lost;
  e.device_id = id;
  e.rate = c.rate;
  return e;
}

// ---------------------------------------------------------------- start

Resultado<Recording> start_to_disk(const std::filesystem::path& path, std::optional<std::string> name,
                                   std::optional<std::string> previous, const Opciones& op) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return error("no se pudo crear la carpeta: " + fallos::error_del_sistema(ec.value()));
  }
  return start_inner(path, std::move(name), std::move(previous), op);
}

Resultado<Recording> start_inner(std::optional<std::filesystem::path> destino, std::optional<std::string> name,
                                 std::optional<std::string> previous, const Opciones& op) {
  auto eleccion = pick_input(name);
  if (eleccion.outcome == 2) return error("no hay micrófono disponible");
  if (eleccion.outcome == 1) registro::escribir("[rec] el micrófono elegido no está; se usa el del sistema");
  // True when the named device itself was found. A deliberate choice is then respected: the
  // headset rule below is skipped, and the watcher is told as well.
  const bool fijo = name && eleccion.outcome == 0;
  if (!fijo && previous) {
    if (auto otro = regla_de_auriculares(*previous)) eleccion.id = *otro;
  }
  auto shared = std::make_shared<Shared>();
  shared->relojes = op.relojes;
  // A take written to a file is a meeting's track: its audio is read twice
  // as rarely as a dictation's, which is kept in memory and awaited.
  if (destino) shared->entrega_ms = 100;
  auto [tx, rx] = CanalDePaquetes::crear(CAPACIDAD_DEL_CANAL);
  Buffer buffer;
  std::unique_ptr<EscritorWav> wav;
  if (destino) {
    auto w = EscritorWav::crear(*destino, op.clave ? &*op.clave : nullptr);
    if (!w) return error("no se pudo crear el WAV: " + w.error());
    wav = std::move(w.valor());
  } else {
    buffer = std::make_shared<std::pair<std::mutex, std::vector<float>>>();
  }
  Recording r;
  r.path_ = destino;
  r.shared_ = shared;
  r.buffer_ = buffer;
  // The same start is noted on both clocks. opened_ is taken later, just before the input opens,
  // and is the zero of the callback stamps and of health's elapsed time.
  r.started_ = op.relojes.continuo();
  r.started_activo_ = op.relojes.activo();
  r.fin_ = std::make_shared<FinDelEscritor>();
  // The writer runs before the input opens, so the channel is being emptied from the first packet
  // on.
  std::thread escritor = spawn_writer(std::move(rx), std::move(wav), shared, r.started_, buffer, r.fin_);
  r.opened_ = op.relojes.activo();
  auto entrada = abrir_entrada(eleccion.id, tx, shared, r.opened_);
  if (!entrada) {
    // The writer ends by itself once the last sender is gone, and then
    // removes the header-only file it made: takes are never created over an
    // existing file, so a retry of this take needs the name free.
    {
      // The local sender tx is still alive here, so the writer cannot reach the end of its channel
      // before the name is in place.
      std::lock_guard l(r.fin_->m);
      r.fin_->borrar = destino;
    }
    // Joining here would hang, because the writer waits for tx to go and tx lives until this
    // function returns. Destroying the thread object while joinable would end the program.
    escritor.detach();
    return error(entrada.error());
  }
  shared->cambio_a(entrada.valor().name, std::nullopt);
  auto [stop_tx, stop_rx] = Canal<int>::crear();
  r.stop_ = std::move(stop_tx);
  r.writer_ = std::move(escritor);
  // The watcher takes over the open input and a sender of its own. An exception leaving a thread
  // would end the program, so it is turned into a flag that parar_la_entrada logs after the join.
  r.watcher_ = std::thread([entrada = std::move(entrada.valor()), stop_rx = std::move(stop_rx), tx, opened = r.opened_,
                            shared, fijo, periodo = op.periodo_del_vigia, fin = r.fin_]() mutable {
    try {
      watcher_body(std::move(entrada), std::move(stop_rx), std::move(tx), opened, shared, fijo, periodo);
    } catch (...) {
      std::lock_guard l(fin->m);
      fin->vigia_cayo = true;
    }
  });
  return r;
}

// ---------------------------------------------------------------- finish

Recording& Recording::operator=(Recording&& o) noexcept {
  if (this == &o) return *this;
  // Assigning over a running take closes it first and drops its result; replacing a joinable
  // std::thread would end the program.
  if (watcher_ || writer_) (void)finish();
  // A moved-from optional still holds a value, so exchange is used to empty the source. Otherwise
  // its destructor would take it for a running take and call finish.
  stop_ = std::exchange(o.stop_, std::nullopt);
  path_ = std::exchange(o.path_, std::nullopt);
  opened_ = o.opened_;
  shared_ = std::move(o.shared_);
  watcher_ = std::exchange(o.watcher_, std::nullopt);
  writer_ = std::exchange(o.writer_, std::nullopt);
  fin_ = std::move(o.fin_);
  buffer_ = std::move(o.buffer_);
  started_ = o.started_;
  started_activo_ = o.started_activo_;
  return *this;
}

Recording::~Recording() {
  // A take already finished, moved from or never started has neither thread. For the rest,
  // destruction blocks until the writer has ended.
  if (!watcher_ && !writer_) return;
  auto r = finish();
  if (!r) registro::escribir("[micrófono] cierre sucio: " + r.error());
}

void Recording::parar_la_entrada() {
  // Dropping the sender is the stop signal; no value is sent. A second call returns at the next
  // line, so the end of the input is stamped once.
  stop_.reset();
  if (!watcher_) return;
  // The watcher closes the input as it ends.
  if (watcher_->joinable()) watcher_->join();
  watcher_.reset();
  if (shared_) shared_->fin_de_la_entrada = shared_->relojes.continuo();
  if (fin_) {
    std::lock_guard l(fin_->m);
    if (fin_->vigia_cayo) registro::escribir("[rec] el vigía del micrófono se cayó");
  }
}

Hecho Recording::finish() {
  if (!watcher_ && !writer_) return hecho();
  // The input must end before the writer is joined: the writer runs until the last sender is gone,
  // and the stream and the watcher hold senders.
  parar_la_entrada();
  if (writer_) {
    if (writer_->joinable()) writer_->join();
    writer_.reset();
  }
  if (!fin_) return hecho();
  std::lock_guard l(fin_->m);
  if (fin_->cayo) {
    registro::escribir("[rec] el escritor de audio se cayó al cerrar");
    return error(
        "El audio no terminó de guardarse y puede faltar el final de la grabación: si se repite, cierra y vuelve a "
        "abrir Nuvaro");
  }
  return fin_->resultado.value_or(hecho());
}

std::pair<Hecho, std::filesystem::path> Recording::stop_to_disk() && {
  if (!path_) return {error("esta grabación va a memoria, no a disco"), {}};
  auto r = finish();
  return {std::move(r), *path_};
}

Resultado<std::vector<float>> Recording::stop_to_memory() && {
  // Checked before finish, so a call on a take that goes to disk leaves it recording. After finish
  // the writer has been joined, and the samples can be moved out.
  if (!buffer_) return error("esta grabación va a disco, no a memoria");
  auto r = finish();
  if (!r) return error(r.error());
  std::lock_guard l(buffer_->first);
  return std::move(buffer_->second);
}

// ---------------------------------------------------------------- health

Health Recording::health() const {
  Health h;
  const Shared& s = *shared_;
  double elapsed = std::max(0.0, s.relojes.activo() - opened_);
  // Stamps are milliseconds since opened_: with 12 s elapsed and a last callback at 3000, the
  // silence is 9 s, beyond the limit of 5 below.
  double since_callback = elapsed - double(s.last_callback_ms.load()) / 1000.0;
  std::uint64_t sonido = s.last_sound_ms.load();
  double since_sound = elapsed - double(sonido) / 1000.0;
  bool never_heard = sonido == 0;
  std::optional<std::string> guardado;
  if (s.failed) {
    std::lock_guard l(s.m_error);
    guardado = s.error;
  }
  // A failure outranks a problem, since the problem may pass when a device comes back.
  if (!guardado) {
    std::lock_guard l(s.m_problem);
    guardado = s.problem;
  }
  h.device = s.dispositivo();
  h.microphone = audio()->permiso_de_microfono();
  // A write of the track that lasts a second is a disk that stopped taking
  // it: said first, as it happens, since what comes meanwhile waits in
  // memory only for a few seconds.
  const double atasco = s.escribiendo.load() ? s.relojes.activo() - s.escribiendo_desde.load() : 0;
  // The chain reports a single problem, and the order decides which: causes known for certain come
  // before what is inferred from missing callbacks or silence.
  if (atasco >= 1) {
    h.problem = "el disco no responde: hace " + std::to_string(static_cast<long long>(atasco)) +
                " s que no se guarda tu micrófono y lo que dices " +
                (s.sin_sitio.load() > s.sin_sitio_puesto.load()
                     ? "ya no cabe en memoria: ese rato quedará en silencio en la grabación"
                     : "espera en memoria");
  } else if (guardado) {
    h.problem = guardado;
  } else if (auto p = problema_de_permiso(h.microphone)) {
    h.problem = std::move(p);
  } else if (h.microphone == "undetermined" && never_heard && elapsed > 5) {
    // No dialog asks anything here: undetermined means the sound server has
    // not answered yet.
    h.problem = "no llega audio del micrófono: Nuvaro todavía no pudo conectarse al servidor de sonido";
  } else if (elapsed > 5 && since_callback > 5) {
    h.problem = "no está llegando audio del micrófono";
  } else if (never_heard && elapsed > 45) {
    h.problem = h.device ? "no se te ha oído en toda la grabación: ¿el micrófono está silenciado o es el "
                           "equivocado? Estás grabando con «" +
                               *h.device + "»"
                         : std::string("no se te ha oído en toda la grabación: ¿el micrófono está silenciado?");
  } else if (!never_heard && since_sound > 120) {
    // Minutes are rounded to the nearest: 130 s reads as 2 and 150 s as 3. The limit of 120 s
    // keeps the number at 2 or more.
    h.problem = "hace " + std::to_string(redondear(since_sound / 60.0)) +
                " minutos que no se te oye: ¿se silenció el micrófono?";
  }
  // Reading the level resets it, so each snapshot gives the loudest sample since the one before;
  // two readers would take peaks from each other. The const_cast is needed because the snapshot is
  // otherwise read-only.
  h.level = std::bit_cast<float>(const_cast<Shared&>(s).peak.exchange(0));
  {
    std::lock_guard l(s.m_notice);
    if (s.notice) {
      double edad = s.relojes.activo() - s.notice->second;
      // A notice is shown for 20 s after it was last raised; it is not erased, it just stops being
      // included.
      if (edad < 20) h.notice = s.notice->first;
    }
  }
  const std::uint64_t p = s.padded_samples.load();
  h.seconds = s.segundos_de_pista();
  h.healthy = !h.problem;
  h.dropped_chunks = s.dropped_chunks.load();
  // Counts time without audio from the input. Silence put in for audio that found no room is part
  // of seconds but not of this.
  h.paused_seconds = double(p) / 16000.0;
  return h;
}

}  // namespace recorder

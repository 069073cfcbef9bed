/*
 * Opens and closes the takes of one recording session and keeps the paths and database row that
 * stand for it meanwhile. `abrir_toma` starts the microphone track, then the optional system track
 * and call watcher, and stores them in the `Session`. Closing moves them out through
 * `sacar_la_toma`, `cerrar_la_toma` and `guardar_la_toma`, which ends in a new entry in `tomas` or
 * a reason for dropping the take. `CierreDeToma`, under its own mutex, carries paths and length
 * between the first and last step, so other threads still see a take that has left the session.
 * `Sessions` guards the single session and makes `bloquear` wait until such a close has ended.
 */
#include "grabacion/sesion.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "base/datos.hpp"
#include "audio/pistas.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/sentencia.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/secretos.hpp"
#include "base/fallos.hpp"
#include "reconocimiento/models.hpp"
#include "grabacion/cortes.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/huecos.hpp"
#include "grabacion/sueltas.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;

namespace {

// Paths compare as texts; invalid UTF-8 is replaced so a file always gives the same text.
std::string texto_de_ruta(const fs::path& p) { return texto::utf8_valido(p.string()); }

// `lstat` does not follow links, so a dangling symbolic link also counts as a taken name.
bool existe_entrada(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The stamps of every take file in the folder, of any take and in either
// form: a stamp in use is never taken again, so a clock set back or two
// starts in one second never write over an older recording.
std::set<std::string> sellos_en(const fs::path& carpeta) {
  std::set<std::string> out;
  std::error_code ec;
  // The error code replaces exceptions: a folder that cannot be opened gives an empty set, and an
  // error midway ends the scan with the stamps read so far.
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
    if (auto m = tomas::miembro_de(it->path())) out.insert(m->sello);
  return out;
}

// Text for the log: 7 gives `Some(7)`, no value gives `None`.
std::string opcion(const std::optional<std::int64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}
std::string opcion(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  // Quotes and backslashes get a backslash in front, so the closing quote stays unambiguous in the
  // log: `a"b` gives `Some("a\"b")`.
  for (char ch : *v) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\")";
}

// One static object, built on first use and shared by every caller that has no registered hooks; a
// change to it is seen by all of them.
Enganches& por_defecto() {
  static Enganches e;
  return e;
}

}  // namespace

Enganches& enganches_de(Estados& estados) {
  auto e = estados.buscar<Enganches>();
  return e ? *e : por_defecto();
}

std::optional<std::string> exigir_microfono(Estados& estados) {
  auto& eng = enganches_de(estados);
  // An empty `std::function` throws when called, so it is tested first; empty means asking the
  // audio layer.
  if (eng.exigir_microfono) return eng.exigir_microfono();
  return recorder::problema_de_permiso(recorder::audio()->permiso_de_microfono());
}

// ------------------------------------------------------------------ session

Session Session::nueva(std::int64_t now, std::optional<std::string> context) {
  Session s;
  s.started_at = now;
  s.toma_started_at = now;
  // The stamp is unsigned: a clock before 1970 would wrap to a huge number, so it becomes 0
  // instead.
  s.sello = now < 0 ? 0 : std::uint64_t(now);
  s.context = std::move(context);
  s.dormido_al_abrir = recorder::Relojes::del_sistema().dormido();
  return s;
}

fs::path Session::ruta_de_la_siguiente_toma(std::uint64_t sello, unsigned abiertas, const fs::path& carpeta,
                                            std::string_view prefijo) {
  std::string p(prefijo);
  // The first take has no suffix. With stamp 1700 and prefix `nota`, `abiertas` 0 gives
  // `nota-1700.wav` and `abiertas` 1 gives `nota-1700-toma2.wav`.
  if (abiertas + 1 < 2) return carpeta / (p + "-" + std::to_string(sello) + ".wav");
  return carpeta / (p + "-" + std::to_string(sello) + "-toma" + std::to_string(abiertas + 1) + ".wav");
}

// Adds the closed takes, the live one by its continuous clock, and one being closed by the length
// frozen in `cierre`. `sacar_la_toma` empties `recording` as it fills `cierre`, so a take is not
// counted twice: takes of 10 and 20 s plus 5 s closing give 35. `segundos_previos` is not part of
// the sum.
double Session::segundos_grabados() const {
  double total = 0;
  for (const auto& t : tomas) total += t.seconds;
  if (recording) total += std::max(0.0, recording->shared()->relojes.continuo() - recording->started());
  if (cierre) {
    std::lock_guard l(cierre->m);
    if (cierre->en_curso) total += cierre->segundos;
  }
  return total;
}

// Runs the three steps in one go on the caller's thread, so it blocks until the track writers
// finish; a caller that holds the session's lock keeps it all that time.
std::optional<std::string> Session::cerrar_toma() {
  auto t = sacar_la_toma();
  if (!t) return std::nullopt;
  return guardar_la_toma(cerrar_la_toma(std::move(*t)));
}

bool Session::cerrando() const {
  if (!cierre) return false;
  std::lock_guard l(cierre->m);
  return cierre->en_curso;
}

// Everything that belongs to the live take moves to the returned object, and `cierre` is filled
// before returning, so the caller's lock covers the whole change. Without a live recording nothing
// is touched.
std::optional<TomaQueSeCierra> Session::sacar_la_toma() {
  if (!recording) return std::nullopt;
  TomaQueSeCierra t;
  t.rec = std::move(*recording);
  // A moved-from optional still holds a value; without the reset the session would still appear to
  // have a live take. The same goes for `vigia` and `sistema_detenido` below.
  recording.reset();
  t.shared = t.rec.shared();
  dispositivo_anterior = t.shared ? t.shared->dispositivo() : std::nullopt;
  // Neither pointer ordering before the other means both share one owner. This tells whether the
  // failure already noted belongs to this very take and not to an earlier one, without locking the
  // weak pointer.
  t.fallo_ya_anotado =
      t.shared && !fallo_en_la_fila.owner_before(t.shared) && !t.shared.owner_before(fallo_en_la_fila);
  fallo_en_la_fila.reset();
  t.vigia = std::move(vigia);
  vigia.reset();
  t.sistema = std::move(sistema);
  t.sistema_detenido = std::move(sistema_detenido);
  sistema_detenido.reset();
  // With 60 s recorded earlier and closed takes of 10 and 20 s, this take begins at second 90 of
  // the meeting.
  t.offset = segundos_previos;
  for (const auto& x : tomas) t.offset += x.seconds;

  if (!cierre) cierre = std::make_shared<CierreDeToma>();
  std::lock_guard l(cierre->m);
  cierre->en_curso = true;
  cierre->microfono = t.shared;
  cierre->sistema = t.sistema ? t.sistema->tracker() : nullptr;
  // The paths are copied here because the session no longer holds the objects that know them;
  // `rutas_de` reads them from `cierre` so that the files still count as in use.
  cierre->rutas.clear();
  if (t.rec.path()) cierre->rutas.push_back(texto_de_ruta(*t.rec.path()));
  if (t.sistema) cierre->rutas.push_back(texto_de_ruta(t.sistema->path()));
  if (t.sistema_detenido) cierre->rutas.push_back(texto_de_ruta(t.sistema_detenido->ruta));
  // Frozen now, so the recorded time does not keep growing while the writers wait for the disk.
  cierre->segundos = t.shared ? std::max(0.0, t.shared->relojes.continuo() - t.rec.started()) : 0.0;
  return t;
}

// Static on purpose of its contract: it works just on what it was handed, so it needs no session
// lock while it waits. Its findings go back in `TomaCerrada`.
TomaCerrada Session::cerrar_la_toma(TomaQueSeCierra t) {
  TomaCerrada c;
  auto& shared = t.shared;
  // Both tracks end here, at the same instant: the call capture is told to
  // stop and the microphone's input is closed before anything waits, so
  // that a track whose writer a disk that stopped holds up still ends where
  // the take did.
  if (t.sistema) t.sistema->pedir_el_cierre();
  t.rec.parar_la_entrada();

  // Call watcher: stopped and joined before its log is read.
  c.hubo_vigia = t.vigia.has_value();
  if (t.vigia) {
    // The log is fetched and the length measured before the watcher goes: the shared log outlives
    // it, and the time spent joining its thread must not lengthen the take.
    auto log = t.vigia->bitacora();
    const double largo = shared ? std::max(0.0, shared->relojes.continuo() - t.rec.started()) : 0.0;
    t.vigia.reset();
    llamada::Bitacora b;
    {
      std::lock_guard l(log->m);
      b = log->b;
    }
    c.app_vista = b.app;
    // With no call app seen the list is empty but present, which `guardar_la_toma` tells apart
    // from a take that had no watcher.
    auto tramos = b.app ? llamada::tramos_sin_llamada(b, largo) : std::vector<llamada::Tramo>{};
    registro::escribir("[llamada] toma cerrada · app: " + opcion(b.app) + " · cambios: " +
                       std::to_string(b.cambios.size()) + " · tramos sin llamada: " + std::to_string(tramos.size()));
    c.tramos = std::move(tramos);
  }

  // System track.
  if (t.sistema) {
    auto cap = std::move(t.sistema);
    // `stop` consumes the capture, and the offset lets its note name times within the meeting, not
    // within the take.
    auto [pista, nota] = std::move(*cap).stop(t.offset);
    cap.reset();
    c.nota_del_sistema = std::move(nota);
    c.sys = std::move(pista);
  } else {
    // No capture is running, but one that stopped earlier in this take may have left a track; it
    // is kept as the take's system side.
    c.sys = std::move(t.sistema_detenido);
  }

  // Microphone track.
  const bool a_disco = t.rec.path().has_value();
  if (!a_disco) {
    c.motivo = "esta grabación va a memoria, no a disco";
  } else {
    auto [fin, ruta] = std::move(t.rec).stop_to_disk();
    // Read after the writer has stopped, so the count is final. `shared` is the take's own
    // reference, still valid after `t.rec` was moved from.
    const std::uint64_t muestras = shared ? shared->written_samples.load() : 0;
    std::error_code ec;
    if (fin.ok()) {
      // A clean finish with no samples leaves a file without sound: it is deleted and the take has
      // no microphone track.
      if (muestras == 0) {
        fs::remove(ruta, ec);
        c.motivo = "no se capturó audio — ¿está concedido el permiso de micrófono?";
      } else {
        c.mic = ruta;
      }
    } else {
      std::string texto = fin.error();
      // The writer's own error text, when there is one, replaces the text from the stop.
      if (shared && shared->failed) {
        std::lock_guard l(shared->m_error);
        if (shared->error) texto = *shared->error;
      }
      if (muestras == 0) {
        fs::remove(ruta, ec);
        c.motivo = texto;
      } else {
        // After a failed write the samples that reached the file are kept. The header repair is
        // for a plain WAV; an encrypted stream is left as it is.
        if (!cifrado::es_audio_cifrado(ruta)) (void)audio::repair_wav_header(ruta);
        c.mic = ruta;
        // A failure already in the meeting row's note is not told a second time.
        if (!t.fallo_ya_anotado) c.notas.push_back(recorder::nota_del_fallo_de_escritura(texto));
      }
    }
    if (c.mic && shared) {
      // What the track holds as silence, with its times: where the input
      // gave nothing, and where the disk did not take what it gave.
      std::vector<huecos::Tramo> sin_audio, sin_disco;
      {
        std::lock_guard l(shared->m_huecos);
        sin_audio = shared->sin_audio;
        sin_disco = shared->sin_disco;
      }
      // Samples to seconds at 16 kHz: 8000 padded samples are 0.5 s.
      const double rellenado = double(shared->padded_samples.load()) / 16000.0;
      if (auto n = huecos::nota_sin_audio_del_microfono(sin_audio, rellenado, t.offset)) c.notas.push_back(*n);
      if (auto n = huecos::nota_del_disco_del_microfono(sin_disco, t.offset)) c.notas.push_back(*n);
    }
    // A length that cannot be read counts as 0 and does not drop the track; the system track's
    // length may still stand for the take.
    if (c.mic) c.seg_mic = segundos_de_la_toma(*c.mic).value_or(0.0);
  }
  return c;
}

// The caller holds the session's lock. `cierre` is cleared before the take joins `tomas`, so the
// same audio is not listed and counted in both places. Nothing here wakes the threads waiting in
// `bloquear`: after a close made without the lock, `Sessions::despertar` must follow.
std::optional<std::string> Session::guardar_la_toma(TomaCerrada c) {
  if (cierre) {
    std::lock_guard l(cierre->m);
    cierre->en_curso = false;
    cierre->microfono.reset();
    cierre->sistema.reset();
    cierre->rutas.clear();
    cierre->segundos = 0;
  }
  db::anotar(capture_note, c.nota_del_sistema);
  std::optional<std::string> motivo = std::move(c.motivo);
  const double seg_sys = c.sys ? c.sys->segundos : 0.0;
  std::optional<fs::path> ruta_sys;
  if (c.sys) ruta_sys = c.sys->ruta;
  bool anadida_con_mic = false;
  if (c.mic) {
    if (!c.notas.empty()) {
      std::string junta;
      for (const auto& n : c.notas) junta += (junta.empty() ? "" : " ") + n;
      db::anotar(capture_note, junta);
    }
    // The longer track sets the take's length: a microphone track of 10.0 s and a system track of
    // 10.4 s give 10.4. `toma_started_at` still belongs to this take because the next one has not
    // opened yet.
    tomas.push_back(TomaEnCurso{{}, c.mic, ruta_sys, std::max(c.seg_mic, seg_sys), toma_started_at});
    anadida_con_mic = true;
    motivo.reset();
  } else if (seg_sys > 0) {
    // Without a microphone track, a system track is enough only when it has some length. The
    // microphone's reason goes to the log and is then cleared, since the take was kept.
    registro::escribir("[rec] la toma " + std::to_string(abiertas) + " se guarda solo con el audio del sistema: " +
                       motivo.value_or(""));
    db::anotar(capture_note, std::string("En una toma tu micrófono no entregó audio: de esa toma solo quedó lo que "
                                         "se oyó de la otra persona."));
    tomas.push_back(TomaEnCurso{{}, std::nullopt, ruta_sys, seg_sys, toma_started_at});
    motivo.reset();
  } else if (!motivo) {
    motivo = "no se capturó audio — ¿está concedido el permiso de micrófono?";
  }

  if (c.hubo_vigia) {
    // The first app seen in the session stays; later takes do not replace it.
    if (!app_de_la_llamada) app_de_la_llamada = c.app_vista;
    // The stretches outside the call describe the microphone track, so a take kept with system
    // audio alone gets none. `back()` is the entry added just above.
    if (anadida_con_mic && c.tramos) tomas.back().muted = std::move(*c.tramos);
  }
  return motivo;
}

// The trackers are copied under `m` and looked at after it is released, so this mutex is not held
// while taking the capture's own.
std::optional<double> CierreDeToma::esperando_al_disco() const {
  std::shared_ptr<recorder::Shared> mic;
  std::shared_ptr<system_audio::Compartido> sys;
  {
    std::lock_guard l(m);
    if (!en_curso) return std::nullopt;
    mic = microfono;
    sys = sistema;
  }
  double espera = 0;
  // The start of the pending write is compared with the microphone's active clock; the system
  // track below uses its own clock. Only the resulting durations are compared.
  if (mic && mic->escribiendo.load()) espera = mic->relojes.activo() - mic->escribiendo_desde.load();
  if (sys) {
    std::lock_guard l(sys->m);
    if (auto desde = sys->t.atasco_del_disco())
      espera = std::max(espera, std::chrono::duration<double>(system_audio::Reloj::now() - *desde).count());
  }
  // The slower track counts, and short waits are ordinary: 0.6 s gives none, while 1.5 and 3.2 s
  // give 3.2.
  if (espera < 1) return std::nullopt;
  return espera;
}

// ------------------------------------------------------------------ in flight

std::vector<std::string> rutas_de(const Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tomas) {
    if (t.mic_path) out.push_back(texto_de_ruta(*t.mic_path));
    if (t.sys_path) out.push_back(texto_de_ruta(*t.sys_path));
  }
  if (s.recording && s.recording->path()) out.push_back(texto_de_ruta(*s.recording->path()));
  if (s.sistema) out.push_back(texto_de_ruta(s.sistema->path()));
  if (s.sistema_detenido) out.push_back(texto_de_ruta(s.sistema_detenido->ruta));
  // During a close the members above are already empty, and the take's files come from here.
  // Reading them needs the close's mutex as well as the session's lock.
  if (s.cierre) {
    std::lock_guard l(s.cierre->m);
    if (s.cierre->en_curso) out.insert(out.end(), s.cierre->rutas.begin(), s.cierre->rutas.end());
  }
  for (const auto& r : s.rutas_previas) out.push_back(r);
  return out;
}

Sessions::Guardia Sessions::bloquear() {
  std::unique_lock l(m_);
  // The wait releases `m_`, which lets the closing thread enter through `bloquear_ya` to keep its
  // take. With no session the condition holds at once.
  cv_.wait(l, [&] { return !actual_ || !actual_->cerrando(); });
  return Guardia{std::move(l), &actual_};
}

std::optional<std::pair<std::unique_ptr<Session>, Reclamo>> Sessions::soltar(EnProceso& en_proceso) {
  auto g = bloquear();
  if (!actual_) return std::nullopt;
  auto s = std::move(actual_);
  // `g` still holds `m_` here, so a reader that takes the same lock, such as `rutas_en_vuelo`,
  // finds the files either in the session or among the claimed ones, with no gap between.
  auto reclamo = en_proceso.reclamar(rutas_de(*s));
  // Its last take closes outside: what holds that up is still told.
  std::erase_if(detenidas_, [](const auto& c) { return c.expired(); });
  // A weak reference: it does not prolong the session's life, and the expired ones are erased on
  // the next visit.
  if (s->cierre) detenidas_.push_back(s->cierre);
  return std::make_pair(std::move(s), std::move(reclamo));
}

std::optional<double> Sessions::esperando_al_disco_al_detener() {
  std::vector<std::shared_ptr<CierreDeToma>> vivas;
  {
    // The lock covers just the copying; each close is then asked without it, so this does not hold
    // up users of the session.
    std::lock_guard l(m_);
    std::erase_if(detenidas_, [](const auto& c) { return c.expired(); });
    for (const auto& c : detenidas_)
      if (auto x = c.lock()) vivas.push_back(std::move(x));
  }
  std::optional<double> espera;
  // Several stopped sessions may still be closing; the longest wait is the answer, and none when
  // no track waits long enough.
  for (const auto& c : vivas)
    if (auto e = c->esperando_al_disco()) espera = std::max(espera.value_or(0), *e);
  return espera;
}

std::set<std::string> en_vuelo_con(const Session* s, const EnProceso& en_proceso) {
  auto out = en_proceso.copia();
  if (s)
    for (auto& r : rutas_de(*s)) out.insert(std::move(r));
  return out;
}

std::set<std::string> rutas_en_vuelo(Estados& estados) {
  // The guard lives until the return, so session and claims are read as one state while `soltar`
  // is kept out.
  auto g = estados.obtener<Sessions>().bloquear_ya();
  return en_vuelo_con(g ? &*g : nullptr, estados.obtener<EnProceso>());
}

std::optional<std::int64_t> continuando_en(Estados& estados) {
  auto g = estados.obtener<Sessions>().bloquear_ya();
  // None has two meanings for the caller: there is no session, or the session does not continue an
  // earlier meeting.
  if (!g) return std::nullopt;
  return g->continues;
}

std::vector<std::int64_t> grabaciones_ocupadas(sqlite3* c, const std::set<std::string>& en_vuelo) {
  std::vector<std::int64_t> out;
  // A path can lead to more than one meeting, so every id found is added.
  for (const auto& ruta : en_vuelo)
    for (auto id : db::grabaciones_con_audio(c, ruta)) out.push_back(id);
  for (auto id : cola::grabaciones_pendientes(c)) out.push_back(id);
  if (auto s = db::Sentencia::preparar(c, "SELECT meeting_id FROM retranscriptions")) {
    while (true) {
      auto f = s.valor().paso();
      if (!f || !f.valor()) break;
      out.push_back(s.valor().entero(0));
    }
  }
  return out;
}

// ------------------------------------------------------------------ settings

bool capture_system_setting(Estados& estados) {
  auto db = estados.buscar<db::Db>();
  if (!db) return true;
  auto g = db->conn();
  // A missing setting is an empty optional, which differs from "off" and so leaves capture on;
  // without a registered library it is on too.
  return db::get_setting(g, "capture_system") != std::optional<std::string>("off");
}

// ------------------------------------------------------------------ takes

Resultado<std::optional<vault::Secreto>> clave_de_la_toma(Estados& estados) {
  // Without a data folder, or with a scope other than the whole library, the answer is a success
  // holding no key. That differs from the error below, which must stop the take from being opened.
  auto datos = arranque::carpeta_de_datos();
  if (!datos || cifrado::alcance(datos.valor()) != cifrado::Alcance::biblioteca)
    return std::optional<vault::Secreto>{};
  auto clave = cifrado::cifrado_de(estados).clave();
  if (!clave) return error(cifrado::kCifradoSinClave);
  return std::optional<vault::Secreto>(std::move(*clave));
}

std::optional<double> segundos_de_la_toma(const fs::path& ruta) {
  if (!cifrado::es_audio_cifrado(ruta)) return audio::wav_seconds(ruta);
  // The microphone's own WAV: a 44-byte header, then 16 kHz mono 16-bit.
  auto largo = vault::largo_declarado(ruta);
  // An open length means the stream was not finished. Below 44 bytes the subtraction would go
  // under zero. Example: 32044 declared bytes less 44 are 32000, or 16000 samples, which is 1.0 s.
  if (!largo || *largo == vault::kLargoAbierto || *largo < 44) return std::nullopt;
  return double((*largo - 44) / 2) / 16000.0;
}

// The microphone decides: if it does not start, the function returns before the session's live
// members change. A system capture that fails costs just a note. The takes's paths depend on
// `s.abiertas`, so they are built before it is raised.
Resultado<Arranque> abrir_toma(Estados& estados, Session& s, const fs::path& carpeta, bool capturar) {
  auto& eng = enganches_de(estados);
  auto dbp = estados.buscar<db::Db>();

  // The stamp is settled with the first take and shared by the later ones, which differ by their
  // `-toma` suffix. If 100 and 101 are in use, a session stamped 100 gets 102.
  if (s.abiertas == 0) {
    const std::set<std::string> en_uso = sellos_en(carpeta);
    auto ocupado = [&](std::uint64_t sello) {
      if (en_uso.count(std::to_string(sello))) return true;
      for (const char* prefijo : {"nota", "sistema"}) {
        const fs::path r = Session::ruta_de_la_siguiente_toma(sello, 0, carpeta, prefijo);
        // Both forms are checked, since the library may have been encrypted or not when the older
        // file was written.
        if (existe_entrada(r) || existe_entrada(cifrado::ruta_cifrada_de(r))) return true;
      }
      return false;
    };
    while (ocupado(s.sello)) ++s.sello;
  }

  std::optional<std::string> microfono = s.microfono;
  // The session's own choice of microphone wins over the stored setting.
  if (!microfono && dbp) microfono = mic_setting(*dbp);

  // On an encrypted library both tracks are written as encrypted streams
  // under the data key, never in plain.
  auto clave = clave_de_la_toma(estados);
  if (!clave) return error(clave.error());
  const vault::Secreto* clave_de_datos = clave.valor() ? &*clave.valor() : nullptr;
  auto ruta_de = [&](std::string_view prefijo) {
    auto r = Session::ruta_de_la_siguiente_toma(s.sello, s.abiertas, carpeta, prefijo);
    return clave_de_datos ? cifrado::ruta_cifrada_de(r) : r;
  };
  const auto ruta_mic = ruta_de("nota");
  recorder::Opciones opciones = eng.opciones_del_microfono;
  if (clave_de_datos) opciones.clave = *clave_de_datos;
  auto rec = recorder::start_to_disk(ruta_mic, microfono, s.dispositivo_anterior, opciones);
  // The copy of the key in the options is wiped before the result is looked at, so this happens on
  // failure too.
  if (opciones.clave) opciones.clave->borrar();
  if (!rec) return error(rec.error());

  std::unique_ptr<system_audio::SystemCapture> cap;
  std::optional<std::string> system_error;
  if (capturar) {
    std::string e;
    auto herramienta = eng.ruta_de_kqtap();
    if (!herramienta) {
      e = sidecar::mensaje_falta();
    } else {
      // The call track's second 0 is the microphone track's.
      auto r = system_audio::start_con(*herramienta, ruta_de("sistema"), eng.limites_de_kqtap, clave_de_datos,
                                       rec.valor().started_activo());
      if (r)
        cap = std::make_unique<system_audio::SystemCapture>(std::move(r.valor()));
      else
        e = r.error();
    }
    if (!cap) {
      registro::escribir("[rec] sin audio de sistema: " + e);
      system_error = fallos::humanizar(e);
    }
  }
  // Wiped only now because `clave_de_datos` points at this value and the system capture above
  // still needed it.
  if (clave.valor()) clave.valor()->borrar();
  Arranque a;
  if (cap) {
    a.system = cap->status().started;
    // A capture that exists but has not started yet is reported as starting, not as failed.
    a.systemStarting = !a.system;
  }
  if (system_error) {
    std::string nota = "No se pudo capturar el audio del sistema: " + *system_error + ". Solo se grabó tu micrófono.";
    // Each resume may fail for the same reason; a note already present is not added again.
    if (!s.capture_note || s.capture_note->find(nota) == std::string::npos) db::anotar(s.capture_note, nota);
  }

  std::optional<llamada::Vigia> vigia;
  // The watcher gets the microphone's start and clock, so its times fall on the track's own
  // timeline. It is created before `rec` is moved into the session.
  if (dbp && silencio_en_la_llamada_setting(*dbp))
    vigia.emplace(llamada::Vigia::arrancar_con(llamada::app_que_te_escucha, rec.valor().started(), 0.25,
                                               rec.valor().shared()->relojes.continuo));

  s.abiertas += 1;
  // The first take shares the meeting's start; a later one takes the present time, with a negative
  // clock raised to 0.
  s.toma_started_at = s.abiertas == 1 ? s.started_at : std::max<std::int64_t>(ahora(), 0);

  s.recording.reset();
  s.sistema.reset();
  s.vigia.reset();
  s.recording.emplace(std::move(rec.valor()));
  cortes::hay_una_toma();
  s.sistema = std::move(cap);
  s.sistema_detenido.reset();
  s.system_error = system_error;
  a.systemError = system_error;
  s.dormido_al_abrir = recorder::Relojes::del_sistema().dormido();
  s.pausa_sola.reset();
  s.vigia = std::move(vigia);

  // When the meeting row already exists, the take is added to it while it runs. A failure here is
  // logged and the recording goes on.
  if (s.meeting_id && dbp) {
    db::NuevaToma t;
    t.mic_path = ruta_mic;
    if (s.sistema) t.sys_path = s.sistema->path();
    t.started_at = s.toma_started_at;
    // `abiertas` was already raised, so above 1 means a take after a pause, even in a session that
    // continues another meeting; the first take tells continuation from new recording.
    t.source = s.abiertas > 1 ? db::Origen::pausa : (s.continues ? db::Origen::continuacion : db::Origen::grabacion);
    auto g = dbp->conn();
    auto r = db::add_take(g, *s.meeting_id, t);
    if (!r)
      registro::escribir("[rec] la toma " + std::to_string(s.abiertas) + " de la grabación " +
                         std::to_string(*s.meeting_id) + " se guarda al detener: " + r.error());
  }

  auto h = s.recording->health();
  registro::escribir("[rec] empieza la toma " + std::to_string(s.abiertas) + " · continúa la grabación " +
                     opcion(s.continues) + " · micrófono: " + h.device.value_or("desconocido") +
                     " · sistema: " + (a.system ? "true" : "false") +
                     " · arrancando: " + (a.systemStarting ? "true" : "false"));
  return a;
}

// ------------------------------------------------------------------ rows

Resultado<std::int64_t> abrir_la_fila_en(sqlite3* c, const Session& s, const std::optional<db::NuevaToma>& viva) {
  // A live take with a system track makes it a meeting; one without it, or no live take at all,
  // makes it a note.
  const std::string kind = viva && viva->sys_path ? "meeting" : "note";
  // The inner selects turn the id of a deleted folder or meeting into NULL, so the row is stored
  // without that reference.
  auto h = db::ejecutar(c,
                        "INSERT INTO meetings (title, kind, started_at, audio_seconds, context, folder_id, languages, "
                        "continues, transcript_state)\n"
                        "VALUES (?1, ?2, ?3, 0, ?4, (SELECT id FROM folders WHERE id = ?5), ?6, "
                        "(SELECT id FROM meetings WHERE id = ?7), 'grabando')",
                        default_title(kind, s.started_at), kind, s.started_at, s.context, s.folder_id, s.languages,
                        s.continues);
  if (!h) return error("no se pudo guardar la grabación: " + h.error());
  // Read before the inserts below, which may change the connection's last row id.
  const std::int64_t id = sqlite3_last_insert_rowid(c);
  if (s.aviso) {
    auto a = db::ejecutar(c,
                          "INSERT INTO avisos_de_grabacion (meeting_id, metodo, at, desde_toma) VALUES (?1, ?2, ?3, ?4)",
                          id, s.aviso->first, s.aviso->second, std::int64_t(1));
    // The meeting row is already inserted when this fails, so the caller's transaction has to be
    // rolled back to leave no trace.
    if (!a) return error("no se pudo anotar el aviso: " + a.error());
  }
  if (viva) {
    auto t = db::anadir_toma_en(c, id, *viva);
    if (!t) return error(t.error());
  }
  return id;
}

Resultado<std::int64_t> abrir_la_fila(sqlite3* c, const Session& s, const std::optional<db::NuevaToma>& viva) {
  return db::en_transaccion(c, [&] { return abrir_la_fila_en(c, s, viva); });
}

void soltar_la_fila(sqlite3* c, std::optional<std::int64_t> meeting_id) {
  if (!meeting_id) return;
  // The state condition spares a row that has moved on from 'grabando'; a missing id is simply
  // nothing to do.
  auto r = db::ejecutar(c, "DELETE FROM meetings WHERE id = ?1 AND transcript_state = 'grabando'", *meeting_id);
  if (!r)
    registro::escribir("[rec] la grabación " + std::to_string(*meeting_id) +
                       " se retomará al abrir: no se pudo soltar la grabación en curso: " + r.error());
}

// The live take is closed first, so that its writers are done and its files are in `tomas` for the
// loop below. The count covers files really removed: one already missing or one that cannot be
// deleted is not counted.
std::size_t descartar_sesion(sqlite3* c, Session& s) {
  if (auto motivo = s.cerrar_toma()) registro::escribir("[rec] la toma descartada ya venía sin audio: " + *motivo);
  soltar_la_fila(c, s.meeting_id);
  std::size_t n = 0;
  for (const auto& t : s.tomas) {
    for (const auto& p : {t.mic_path, t.sys_path}) {
      std::error_code ec;
      if (p && fs::remove(*p, ec)) ++n;
    }
  }
  s.tomas.clear();
  return n;
}

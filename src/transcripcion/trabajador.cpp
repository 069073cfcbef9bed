// The one queue worker: a task on a thread of its own that runs one job at a
// time, with the audio work on the blocking pool and `Db` held only for the
// database steps. Its memory waits, back-off pauses and the wait for each
// transcription happen on that thread, so the asynchronous pool the commands
// run on never has a thread taken by the queue.
#include "transcripcion/trabajador.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "biblioteca/candado.hpp"
#include "candados/cerradura.hpp"
#include "transcripcion/aviso.hpp"
#include "transcripcion/etapas.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "reconocimiento/idiomas.hpp"
#include "base/registro.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "transcripcion/transcripcion.hpp"

namespace cola {

namespace {

std::string un_decimal(double v) { return texto::decimal(v, 1); }

// At most one worker runs, so one thread is enough; a worker woken while the
// last one is finishing its final re-check starts right after it.
tareas::Pool& hilo_de_la_cola() {
  // The static is built on the first call and lives until the program ends, so every worker shares
  // this one thread. Two launches can't run at once: the second waits until the first has
  // returned.
  static tareas::Pool p("nuvaro-cola", 1);
  return p;
}

// A registered `Memoria` is copied and wins over the defaults of the struct.
Memoria memoria_de(Estados& e) {
  if (auto m = e.buscar<Memoria>()) return *m;
#ifdef NUVARO_TEST_HOOKS
  // Test builds: a file standing in for the system's pressure report, so a
  // real-app test can keep a job waiting in the queue.
  if (const char* p = std::getenv("NUVARO_PRUEBA_PRESION"); p && *p)
    return Memoria{p, std::chrono::milliseconds(200)};
#endif
  return {};
}

// The completion notice is shown only while the main window is not in front
// (notificar's si_no_tiene_el_foco): the first notice promises just that, its
// title saying only what is happening.
constexpr const char* AVISO_AL_TERMINAR =
    "Cuando quede lista lo verás en la ventana de Nuvaro, o en otro aviso como este si la ventana no está delante.";

// "Reunión «…» transcrita", without naming the kind twice when the title
// already begins with it, as every untitled recording's does ("Reunión · …").
std::string titulo_de_transcrita(const std::string& kind, const std::string& titulo) {
  const std::string clase = kind == "meeting" ? "Reunión" : "Nota";
  bool ya_lo_dice = false;
  // The title is compared as bytes. "Notas del lunes" begins with "Nota", but the next character
  // is the letter "s", so it gives "Nota «Notas del lunes» transcrita". "Nota · lunes" is followed
  // by a space and gives "«Nota · lunes» transcrita".
  if (titulo.rfind(clase, 0) == 0) {
    // Decoded to code points so that an accented letter after the prefix is judged as a whole
    // letter and not by its first byte.
    const std::u32string resto = texto::codigos(std::string_view(titulo).substr(clase.size()));
    ya_lo_dice = resto.empty() || !texto::es_alfanumerico(resto.front());
  }
  return (ya_lo_dice ? "«" : clase + " «") + titulo + "» transcrita";
}

// Does nothing when no `Notificaciones` is registered or the chosen function is unset; the check
// on `f` matters because calling an empty std::function throws.
void notificar(Estados& e, bool siempre, const std::string& titulo, const std::string& cuerpo) {
  auto n = e.buscar<Notificaciones>();
  if (!n) return;
  const auto& f = siempre ? n->siempre : n->si_no_tiene_el_foco;
  if (f) f(titulo, cuerpo);
}

// Waits, in steps, while the system reports critical memory pressure; logs
// once when the wait begins and once when it ends.
void esperar_memoria(Estados& e, bool& esperando) {
  const Memoria m = memoria_de(e);
  // The file is read again on every pass, while the path and the step are fixed for the whole
  // wait.
  while (memoria_critica(m.archivo)) {
    if (!esperando) {
      registro::escribir("[cola] en espera: el sistema reporta presión crítica de memoria; se sigue cuando baje");
      esperando = true;
    }
    std::this_thread::sleep_for(m.paso);
  }
  if (esperando) registro::escribir("[cola] la memoria se liberó: sigue la cola");
  esperando = false;
}

// Takes the next job and marks it running; none when there is nothing to take
// or it could not be started.
std::optional<Trabajo> tomar(Estados& e, Cola& cola) {
  // The connection is held from the choice of the job until it is published as running, and let go
  // on return, before `procesar_uno` asks for its own.
  auto g = e.obtener<db::Db>().conn();
  auto s = siguiente_con_espera(g, cola.espera);
  if (!s) {
    registro::escribir("[cola] " + s.error());
    return std::nullopt;
  }
  if (!s.valor()) return std::nullopt;
  const Trabajo t = *s.valor();
  // The job is marked in the database before any audio work, so a process that dies halfway leaves
  // a row in this state for `reanudar` to find. The old error is cleared with it.
  if (auto h = db::ejecutar(g, "UPDATE transcription_jobs SET estado = ?1, error = NULL WHERE id = ?2", TRANSCRIBIENDO,
                            t.id);
      !h) {
    registro::escribir("[cola] no se pudo empezar la transcripción: " + h.error());
    // Noting the failure starts a back-off for this job. `trabajar` then sleeps through
    // `en_espera` instead of trying the same row again at once.
    cola.espera.anotar_fallo(t.id);
    return std::nullopt;
  }
  if (auto h = refrescar_estado(g, t.meeting_id); !h) {
    // The job stays "transcribiendo" until the next resumption puts it back.
    registro::escribir("[cola] " + h.error());
    cola.espera.anotar_fallo(t.id);
    return std::nullopt;
  }
  // The job did start, so earlier failed starts no longer count against it.
  cola.espera.olvidar(t.id);
  registro::escribir("[cola] empieza el trabajo " + std::to_string(t.id) + " (toma " + std::to_string(t.take_ord) +
                     " de la grabación " + std::to_string(t.meeting_id) + ") · " + std::to_string(pendientes(g)) +
                     " en la cola");
  // The flag is lowered before the job is published. `cancelar_grabacion` raises it only after
  // seeing this meeting in `en_marcha`, so with the two lines swapped a cancel arriving between
  // them would be wiped out.
  cola.cancelar->store(false);
  cola.poner_en_marcha(t);
  return t;
}

// A job that waits out its back-off: how long until it may be offered.
std::optional<double> en_espera(Estados& e, Cola& cola) {
  // Looks at the next job without regard to its back-off, which `tomar` does respect. None means
  // that the queue is empty, could not be read, or that the job is already due; in that last case
  // the final re-check in `trabajar` picks it up.
  auto g = e.obtener<db::Db>().conn();
  auto s = siguiente(g);
  if (!s || !s.valor()) return std::nullopt;
  const double f = cola.espera.falta(s.valor()->id);
  if (f <= 0) return std::nullopt;
  return f;
}

// The worker's loop: wait for memory, take a job, process it, and start over. With nothing to take
// it sleeps out a back-off, and with no back-off either it ends. Errors of a job are dealt with
// inside `procesar_uno` and don't stop the loop.
void trabajar(Estados& e) {
  auto& cola = e.obtener<Cola>();
  bool esperando = false;
  while (true) {
    // Memory is only waited for when there is a job, so an empty queue lets the worker end even
    // under pressure.
    if (hay_algo_que_tomar(e)) esperar_memoria(e, esperando);
    if (auto t = tomar(e, cola)) {
      procesar_uno(e, *t, cola.cancelar);
      continue;
    }
    if (auto f = en_espera(e, cola)) {
      // Sleeps at most one second at a time. A back-off of 30 s is waited out in slices, and
      // between them `tomar` can start another job that has become available.
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(*f, 1.0)));
      continue;
    }
    // The flag is lowered before the last look at the queue. A `despertar` that found it raised
    // has returned without launching anything, so its job must be seen here; checking first and
    // lowering afterwards could leave that job with no worker.
    cola.despierta.store(false);
    bool falso = false;
    // Only the side that raises the flag again goes on. If the exchange fails, a `despertar` got
    // there first and has launched a new run, so this one must return to free the thread.
    if (hay_algo_que_tomar(e) && cola.despierta.compare_exchange_strong(falso, true)) continue;
    return;
  }
}

// What the preparation gathers under `Db`.
struct Preparado {
  db::Meeting meeting;
  db::Take toma;
  idiomas::Elegidos idiomas;
  bool reparar = false;
  // Stretches of the microphone track to silence, in seconds from the start of the take. Empty
  // when the take has no microphone or the meeting doesn't ask for it.
  std::vector<llamada::Tramo> callado;
  std::optional<std::string> prompt;
  db::NotasDeCaptura notas;
};

// Reads everything the job needs in one hold of the connection, so the long audio work can run
// without it. Any error ends the job as failed through `fallo`.
Resultado<Preparado> preparar(Estados& e, const Trabajo& t) {
  auto g = e.obtener<db::Db>().conn();
  auto m = db::get(g, t.meeting_id);
  if (!m) return error(m.error());
  Preparado p;
  p.meeting = std::move(m.valor());
  std::optional<std::string> contexto = p.meeting.context;
  if (p.meeting.locked) {
    // A queued job finishes with the library's key even after the meeting's
    // own door closed (sleep, a restart); only a closed locked folder stops it.
    auto& candados = candado::de(e);
    auto llaves = candados.llaves_de_la_grabacion(g, t.meeting_id);
    // No keys means the door can't be opened from here, so the job fails with a text that tells
    // the user to open the recording. It isn't kept waiting.
    if (!llaves) return error(CERRADA_CON_CANDADO);
    auto paquete = candados.paquete_con(g, *llaves, t.meeting_id);
    if (!paquete) return error(paquete.error());
    // For a locked meeting the context comes from its sealed package, replacing whatever the plain
    // row holds.
    contexto = paquete.valor().context;
  }
  // Points into `p.meeting.takes`, so the take is copied out before `p` is returned. The take may
  // have gone since the job was queued, and then the job fails.
  const db::Take* toma = nullptr;
  for (const auto& k : p.meeting.takes)
    if (k.ord == t.take_ord) toma = &k;
  if (!toma) return error(TOMA_NO_EXISTE);
  p.toma = *toma;
  p.idiomas = idiomas::con_capas(g, idiomas::de_la_grabacion(g, t.meeting_id), p.meeting.folder_id);
  p.reparar = retranscripcion::reparar_llamada(g, t.meeting_id);
  if (p.toma.mic_path && retranscripcion::se_calla(g, t.meeting_id))
    p.callado = db::silenciado_de(g, t.meeting_id, t.take_ord);
  auto& candados = candado::de(e);
  // The first take has only the context to go by. Later takes also get the names of the speakers
  // already in the transcript, so that the model can recognise them.
  p.prompt = t.take_ord == 1 ? context_prompt_en(g, candados, contexto, p.meeting.folder_id)
                             : prompt_heredado_en(g, candados, t.meeting_id, contexto, p.meeting.folder_id);
  return p;
}

// Spanish needs the singular for exactly 1; zero takes the plural, "0 turnos listos para revisar."
std::string turnos_listos(std::uint64_t n, bool nuevos) {
  if (n == 1) return nuevos ? "1 turno nuevo listo para revisar." : "1 turno listo para revisar.";
  return std::to_string(n) + (nuevos ? " turnos nuevos listos para revisar." : " turnos listos para revisar.");
}

// Stores the result; the turns stored and whether the re-transcription
// finished with them.
Resultado<std::pair<std::uint64_t, bool>> guardar(Estados& e, const Trabajo& t, const ResultadoDeToma& r,
                                                  double audio, double trabajo) {
  auto g = e.obtener<db::Db>().conn();
  // The measured speed is stored first and on its own. Failing to write it is only logged and
  // never costs the user the transcript.
  if (auto v = nueva_velocidad(db::get_setting(g, "velocidadDeTranscripcion"), audio, trabajo)) {
    if (auto h = db::set_setting(g, "velocidadDeTranscripcion", texto::decimal(*v, 2)); !h)
      registro::escribir("[cola] no se pudo anotar la velocidad: " + h.error());
  }
  // Noted before the store, because storing the last pending take can end the re-transcription.
  // Comparing before and after is how the end is detected.
  const bool antes = retranscripcion::en_curso(g, t.meeting_id);
  auto m = db::get(g, t.meeting_id);
  if (!m) return error(m.error());
  // Turns stored, and whether they were set aside. The pair returned at the end has the same shape
  // but another second member: whether the re-transcription finished.
  std::pair<std::uint64_t, bool> hecho_{0, false};
  if (m.valor().locked) {
    auto& candados = candado::de(e);
    auto llaves = candados.llaves_de_la_grabacion(g, t.meeting_id);
    // The keys were there in `preparar`, but the lock may have closed during the transcription, so
    // they are asked for again.
    if (!llaves) return error("Se cerró su candado antes de terminar: ábrela y vuelve a intentarlo");
    // The callback can only answer success or failure, so the counts leave through `hecho_`. An
    // error from `guardar_en` is passed on so that the whole store fails.
    auto h = candados.con_el_candado_abierto(g, *llaves, t.meeting_id, [&](sqlite3* c) -> Hecho {
      auto s = guardar_en(c, t, r);
      if (!s) return error(s.error());
      hecho_ = s.valor();
      return hecho();
    });
    if (!h) return error(h.error());
    anotar_lo_guardado(t, r, hecho_.first, hecho_.second, " y se volvió a cerrar con su candado");
  } else {
    // Everything `guardar_en` writes goes into one transaction: a failure halfway leaves no
    // partial transcript.
    auto s = db::en_transaccion(g, [&] { return guardar_en(g, t, r); });
    if (!s) return error(s.error());
    hecho_ = s.valor();
    anotar_lo_guardado(t, r, hecho_.first, hecho_.second, "");
  }
  // True only when the redo was under way before this store and no longer is. With another take
  // still to be done it stays under way, and this is false.
  const bool rehecha = antes && !retranscripcion::en_curso(g, t.meeting_id);
  // The transcript is in the database file itself, not only in its log.
  if (auto a = db::asentar(g); !a) registro::escribir("[cola] no se pudo asentar la base: " + a.error());
  return std::pair{hecho_.first, rehecha};
}

// Ends a job that didn't produce a stored transcript: records the error, notifies, lets the lock
// be tried again and tells the pages. A user's cancel comes this way too, with its own stored text
// and no notification.
void fallo(Estados& e, const Trabajo& t, const std::string& texto) {
  auto& cola = e.obtener<Cola>();
  const bool cancelada = texto == asr::CANCELADA;
  const std::string anotado = cancelada ? CANCELADA : texto;
  // Stays `fallida` when the database can't record the failure, so the pages still see the job
  // end.
  Estado estado = Estado::fallida;
  {
    auto g = e.obtener<db::Db>().conn();
    if (auto h = cola::fallar(g, t, anotado)) {
      estado = estado_de(g, t.meeting_id);
    } else {
      registro::escribir("[cola] " + h.error() + ": la grabación " + std::to_string(t.meeting_id) +
                         " se ve fallida aunque la base no lo pudo anotar");
      // Kept in memory because the row still says the job is running. `reintentar_grabacion`
      // writes this failure down before it queues the job again.
      cola.anotar_atorada(t, anotado);
    }
  }
  if (!cancelada) {
    // The title is copied inside the block and the notification sent after it, so the connection
    // isn't held while the desktop is called.
    std::optional<std::string> titulo;
    {
      auto g = e.obtener<db::Db>().conn();
      if (auto m = db::get(g, t.meeting_id)) titulo = m.valor().title;
    }
    if (titulo) notificar(e, false, "No se pudo transcribir «" + *titulo + "»", fallos::humanizar(texto));
  }
  candado::volver_a_intentar_el_candado(e, t.meeting_id);
  avisar(e, t.meeting_id, estado);
}

// Runs after each stored take, but the notification and the filing wait until the whole meeting is
// ready. With two pending takes, the first one only adds its turns and tells the pages the current
// state; the second does the rest.
void exito(Estados& e, const Trabajo& t, std::uint64_t n, bool rehecha) {
  auto& cola = e.obtener<Cola>();
  cola.sumar_nuevos(t.meeting_id, n);
  Estado s;
  {
    auto g = e.obtener<db::Db>().conn();
    s = estado_de(g, t.meeting_id);
  }
  if (s != Estado::lista) {
    avisar(e, t.meeting_id, s);
    return;
  }
  const std::uint64_t k = cola.tomar_nuevos(t.meeting_id);
  std::optional<std::pair<std::string, std::string>> aviso;
  {
    auto g = e.obtener<db::Db>().conn();
    if (auto m = db::get(g, t.meeting_id)) {
      const auto& mt = m.valor();
      std::uint64_t turnos = mt.turns.size();
      if (mt.locked) {
        // The turns of a locked meeting are counted from its package. If its keys are no longer
        // there the count stays 0.
        turnos = 0;
        auto& candados = candado::de(e);
        if (auto llaves = candados.llaves_de_la_grabacion(g, t.meeting_id))
          if (auto p = candados.paquete_con(g, *llaves, t.meeting_id)) turnos = p.valor().turnos.size();
      }
      // A second or later take counts as a continuation only if it came from continuing the
      // recording or from an added file.
      bool continuacion = false;
      for (const auto& tk : mt.takes)
        if (tk.ord >= 2 && (tk.source == db::Origen::continuacion || tk.source == db::Origen::archivo))
          continuacion = true;
      // The order decides the text. A finished redo wins even if the meeting has continuations; a
      // continuation announces the newly added turns, `k`; otherwise the total is given.
      if (rehecha)
        aviso = {"Transcripción de «" + mt.title + "» rehecha", turnos_listos(turnos, false)};
      else if (continuacion)
        aviso = {"Continuación de «" + mt.title + "» lista", turnos_listos(k, true)};
      else
        aviso = {titulo_de_transcrita(mt.kind, mt.title), turnos_listos(turnos, false)};
    }
  }
  if (aviso) notificar(e, false, aviso->first, aviso->second);
  // A meeting that waited in a locked folder for its transcription gets its
  // lock now.
  candado::volver_a_intentar_el_candado(e, t.meeting_id, true);
  avisar(e, t.meeting_id, Estado::lista);
  // Runs last, once the state has been sent and the lock has been tried.
  if (auto al = e.buscar<AlTerminar>(); al && al->ordenar) al->ordenar(e, t.meeting_id);
}

}  // namespace

// Each line has the form "some avg10=61.20 avg60=…". The first two words give the type and
// "avg10=61.20"; dropping the six characters of "avg10=" leaves 61.20, which is critical for
// "some" (60 or more). "full avg10=4.00" is not, as it needs 10. Lines in another form are
// skipped.
bool memoria_critica(const std::filesystem::path& archivo) {
  std::ifstream f(archivo);
  if (!f) return false;
  std::string linea;
  while (std::getline(f, linea)) {
    std::istringstream in(linea);
    std::string tipo, campo;
    in >> tipo >> campo;
    if (campo.rfind("avg10=", 0) != 0) continue;
    const auto leido = texto::leer_decimal(std::string_view(campo).substr(6));
    if (!leido) continue;
    const double v = *leido;
    if (tipo == "full" && v >= PRESION_CRITICA_FULL) return true;
    if (tipo == "some" && v >= PRESION_CRITICA_SOME) return true;
  }
  return false;
}

// Can be called at any time and from any thread. While the vault is locked nothing starts;
// `reanudar` calls it again after the unlock.
void despertar(Estados& e) {
  if (bloqueada(e)) {
    registro::escribir("[cola] en pausa: el cofre está cerrado");
    return;
  }
  auto& cola = e.obtener<Cola>();
  // Whoever finds the flag already raised leaves the job to the running worker, which looks at the
  // queue once more before it ends.
  if (cola.despierta.exchange(true)) return;
  // The task keeps a reference to `e`, so the state must outlive the worker.
  hilo_de_la_cola().lanzar([&e] {
    try {
      trabajar(e);
    } catch (...) {
      registro::escribir(tareas::texto_de_panico("la cola de transcripción", std::current_exception()));
      // Without this an exception would leave the flag raised for good, and no later call would
      // start a worker.
      e.obtener<Cola>().despierta.store(false);
    }
  });
}

// Respects the back-off, so a job that must still wait doesn't count. A failed read counts as
// nothing to take, which lets the worker end instead of spinning.
bool hay_algo_que_tomar(Estados& e) {
  auto& cola = e.obtener<Cola>();
  auto g = e.obtener<db::Db>().conn();
  auto s = siguiente_con_espera(g, cola.espera);
  return s && s.valor().has_value();
}

// Takes one job from the first notice to `exito` or `fallo`. Errors of each stage are gathered in
// `falla`, so there is a single way out for failures, and `Db` is not held while the audio is
// transcribed.
void procesar_uno(Estados& e, const Trabajo& t, std::shared_ptr<std::atomic<bool>> cancelar) {
  auto& cola = e.obtener<Cola>();
  avisar(e, t.meeting_id, Estado::transcribiendo);
  {
    auto g = e.obtener<db::Db>().conn();
    auto m = db::get(g, t.meeting_id);
    // The setting is written before the notice is shown, and the notice depends on that write, so
    // it appears for the first transcription only. If the write fails it is left for a later job.
    if (m && !db::get_setting(g, "notificacionesPedidas")) {
      if (db::set_setting(g, "notificacionesPedidas", "1"))
        notificar(e, true, "«" + m.valor().title + "» se está transcribiendo", AVISO_AL_TERMINAR);
    }
  }
  // A steady clock, so a change of the system time can't distort the measured work. The span
  // includes the preparation and feeds the speed stored by `guardar`.
  const auto inicio = std::chrono::steady_clock::now();

  auto p = preparar(e, t);
  std::optional<std::string> falla;
  std::optional<ResultadoDeToma> resultado;
  Reclamo reclamo;
  // Checked before the paths are dereferenced below: one of the two must exist.
  if (p && !p.valor().toma.mic_path && !p.valor().toma.sys_path) p = error("esa toma no tiene audio que transcribir");
  if (!p) {
    falla = p.error();
  } else {
    auto& x = p.valor();
    // A take with only the system track sends it as its first and only track, so
    // `transcribir_toma` handles it in the microphone's place and progress counts one track.
    const std::string primera = x.toma.mic_path ? *x.toma.mic_path : *x.toma.sys_path;
    std::optional<std::string> segunda;
    if (x.toma.mic_path && x.toma.sys_path) segunda = *x.toma.sys_path;
    std::vector<std::string> rutas{primera};
    if (segunda) rutas.push_back(*segunda);
    // The audio files are claimed before the work starts and released only after the store or the
    // failure.
    reclamo = e.obtener<EnProceso>().reclamar(rutas);
    const std::uint8_t pistas = segunda ? 2 : 1;
    Avanzador avanzador;
    avanzador.avisar = std::make_shared<std::function<void(const Avance&)>>(reportero_de_la_cola(e, t.meeting_id));
    avanzador.cancelar = cancelar;
    // Starts at 0 because `transcribir_toma` adds one before each track, so the pages get 1 of 2
    // and then 2 of 2.
    avanzador.pista = 0;
    avanzador.pistas = pistas;
    registro::escribir("[cola] toma " + std::to_string(t.take_ord) + " de la grabación " +
                       std::to_string(t.meeting_id) + ": " + std::to_string(pistas) + " pista(s) · " +
                       un_decimal(x.toma.seconds) + "s · prompt de contexto: " +
                       std::to_string(x.prompt ? texto::longitud(*x.prompt) : 0) +
                       " caracteres · idiomas: " + idiomas::mostrar(x.idiomas));
    if (!x.callado.empty()) {
      registro::escribir("[llamada] toma " + std::to_string(t.take_ord) + ": " + std::to_string(x.callado.size()) +
                         " tramo(s) de tu voz sin llamada no se transcriben");
      // The stretches are relative to the take, while the note speaks of the whole meeting. With
      // earlier takes of 600 s and 300 s, the third is shifted by 900 s.
      double offset = 0;
      for (const auto& k : x.meeting.takes)
        if (k.ord < t.take_ord) offset += k.seconds;
      x.notas.anotar(llamada::nota(x.callado, offset));
    }
    auto r = tareas::en_bloqueo([&] {
      return transcribir_toma(e, x.prompt, primera, x.callado,
                              segunda ? std::optional<std::filesystem::path>(*segunda) : std::nullopt,
                              x.idiomas.idiomas, x.reparar, avanzador, x.notas);
    });
    // There are two layers of failure: the outer one if the background task itself broke down, the
    // inner one if the transcription reported an error. Both end up as one.
    Resultado<TomaTranscrita> toma = r ? std::move(r.valor()) : Resultado<TomaTranscrita>(error(r.error()));
    if (!toma) {
      falla = toma.error();
      reclamo.soltar();
    } else {
      resultado = ResultadoDeToma{std::move(toma.valor().transcript), x.notas, modelo_activo(e), x.prompt,
                                  toma.valor().mezclada};
    }
  }
  const auto fin = std::chrono::steady_clock::now();
  const double trabajo = std::chrono::duration<double>(fin - inicio).count();
  // Cleared before the store, so from here on `cancelar_grabacion` no longer raises the flag for
  // this job.
  cola.poner_en_marcha(std::nullopt);

  if (resultado) {
    auto s = [&] {
      etapas::Medir medir(etapas::Etapa::Guardar);
      return guardar(e, t, *resultado, resultado->transcript.segundos_de_audio, trabajo);
    }();
    reclamo.soltar();
    if (s) return exito(e, t, s.valor().first, s.valor().second);
    // A store that fails sends the job down the same path as a failed transcription, although the
    // recognition went well.
    falla = s.error();
  }
  // Also reached when the claim was never made or has already been released. By now `falla` has a
  // value on every path.
  reclamo.soltar();
  fallo(e, t, *falla);
}

// Puts back in the queue the jobs left marked as running by a process that ended, then starts the
// worker. A failure here is only logged, and the worker is started anyway.
void reanudar(Estados& e) {
  if (bloqueada(e)) return;
  {
    auto& cola = e.obtener<Cola>();
    auto g = e.obtener<db::Db>().conn();
    const auto marcha = cola.en_marcha();
    const std::optional<std::int64_t> id = marcha ? std::optional<std::int64_t>(marcha->id) : std::nullopt;
    // IS NOT compares with NULL as a value. When nothing is running the id is NULL and every
    // interrupted job matches; with <> none would. When a job is really running, its row is left
    // alone.
    auto h = db::ejecutar(g, "UPDATE transcription_jobs SET estado = ?1 WHERE estado = ?2 AND id IS NOT ?3", EN_COLA,
                          TRANSCRIBIENDO, id);
    if (!h) {
      registro::escribir("[cola] no se pudo retomar la cola de transcripción: " + h.error());
    } else {
      // Read at once, because the next writing statement on this connection replaces the count.
      const int n = sqlite3_changes(g);
      bool bien = true;
      for (auto m : grabaciones_pendientes(g)) {
        if (auto r = refrescar_estado(g, m); !r) {
          registro::escribir("[cola] " + r.error());
          bien = false;
          break;
        }
      }
      if (n > 0 && bien)
        registro::escribir("[cola] " + std::to_string(n) + " transcripción(es) interrumpida(s) vuelven a la cola");
    }
  }
  despertar(e);
}

// Only failed jobs go back to the queue; those waiting or running are untouched. The pages are
// told and the worker woken after the connection is let go.
Hecho reintentar_grabacion(Estados& e, std::int64_t meeting_id) {
  {
    auto& cola = e.obtener<Cola>();
    auto g = e.obtener<db::Db>().conn();
    const bool con_llaves = candado::de(e).llaves_de_la_grabacion(g, meeting_id).has_value();
    // A failure the database couldn't record is written now. Otherwise the row would still say it
    // is running, and the update below, which looks for failed jobs, would miss it.
    if (auto a = cola.atorada(g, meeting_id)) {
      if (auto h = fallar(g, a->first, a->second); !h) return h;
    }
    cola.quitar_atorada(meeting_id);
    auto m = db::get(g, meeting_id);
    if (!m) return error(m.error());
    if (m.valor().locked && !con_llaves) return error(CERRADA_CON_CANDADO);
    if (auto h = db::ejecutar(g,
                              "UPDATE transcription_jobs SET estado = ?1, error = NULL WHERE meeting_id = ?2 AND "
                              "estado = ?3",
                              EN_COLA, meeting_id, FALLIDA);
        !h)
      return error("no se pudo reintentar la transcripción: " + h.error());
    const int n = sqlite3_changes(g);
    if (n == 0) return error("Esa grabación no tiene ninguna transcripción fallida que reintentar");
    registro::escribir("[cola] se reintenta la grabación " + std::to_string(meeting_id) + ": " + std::to_string(n) +
                       " toma(s)");
    if (auto h = refrescar_estado(g, meeting_id); !h) return h;
  }
  avisar(e, meeting_id, Estado::pendiente);
  despertar(e);
  return hecho();
}

// Has two cases. A re-transcription is undone and the earlier transcript stays; an ordinary
// transcription has its queued jobs marked as failed with the cancel text. In both, a job already
// running is stopped through the flag.
Hecho cancelar_grabacion(Estados& e, std::int64_t id) {
  auto& cola = e.obtener<Cola>();
  int cambios = 0;
  Estado estado;
  {
    auto g = e.obtener<db::Db>().conn();
    if (retranscripcion::en_curso(g, id)) {
      int s = 0;
      // One transaction, so the staged turns, the record and the jobs go back together or not at
      // all.
      auto h = db::en_transaccion(g, [&]() -> Hecho {
        auto paso = [&](std::string_view sql) -> Hecho {
          if (auto r = db::ejecutar(g, sql, id); !r)
            return error("no se pudo cancelar la re-transcripción: " + r.error());
          return hecho();
        };
        if (auto r = paso("DELETE FROM staged_turns WHERE meeting_id = ?1"); !r) return r;
        s = sqlite3_changes(g);
        if (auto r = paso("DELETE FROM retranscriptions WHERE meeting_id = ?1"); !r) return r;
        // Must come before the update below. Jobs without an earlier state exist only for the
        // redo; the update clears `estado_previo` on the rest, so in the other order this would
        // delete them all.
        if (auto r = paso("DELETE FROM transcription_jobs WHERE meeting_id = ?1 AND estado_previo IS NULL"); !r)
          return r;
        // SQLite computes the right-hand sides from the old row, so the state gets the earlier
        // value although the same statement clears it.
        if (auto r = paso("UPDATE transcription_jobs SET estado = estado_previo, error = error_previo, estado_previo "
                          "= NULL, error_previo = NULL WHERE meeting_id = ?1");
            !r)
          return r;
        return refrescar_estado(g, id);
      });
      if (!h) return h;
      registro::escribir("[cola] se deja de volver a transcribir la grabación " + std::to_string(id) + ": se tiran " +
                         std::to_string(s) + " turnos preparados y se queda la de antes");
      cambios = 1;
    } else {
      // Only queued jobs change here. One that is running is recorded by `fallo` when it stops.
      if (auto h = db::ejecutar(g,
                                "UPDATE transcription_jobs SET estado = ?1, error = ?2 WHERE meeting_id = ?3 AND "
                                "estado = ?4",
                                FALLIDA, CANCELADA, id, EN_COLA);
          !h)
        return error("no se pudo cancelar la transcripción: " + h.error());
      cambios = sqlite3_changes(g);
      registro::escribir("[cola] cancelada la grabación " + std::to_string(id) + ": " + std::to_string(cambios) +
                         " toma(s) en cola");
      if (auto h = refrescar_estado(g, id); !h) return h;
    }
    estado = estado_de(g, id);
  }
  bool senalada = false;
  if (auto m = cola.en_marcha(); m && m->meeting_id == id) {
    // Recognition looks at this flag and ends with the cancel text.
    cola.cancelar->store(true);
    senalada = true;
  }
  // When the running job was signalled, the worker tells the pages as it finishes, so telling them
  // here would be premature. Otherwise they are told only if something changed.
  if (!senalada && cambios != 0) avisar(e, id, estado);
  return hecho();
}

}  // namespace cola

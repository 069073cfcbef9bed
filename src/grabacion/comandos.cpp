/*
 * Carries a recording from its first take to the saved row that is queued or merged into an
 * earlier meeting. Starting opens a take and, when the library is unlocked, a row; pausing and
 * resuming close and open takes in the same session. Stopping takes the session out and hands it
 * to entregar_grabacion, which saves it through encolar_sesion and encolar_o_pasar; closing the
 * app takes the same path without the hook that follows queuing. The session is the shared state
 * and is reached through the lock of Sessions; the row made at the start is completed only at the
 * stop.
 */
#include "grabacion/comandos.hpp"
#include "grabacion/dueno_del_microfono.hpp"

#include <algorithm>
#include <cstdio>

#include "grabacion/anterior.hpp"
#include "grabacion/cortadas.hpp"
#include "base/datos.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/marcas.hpp"
#include "biblioteca/mover.hpp"
#include "biblioteca/sentencia.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/dos_pistas.hpp"
#include "reconocimiento/idiomas.hpp"
#include "base/despachador.hpp"
#include "reconocimiento/models.hpp"
#include "grabacion/entradas.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* SIN_SESION = "no hay ninguna grabación en curso";
constexpr const char* SIN_AUDIO = "no se capturó audio — ¿está concedido el permiso de micrófono?";
constexpr const char* BLOQUEADA =
    "la app está bloqueada: el audio quedó guardado y se ofrecerá recuperarlo al desbloquear";
// Recognised by its text in entregar_grabacion, so a save that fails with exactly this message is
// passed on unchanged.
constexpr const char* CANCELADA =
    "Transcripción cancelada. El audio se conserva: puedes recuperarlo desde la pantalla principal.";
constexpr const char* BORRADA = "Esa grabación se borró mientras grababas.";
constexpr const char* CERRADA = "Ábrela para continuar: tiene candado y está cerrada";
// A stop whose save met a full disk. With its row, the recording is settled
// by itself once there is room; without one, its files are offered on the
// start page.
constexpr const char* SIN_SITIO =
    "No queda espacio en el disco y la grabación no se pudo guardar. Su audio está a salvo: libera espacio y se "
    "guardará sola la próxima vez que abras Nuvaro o su pantalla principal.";
constexpr const char* SIN_SITIO_SIN_FILA =
    "No queda espacio en el disco y la grabación no se pudo guardar. Su audio está a salvo: libera espacio y "
    "recupérala desde la pantalla principal.";

fallos::Fallo fallo(const std::string& t) { return fallos::Fallo(t); }

std::string un_decimal(double x) { return texto::decimal(x, 1); }

std::int64_t ahora_o_cero() { return std::max<std::int64_t>(ahora(), 0); }

// Turns the result round: the model's presence gives none, and its absence gives the reason to
// show.
std::optional<std::string> exigir_modelo_por_defecto(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return datos.error();
  auto e = models::exigir_modelo(datos.valor(), estados);
  if (e) return std::nullopt;
  return e.error();
}

// Only the first take tells how the recording began; later ones follow a pause. The three takes of
// a continued session get continuacion, pausa, pausa.
db::NuevaToma nueva_toma(const TomaEnCurso& t, std::size_t indice, bool continua) {
  db::NuevaToma n;
  n.mic_path = t.mic_path;
  n.sys_path = t.sys_path;
  n.seconds = t.seconds;
  n.started_at = t.started_at;
  n.muted = t.muted;
  n.source = indice > 0 ? db::Origen::pausa : (continua ? db::Origen::continuacion : db::Origen::grabacion);
  return n;
}

}  // namespace

// ------------------------------------------------------------------ checks

std::optional<std::string> contexto_de_grabacion(const std::optional<std::string>& texto) {
  if (!texto) return std::nullopt;
  // Trim only the ends: inner line breaks of the note stay.
  auto cps = texto::codigos(*texto);
  // The ends are found on code points rather than bytes, so a blank of several bytes is recognised
  // whole. In " a b " the five code points leave a at 1 and b at 4, which gives "a b".
  std::size_t a = 0, b = cps.size();
  while (a < b && texto::es_blanco(cps[a])) ++a;
  while (b > a && texto::es_blanco(cps[b - 1])) --b;
  // An empty or all-blank text makes both ends meet, and counts as no context at all.
  if (a == b) return std::nullopt;
  std::string out;
  for (std::size_t i = a; i < b; ++i) texto::anadir_utf8(out, cps[i]);
  return out;
}

std::optional<std::string> falta_espacio_para_grabar(std::optional<std::uint64_t> libres) {
  // Free space that could not be measured does not stop a recording. Otherwise 200,000,000 bytes
  // are the least accepted, and the message rounds to the nearest million: 149,500,000 free reads
  // as 150 MB.
  if (!libres || *libres > 199'999'999ull) return std::nullopt;
  return "quedan solo " + std::to_string((*libres + 500'000) / 1'000'000) +
         " MB libres en el disco y una hora de reunión ocupa unos 230 MB: libera espacio antes de grabar";
}

// Gives the notes folder once a take can be written there, or the first reason it cannot. The
// folder is created before the free space is asked for, so that the path exists by then; one that
// is already there is no error.
Resultado<fs::path> carpeta_lista_para_grabar(Estados& estados) {
  if (auto e = exigir_microfono(estados)) return error(*e);
  auto notas = arranque::notes_dir();
  if (!notas) return error(notas.error());
  std::error_code ec;
  fs::create_directories(notas.valor(), ec);
  if (ec) return error("no se pudo crear la carpeta de notas: " + fallos::error_del_sistema(ec.value()));
  if (auto falta = falta_espacio_para_grabar(models::espacio_libre(notas.valor()))) return error(*falta);
  return notas.valor();
}

// The caller says in `abierta` whether it found the meeting's keys, since only the row is looked
// at here. A locked meeting passes with that answer alone, and one being transcribed again is
// refused even when open.
Resultado<db::Meeting> grabacion_lista_para_crecer(sqlite3* c, std::int64_t meeting_id, bool abierta) {
  auto m = db::get(c, meeting_id);
  if (!m) return error(m.error());
  if (!abierta && m.valor().locked) return error(CERRADA);
  if (retranscripcion::en_curso(c, meeting_id))
    return error("Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla");
  return std::move(m.valor());
}

Resultado<Session> sesion_para_continuar(Estados& estados, std::int64_t meeting_id) {
  // The connection is held until the return, so the lock's state, the earlier length and the takes
  // belong to the same moment.
  auto g = estados.obtener<db::Db>().conn();
  bool abierta = false;
  {
    auto llaves = candado::de(estados).llaves_de_la_grabacion(g, meeting_id);
    abierta = llaves.has_value();
  }  // the keys are wiped here; only finding them matters
  auto m = grabacion_lista_para_crecer(g, meeting_id, abierta);
  if (!m) return error(m.error());
  auto previos = db::duracion_total(g, meeting_id);
  if (!previos) return error(previos.error());
  Session s = Session::nueva(ahora_o_cero(), m.valor().context);
  s.continues = meeting_id;
  s.segundos_previos = previos.valor();
  s.rutas_previas = db::rutas_de_las_tomas(m.valor().takes);
  return s;
}

// ------------------------------------------------------------------ commands

Resultado<ordered_json, fallos::Fallo> start_recording(Estados& estados, std::optional<bool> captura,
                                                       std::optional<std::string> contexto,
                                                       std::optional<std::int64_t> continua,
                                                       std::optional<std::string> aviso,
                                                       std::optional<std::string> idiomas) {
  // The arguments are checked before a lock is taken or a device touched. Blank languages count as
  // none given, while an unknown one refuses the start instead of being dropped.
  std::optional<std::string> lenguas;
  if (idiomas) {
    const std::string t = texto::recortar_blancos(*idiomas);
    if (!t.empty()) {
      lenguas = idiomas::normalizar(t);
      if (!lenguas) return error_de(fallo("idiomas desconocidos: " + t));
    }
  }
  if (aviso && *aviso != "voz" && *aviso != "chat" && *aviso != "recordatorio_apagado")
    return error_de(fallo("forma de aviso desconocida: " + *aviso));

  auto& eng = enganches_de(estados);
  // The microphone's claim comes first and the session's lock second, and both last until the
  // return. No other start can therefore get past the check for a running session before this one
  // has filled the slot.
  auto dueno = microfono_en_exclusiva(estados);
  auto g = estados.obtener<Sessions>().bloquear();
  if (g) return error_de(fallo("ya hay una grabación en curso"));
  if (eng.dictando(estados))
    return error_de(fallo("estás dictando: termina el dictado (presiona el atajo otra vez) antes de grabar"));
  if (estados.obtener<PruebaDePistas>().activa.load())
    return error_de(fallo("espera a que termine la prueba de tus dos pistas: son 5 segundos"));
  // A model check set among the hooks replaces the default one; the two are not combined.
  if (auto e = eng.exigir_modelo ? eng.exigir_modelo(estados) : exigir_modelo_por_defecto(estados))
    return error_de(fallo(*e));
  auto carpeta = carpeta_lista_para_grabar(estados);
  if (!carpeta) return error_de(fallo(carpeta.error()));
  // An explicit choice wins over the stored setting, also when it is false.
  const bool sistema = captura ? *captura : capture_system_setting(estados);

  Session s;
  // The context, the chosen folder and the languages apply only to a new recording. A continuation
  // starts from the meeting's stored context and leaves the other two as Session::nueva made them.
  if (continua) {
    auto c = sesion_para_continuar(estados, *continua);
    if (!c) return error_de(fallo(c.error()));
    s = std::move(c.valor());
  } else {
    s = Session::nueva(ahora(), contexto_de_grabacion(contexto));
    s.folder_id = estados.obtener<destino::Destino>().carpeta();
    s.languages = lenguas;
  }
  if (aviso) s.aviso = std::make_pair(*aviso, ahora_o_cero());
  // The microphone chosen for the next recording is used up by this session. If the take cannot be
  // opened it is put back, so another attempt starts with the same choice.
  auto& siguiente = estados.obtener<MicrofonoParaLaSiguiente>();
  s.microfono = siguiente.tomar();

  auto a = abrir_toma(estados, s, carpeta.valor(), sistema);
  if (!a) {
    siguiente.poner(s.microfono);
    return error_de(fallo(a.error()));
  }

  // Audio is already being captured here, so a row that cannot be made does not end the recording.
  // It leaves meeting_id empty, as a locked library does, and encolar_sesion then makes the row at
  // the stop.
  if (!cola::bloqueada(estados)) {
    db::NuevaToma t;
    t.mic_path = s.recording && s.recording->path() ? s.recording->path() : std::nullopt;
    if (s.sistema) t.sys_path = s.sistema->path();
    t.started_at = s.toma_started_at;
    t.source = s.continues ? db::Origen::continuacion : db::Origen::grabacion;
    auto dbg = estados.obtener<db::Db>().conn();
    auto fila = abrir_la_fila(dbg, s, t);
    if (fila)
      s.meeting_id = fila.valor();
    else
      registro::escribir("[rec] la grabación se guarda al detenerla: " + fila.error());
  }

  // The slot is filled only after the take has opened, so a start that fails in opening it leaves
  // no session behind.
  g.ranura() = std::make_unique<Session>(std::move(s));
  // The state is 1 while a take runs, 2 during a pause and 0 once the session has been taken out.
  eng.set_state(estados, 1);
  return a.valor().json();
}

// The take is removed under the session's lock, finished without it and put back under the lock
// again. The second time bloquear_ya is used, because bloquear would wait for this very take to be
// closed.
Resultado<Nada, fallos::Fallo> pause_recording(Estados& estados) {
  auto& sesiones = estados.obtener<Sessions>();
  std::optional<TomaQueSeCierra> saliente;
  {
    auto g = sesiones.bloquear();
    if (!g) return error_de(fallo(SIN_SESION));
    if (!g->recording) return error_de(fallo("la grabación ya está en pausa"));
    saliente = g->sacar_la_toma();
  }
  enganches_de(estados).set_state(estados, 2);
  // The take's tracks are finished without the session's lock: a disk that
  // stopped holds their writers up for as long as it lasts, and the status,
  // the pages and the panel go on answering meanwhile (a resume or a stop
  // waits for this take, in `Sessions::bloquear`).
  TomaCerrada cerrada = Session::cerrar_la_toma(std::move(*saliente));
  {
    // The session stays while its take closes (nothing takes it out before
    // that); the check only keeps a fault elsewhere from crashing here.
    auto g = sesiones.bloquear_ya();
    if (g) {
      // A discarded take does not fail the pause. The reason goes to the log, and only a stop that
      // finds no take at all returns an error.
      if (auto motivo = g->guardar_la_toma(std::move(cerrada)))
        registro::escribir("[rec] la toma se descarta al pausar: " + *motivo);
      double total = 0;
      for (const auto& t : g->tomas) total += t.seconds;
      registro::escribir("[rec] en pausa tras " + std::to_string(g->tomas.size()) + " toma(s) · " +
                         un_decimal(total) + "s grabados");
    }
  }
  // Reached with the lock released and whether or not the session was found, because a resume or a
  // stop may be waiting for this take and would otherwise wait on.
  sesiones.despertar();
  return Nada{};
}

Resultado<ordered_json, fallos::Fallo> resume_recording(Estados& estados) {
  auto g = estados.obtener<Sessions>().bloquear();
  if (!g) return error_de(fallo(SIN_SESION));
  if (g->recording) return error_de(fallo("la grabación ya está en marcha"));
  // The microphone, the folder and the free space are checked again, since each can have changed
  // during the pause. The system-audio setting is also read anew, so the take follows it as it
  // stands now.
  auto carpeta = carpeta_lista_para_grabar(estados);
  if (!carpeta) return error_de(fallo(carpeta.error()));
  auto a = abrir_toma(estados, *g, carpeta.valor(), capture_system_setting(estados));
  if (!a) return error_de(fallo(a.error()));
  enganches_de(estados).set_state(estados, 1);
  return a.valor().json();
}

// Saves a closed session and returns the id and kind of the meeting that holds it, which is the
// earlier one for a continuation. Db is given up between the first and third phases, so the third
// knows the recording only by its row's id. Errors keep their raw text; entregar_grabacion words
// them for the person.
Resultado<std::pair<std::int64_t, std::string>> encolar_sesion(Estados& estados, const Session& s) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return error(datos.error());  // already reads "sin carpeta de datos: …"
  std::vector<db::NuevaToma> nuevas;
  bool con_sistema = false;
  for (std::size_t i = 0; i < s.tomas.size(); ++i) {
    nuevas.push_back(nueva_toma(s.tomas[i], i, s.continues.has_value()));
    con_sistema = con_sistema || s.tomas[i].sys_path.has_value();
  }
  // One take with the system's audio is enough for the whole recording to count as a meeting; with
  // the microphone alone it is a note.
  const std::string kind = con_sistema ? "meeting" : "note";
  // The session keeps marks in meeting time; the row holds them relative to
  // this recording, and a merge shifts them by the continued meeting's length.
  std::vector<double> marcas;
  // With 600 seconds recorded earlier, a mark at 630 is stored as 30.
  for (double t : s.marcas) marcas.push_back(t - s.segundos_previos);
  auto& db = estados.obtener<db::Db>();

  // Phase 1: the row with everything the session gathered, in one transaction.
  std::int64_t fila = 0;
  {
    auto g = db.conn();
    // The first step that fails ends the work with its error, and the transaction then keeps none
    // of the steps before it.
    auto r = db::en_transaccion(g, [&]() -> Resultado<std::int64_t> {
      std::optional<std::int64_t> id;
      // The row made at the start, only while it still stands for this
      // recording: one that left "grabando" meanwhile belongs to someone else.
      if (s.meeting_id &&
          db::consultar_entero(g, "SELECT 1 FROM meetings WHERE id = ?1 AND transcript_state = 'grabando'",
                               *s.meeting_id))
        id = s.meeting_id;
      // Reached when the start made no row, or when the row it made no longer stands for this
      // recording.
      if (!id) {
        auto n = abrir_la_fila_en(g, s, std::nullopt);
        if (!n) return n;
        id = n.valor();
      }
      if (auto h = db::fijar_tomas(g, *id, nuevas); !h) return error(h.error());
      if (auto h = db::cerrar_grabacion(g, *id, default_title(kind, s.started_at), kind); !h) return error(h.error());
      if (auto h = db::guardar_contexto_de_grabacion(g, *id, s.context); !h) return error(h.error());
      if (auto h = idiomas::guardar_de_grabacion(g, *id, s.languages); !h) return error(h.error());
      if (auto h = db::fijar_marcas(g, *id, marcas); !h) return error(h.error());
      if (s.capture_note)
        if (auto h = db::add_capture_note(g, *id, *s.capture_note); !h) return error(h.error());
      return *id;
    });
    if (!r) {
      // Nothing of what the stop gathered reached the row: its notes wait
      // for the pass that settles the row later.
      if (s.meeting_id) cortadas::anotar_sin_guardar(estados, g, *s.meeting_id, s.capture_note, r.error());
      return error(r.error());
    }
    fila = r.valor();
  }

  // Phase 2, without `Db`: the audio files encrypted when the library is.
  if (auto h = enganches_de(estados).proteger_la_grabacion(estados, datos.valor(), fila); !h) return error(h.error());

  // Phase 3: the jobs, or the merge into the meeting this one continues.
  auto g = db.conn();
  // The outcome is held while the database is settled, which is tried even if queuing or merging
  // failed. A failure to settle is only logged, and the caller gets this result.
  auto r = encolar_o_pasar(estados, g, fila);
  // The saved meeting is in the database file itself, not only in its log.
  if (auto a = db::asentar(g); !a) registro::escribir("[rec] no se pudo asentar la base: " + a.error());
  return r;
}

// Queues the takes of a saved row, or moves them to the meeting it continues. The caller holds Db.
// The pair returned names the meeting that ends up with the takes, so a continuation answers with
// the earlier id and kind, not those of `fila`.
Resultado<std::pair<std::int64_t, std::string>> encolar_o_pasar(Estados& estados, sqlite3* g, std::int64_t fila) {
  auto m = db::get(g, fila);
  if (!m) return error(m.error());
  const auto continua = db::la_que_continua(g, fila);
  if (!continua) {
    std::vector<std::int64_t> ords;
    for (const auto& t : m.valor().takes) ords.push_back(t.ord);
    // The takes are queued by ascending ordinal, whatever order the row lists them in.
    std::sort(ords.begin(), ords.end());
    auto r = db::en_transaccion(g, [&] { return cola::encolar_en(g, fila, ords); });
    if (!r) return error(r.error());
    return std::pair{fila, m.valor().kind};
  }
  auto p = db::get(g, *continua);
  // The continued meeting may have gone since the recording began. This return leaves the new row
  // and its takes as they were.
  if (!p) return error(BORRADA);
  auto& candados = candado::de(estados);
  // The keys are looked for again because the lock can have been closed since the start. Without
  // them the takes of a locked meeting stay in their own row, and stop_recording launches another
  // try afterwards.
  const std::optional<candado::Llaves> llaves = candados.llaves_de_la_grabacion(g, *continua);  // wiped on return
  if (p.valor().locked && !llaves) return error(CERRADA);
  if (p.valor().locked) {
    // Inside the open lock, in one transaction: the marks and the capture
    // note join the bundle and never sit as plain rows of a locked meeting.
    Hecho h = candados.con_el_candado_abierto(g, *llaves, *continua, [&](sqlite3* c) -> Hecho {
      if (m.valor().capture_note)
        if (auto n = db::add_capture_note_una_vez(c, *continua, *m.valor().capture_note); !n) return n;
      if (auto r = db::pasar_tomas(c, fila, *continua); !r) return error(r.error());
      return hecho();
    });
    if (!h) return error(h.error());
    return std::pair{*continua, p.valor().kind};
  }
  // The note goes in before the transaction that moves the takes, so it can already be there when
  // a failed merge is run again; hence the call that adds it once.
  if (m.valor().capture_note)
    if (auto h = db::add_capture_note_una_vez(g, *continua, *m.valor().capture_note); !h) return error(h.error());
  auto r = db::en_transaccion(g, [&] { return db::pasar_tomas(g, fila, *continua); });
  if (!r) return error(r.error());
  return std::pair{*continua, p.valor().kind};
}

Resultado<ordered_json> entregar_grabacion(Estados& estados, Session& s, bool despertar) {
  // Closing may discard the last take, and that is an error only when no other remains: two good
  // takes and a discarded third are still delivered as a recording of two.
  auto motivo = s.cerrar_toma();
  if (s.tomas.empty()) {
    {
      // With no take kept, the row made at the start stands for nothing and is let go. The inner
      // scope releases Db before the error is returned.
      auto g = estados.obtener<db::Db>().conn();
      soltar_la_fila(g, s.meeting_id);
    }
    return error(motivo.value_or(SIN_AUDIO));
  }
  bool con_sistema = false;
  double total = 0;
  for (const auto& t : s.tomas) {
    con_sistema = con_sistema || t.sys_path.has_value();
    total += t.seconds;
  }
  registro::escribir("[rec] detenida: " + std::to_string(s.tomas.size()) + " toma(s) · " + un_decimal(total) +
                     "s · con audio del sistema: " + (con_sistema ? "true" : "false") +
                     " · marcas: " + std::to_string(s.marcas.size()) +
                     " · descartada al cerrar: " + (motivo ? "true" : "false"));
  // A library that is locked at this moment ends the delivery before the save, even if it was open
  // when the recording began.
  if (cola::bloqueada(estados)) return error(BLOQUEADA);

  // The session is no longer in its slot, so the claim is what keeps its files among those in use,
  // which move_meetings takes into account. It lasts until the save has ended, well or badly.
  Reclamo reclamo = estados.obtener<EnProceso>().reclamar(rutas_de(s));
  auto guardado = tareas::en_bloqueo([&] { return encolar_sesion(estados, s); });
  reclamo.soltar();
  // Two results are nested: the outer one says whether the work could run, the inner one whether
  // the save succeeded.
  if (!guardado) return error("no se pudo guardar la grabación: " + guardado.error());
  auto& r = guardado.valor();
  if (!r) {
    if (r.error() == CANCELADA) return error(r.error());
    // The reason first, in the person's words, then what became of the
    // recording; never the reason's raw text run into that sentence.
    if (cortadas::disco_lleno(r.error())) return error(s.meeting_id ? SIN_SITIO : SIN_SITIO_SIN_FILA);
    // The reason's own final full stops are removed before the sentence is joined on, so
    // "Motivo.." gives "Motivo. La grabación" with a single one.
    std::string e = fallos::humanizar(r.error());
    while (!e.empty() && e.back() == '.') e.pop_back();
    return error(e + ". La grabación se guardó igualmente: podrás recuperarla desde la pantalla principal.");
  }
  const auto [id, kind] = r.valor();
  registro::escribir("[rec] la grabación " + std::to_string(id) + " entra a la cola");
  if (despertar) enganches_de(estados).tras_encolar(estados, id);
  ordered_json out;
  out["id"] = id;
  out["kind"] = kind;
  out["queued"] = cola::pendientes_en_la_cola(estados);
  return out;
}

Resultado<ordered_json, fallos::Fallo> stop_recording(Estados& estados) {
  // The session comes out together with the claim on its files, and that claim is held until the
  // delivery is over.
  auto suelta = estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>());
  if (!suelta) return error_de(fallo(SIN_SESION));
  auto& eng = enganches_de(estados);
  eng.set_state(estados, 0);
  auto& [sesion, reclamo] = *suelta;
  // Both values are read now because the session is destroyed before they are used.
  const auto continua = sesion->continues;
  const double segundos = sesion->segundos_grabados();

  auto r = entregar_grabacion(estados, *sesion);
  // The session goes before its claim is released, so its files are closed while they still count
  // as in use.
  sesion.reset();
  reclamo.soltar();
  // This also runs after a failed delivery, as when the continued meeting's lock was closed. The
  // task can outlast this call, so it takes the hook and the id by copy and a pointer to
  // `estados`, which has to live longer than the task.
  if (continua) {
    auto volver = eng.volver_a_intentar_el_candado;
    Estados* e = &estados;
    const std::int64_t id = *continua;
    tareas::bloqueantes().lanzar([volver, e, id] { volver(*e, id); });
  }
  if (!r) return error_de(fallo(r.error()));
  auto& obj = r.valor();
  if (obj.contains("id") && obj["id"].is_number_integer()) {
    const std::int64_t nuevo = obj["id"].get<std::int64_t>();
    const std::int64_t ahora_s = ahora_o_cero();
    estados.obtener<anterior::Anterior>().con([&](auto& ultima) {
      // A new recording under 30 seconds does not replace a recent one as the meeting offered for
      // continuing, though it renews the time. If 7 was stopped within the window and 8 lasts 12
      // seconds, 7 stays with the new stop time; at 30 seconds 8 would take over. The unsigned
      // comparison turns a negative difference into a huge one, so a stop time ahead of the clock
      // counts as outside the window.
      std::int64_t elegido = nuevo;
      if (!continua && segundos < 30 && ultima &&
          std::uint64_t(ahora_s - ultima->second) < std::uint64_t(anterior::VENTANA))
        elegido = ultima->first;
      ultima = std::make_pair(elegido, ahora_s);
    });
    eng.refrescar_la_barra_en_reposo(estados);
  }
  return std::move(obj);
}

// Takes ownership of the session, and does nothing when there is none. The delivery skips the hook
// that follows queuing, and an error can only be logged because no command is waiting for an
// answer.
void cerrar_al_salir(Estados& estados, std::unique_ptr<Session> s) {
  if (!s) return;
  auto reclamo = estados.obtener<EnProceso>().reclamar(rutas_de(*s));
  enganches_de(estados).set_state(estados, 0);
  auto r = entregar_grabacion(estados, *s, false);
  s.reset();  // closes the capture and its files
  if (!r) registro::escribir("[salida] " + r.error());
  reclamo.soltar();
}

// ------------------------------------------------------------------ continuing

ordered_json de_la_app(Estados& estados) {
  // The answer is null whenever there is nothing to offer: no remembered stop, one that is too
  // old, a row that is gone or cannot be read, or a folder that is locked and closed.
  auto ultima = estados.obtener<anterior::Anterior>().ver();
  if (!ultima) return nullptr;
  const auto [id, parada] = *ultima;
  // A stop time ahead of the clock (the clock was set back) never counts
  // as recent: the offer would otherwise stand until the clock caught up.
  if (std::uint64_t(ahora_o_cero() - parada) >= std::uint64_t(anterior::VENTANA)) return nullptr;
  auto g = estados.obtener<db::Db>().conn();
  auto s = db::Sentencia::preparar(g,
                                   "SELECT m.title, m.started_at, m.locked, "
                                   "EXISTS (SELECT 1 FROM retranscriptions r WHERE r.meeting_id = m.id), "
                                   "coalesce(f.locked, 0) FROM meetings m LEFT JOIN folders f ON f.id = m.folder_id "
                                   "WHERE m.id = ?1",
                                   id);
  if (!s) return nullptr;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return nullptr;
  auto& st = s.valor();
  const bool con_candado = st.entero(2) != 0;
  const bool carpeta_con_candado = st.entero(4) != 0;
  bool abierta = false;
  // The keys are looked for only if the meeting or its folder has a lock; without one `abierta`
  // stays false and is not consulted.
  if (con_candado || carpeta_con_candado) abierta = candado::de(estados).llaves_de_la_grabacion(g, id).has_value();
  // A closed folder hides the meeting altogether, title included. A meeting closed by its own lock
  // alone is still offered, marked as locked.
  if (carpeta_con_candado && !abierta) return nullptr;
  ordered_json out;
  out["id"] = id;
  out["title"] = st.texto(0);
  out["started_at"] = st.entero(1);
  // The first second at which the offer no longer stands, in step with the comparison above, which
  // refuses an age equal to the window.
  out["expires_at"] = parada + anterior::VENTANA;
  out["locked"] = con_candado && !abierta;
  out["retranscribiendo"] = st.entero(3) != 0;
  return out;
}

// ------------------------------------------------------------------ setters

namespace {

Resultado<Nada, fallos::Fallo> set_recording_context(Estados& estados, const std::string& texto) {
  // The session's lock is taken before Db, the same order as in start_recording; taking them the
  // other way round could leave two commands waiting for each other.
  auto g = estados.obtener<Sessions>().bloquear();
  if (!g) return error_de(fallo(SIN_SESION));
  auto dbg = estados.obtener<db::Db>().conn();
  g->context = contexto_de_grabacion(texto);
  if (g->meeting_id) {
    // A failed write is only logged: the session already has the new context, and encolar_sesion
    // writes it again at the stop.
    auto h = db::guardar_contexto_de_grabacion(dbg, *g->meeting_id, g->context);
    if (!h)
      registro::escribir("[rec] el contexto de la grabación " + std::to_string(*g->meeting_id) +
                         " se guarda al detener: " + h.error());
  }
  return Nada{};
}

// A missing or blank choice clears the languages, while an unknown one is refused before the
// session is touched and leaves the earlier choice in place. As with the context, the session's
// copy is written again at the stop if the row cannot take it now.
Resultado<Nada, fallos::Fallo> set_recording_languages(Estados& estados, const std::optional<std::string>& dado) {
  std::optional<std::string> lenguas;
  if (dado) {
    const std::string t = texto::recortar_blancos(*dado);
    if (!t.empty()) {
      lenguas = idiomas::normalizar(t);
      if (!lenguas) return error_de(fallo("idiomas desconocidos: " + t));
    }
  }
  auto g = estados.obtener<Sessions>().bloquear();
  if (!g) return error_de(fallo(SIN_SESION));
  if (g->continues)
    return error_de(fallo("esta grabación sigue con los idiomas que ya tenía: cámbialos al volver a transcribir"));
  g->languages = lenguas;
  if (g->meeting_id) {
    auto dbg = estados.obtener<db::Db>().conn();
    auto h = idiomas::guardar_de_grabacion(dbg, *g->meeting_id, lenguas);
    if (!h)
      registro::escribir("[rec] los idiomas de la grabación " + std::to_string(*g->meeting_id) +
                         " se guardan al detener: " + h.error());
  }
  return Nada{};
}

// Turns a command's result into the dispatcher's answer, with null for one that has nothing to
// return. The choice is made at compile time, so lib::json is not asked to convert a Nada.
template <class T>
lib::Salida salida(Resultado<T, fallos::Fallo> r) {
  if (!r) return error_de(r.error());
  if constexpr (std::is_same_v<T, Nada>)
    return lib::json(nullptr);
  else
    return lib::json(std::move(r.valor()));
}

}  // namespace

namespace grabacion {

namespace {

// Moving meetings takes the live recording's files into account, so its body
// lives with the recording side that knows them.
lib::Salida move_meetings(lib::Contexto& ctx) {
  Estados& estados = ctx.estados;
  auto& cerraduras = candado::de(estados);
  db::Movimiento m;
  m.ids = ctx.args.enteros("ids");
  m.destino = ctx.args.entero_opt("folderId");
  // The keys are gathered before the work is sent to the blocking thread, and travel inside the
  // request to db::mover.
  m.datos = cerraduras.clave_de_datos();
  m.claves_de_carpetas = cerraduras.claves_de_carpetas();
  // The live recording's files as well as every claimed one.
  const std::set<std::string> en_vuelo = rutas_en_vuelo(estados);
  auto r = tareas::en_bloqueo([&]() -> Resultado<db::Movido> {
    auto g = estados.obtener<db::Db>().conn();
    // The paths in use are matched to meetings under the same hold on Db as the move, so the rows
    // cannot change between the two steps.
    const auto lista = grabaciones_ocupadas(g, en_vuelo);
    return db::mover(g, cerraduras, m, std::set<std::int64_t>(lista.begin(), lista.end()));
  });
  // The first check is for work that could not run, the second for a move that was refused, whose
  // reason is shown without a prefix.
  if (!r) return lib::falla("no se pudo mover: " + r.error());
  if (!r.valor()) return lib::falla(r.valor().error());
  // Done only after the move has succeeded, so a failed one opens no meeting.
  for (std::int64_t id : r.valor().valor().abiertas) cerraduras.abrir_grabacion(id);
  return lib::a_json(r.valor().valor().cuentas);
}

}  // namespace

// The command names and argument keys are what callers use, so changing one here breaks them. The
// keys differ from the parameter names: captureSystem becomes `captura` and meetingId becomes
// `continua`.
void registrar_comandos_de_grabacion(lib::Despachador& d) {
  d.registrar("move_meetings", move_meetings);
  d.registrar("start_recording", [](lib::Contexto& ctx) -> lib::Salida {
    auto& a = ctx.args;
    return salida(start_recording(ctx.estados, a.booleano_opt("captureSystem"), a.texto_opt("context"),
                                  a.entero_opt("meetingId"), a.texto_opt("aviso"), a.texto_opt("languages")));
  });
  d.registrar("pause_recording", [](lib::Contexto& ctx) { return salida(pause_recording(ctx.estados)); });
  d.registrar("resume_recording", [](lib::Contexto& ctx) { return salida(resume_recording(ctx.estados)); });
  d.registrar("stop_recording", [](lib::Contexto& ctx) { return salida(stop_recording(ctx.estados)); });
  d.registrar("set_recording_context", [](lib::Contexto& ctx) {
    return salida(set_recording_context(ctx.estados, ctx.args.texto("text")));
  });
  d.registrar("set_recording_languages", [](lib::Contexto& ctx) {
    return salida(set_recording_languages(ctx.estados, ctx.args.texto_opt("languages")));
  });
  d.registrar("set_recording_folder", [](lib::Contexto& ctx) -> lib::Salida {
    // start_recording copies this folder into a new session, so a change made during a recording
    // leaves that session's folder_id as it was.
    ctx.estados.obtener<destino::Destino>().poner(ctx.args.entero_opt("folderId"));
    enganches_de(ctx.estados).refrescar_la_barra_en_reposo(ctx.estados);
    return lib::json(nullptr);
  });
  d.registrar("add_mark", [](lib::Contexto& ctx) -> lib::Salida {
    auto t = add_mark(ctx.estados);
    if (!t) return error_de(t.error());
    return lib::json(t.valor());
  });
  d.registrar("previous_recording", [](lib::Contexto& ctx) -> lib::Salida { return lib::json(de_la_app(ctx.estados)); });
  d.registrar("probar_dos_pistas", [](lib::Contexto& ctx) -> lib::Salida {
    // The callback keeps its own copy of the channel and sends measurements through it; the final
    // result is the command's answer.
    auto canal = ctx.args.canal("alMedir");
    auto r = dos_pistas::probar(ctx.estados, [canal](const ordered_json& m) { canal.enviar(lib::json(m)); });
    if (!r) return error_de(fallos::Fallo(r.error()));
    ordered_json j = r.valor();
    return lib::json(j);
  });
}

}  // namespace grabacion

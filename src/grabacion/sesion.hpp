// A recording session: one meeting being recorded as a sequence of takes.
// A take is one uninterrupted stretch: the microphone written into one WAV
// file and, when system audio is captured, the other side of the call into a
// second one (on an encrypted library both are encrypted streams from their
// first byte). Pausing closes the live take; resuming opens the next. At most
// one session exists, held in `Sessions`.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/tomas.hpp"
#include "base/estado.hpp"
#include "grabacion/llamada.hpp"
#include "grabacion/microfono.hpp"
#include "grabacion/sueno.hpp"
#include "grabacion/audio_del_sistema.hpp"

// A closed take of the live session. Always has at least one track.
struct TomaEnCurso {
  std::vector<llamada::Tramo> muted;
  std::optional<std::filesystem::path> mic_path;
  std::optional<std::filesystem::path> sys_path;
  double seconds = 0;
  std::int64_t started_at = 0;
};

// A take being closed. Its tracks' writers may be held up for as long as a
// disk that stopped taking them lasts: a pause closes its take without the
// session's lock, and what holds the close up is read from here meanwhile
// (also of a stopped session, which no longer is in `Sessions`).
struct CierreDeToma {
  mutable std::mutex m;
  bool en_curso = false;
  std::shared_ptr<recorder::Shared> microfono;
  std::shared_ptr<system_audio::Compartido> sistema;
  std::vector<std::string> rutas;
  double segundos = 0;
  // How long a track of the take has waited for the disk, once a second or more.
  std::optional<double> esperando_al_disco() const;
};

// The live take as it leaves the session to be closed (`Session::sacar_la_toma`).
struct TomaQueSeCierra;
// What closing it found, for `Session::guardar_la_toma`.
struct TomaCerrada;

struct Session {
  std::optional<std::int64_t> continues;
  std::optional<std::int64_t> folder_id;
  std::optional<std::int64_t> meeting_id;
  std::optional<sueno::PausaSola> pausa_sola;
  std::optional<recorder::Recording> recording;
  std::optional<llamada::Vigia> vigia;
  std::vector<TomaEnCurso> tomas;
  std::vector<double> marcas;
  std::vector<std::string> rutas_previas;
  std::unique_ptr<system_audio::SystemCapture> sistema;
  std::optional<system_audio::PistaGuardada> sistema_detenido;
  std::optional<std::string> system_error;
  std::optional<std::string> capture_note;
  std::optional<std::string> context;
  std::optional<std::string> languages;
  std::optional<std::string> microfono;
  std::optional<std::string> dispositivo_anterior;
  std::optional<std::pair<std::string, std::int64_t>> aviso;
  std::uint64_t sello = 0;
  unsigned abiertas = 0;
  std::int64_t toma_started_at = 0;
  std::int64_t started_at = 0;
  double segundos_previos = 0;
  std::optional<std::string> app_de_la_llamada;
  double dormido_al_abrir = 0;
  // The live take whose writer failed, once that failure is in the meeting
  // row's note (put there as it happens, so that it outlives the app).
  std::weak_ptr<recorder::Shared> fallo_en_la_fila;
  // A held-key dictation that is pasted where the user types when the key
  // is let go: it is not kept, and the windows do not show it as a meeting.
  bool dictado_sin_guardar = false;

  static Session nueva(std::int64_t now, std::optional<std::string> context);
  // The file of the take after `abiertas` opened ones.
  static std::filesystem::path ruta_de_la_siguiente_toma(std::uint64_t sello, unsigned abiertas,
                                                         const std::filesystem::path& carpeta,
                                                         std::string_view prefijo);
  // Closes the live take: none when there was none or it was kept, the reason
  // when it was dropped.
  std::optional<std::string> cerrar_toma();
  // The same in three steps, so that the session's lock is free while the
  // take's tracks wait for their writers: `sacar_la_toma` (the lock held)
  // takes the live take out, which from then on is closing (`cerrando`);
  // `cerrar_la_toma` (without the lock) ends both tracks at once and waits
  // for their files; `guardar_la_toma` (the lock held) keeps it.
  std::optional<TomaQueSeCierra> sacar_la_toma();
  static TomaCerrada cerrar_la_toma(TomaQueSeCierra t);
  std::optional<std::string> guardar_la_toma(TomaCerrada t);
  bool cerrando() const;
  // The take being closed, while it is.
  std::shared_ptr<CierreDeToma> cierre = std::make_shared<CierreDeToma>();
  // Seconds recorded: the closed takes plus the live one so far.
  double segundos_grabados() const;
};

struct TomaQueSeCierra {
  recorder::Recording rec;
  std::unique_ptr<system_audio::SystemCapture> sistema;
  std::optional<system_audio::PistaGuardada> sistema_detenido;
  std::optional<llamada::Vigia> vigia;
  std::shared_ptr<recorder::Shared> shared;
  // Where the take begins in the meeting: the notes name their times there.
  double offset = 0;
  bool fallo_ya_anotado = false;
};

struct TomaCerrada {
  std::optional<std::string> nota_del_sistema;
  std::optional<std::filesystem::path> mic;
  std::optional<system_audio::PistaGuardada> sys;
  double seg_mic = 0;
  std::optional<std::string> motivo;
  std::vector<std::string> notas;
  bool hubo_vigia = false;
  std::optional<std::vector<llamada::Tramo>> tramos;
  std::optional<std::string> app_vista;
};

class Sessions {
 public:
  // The session while the lock is held. Every reader and writer of the
  // session holds it for its whole operation.
  struct Guardia {
    std::unique_lock<std::mutex> l;
    std::unique_ptr<Session>* s;
    Session* operator->() const { return s->get(); }
    Session& operator*() const { return **s; }
    explicit operator bool() const { return static_cast<bool>(*s); }
    std::unique_ptr<Session>& ranura() const { return *s; }
  };
  // The session once no take of it is being closed.
  Guardia bloquear();
  // The session now, also while a take of it is being closed: for what only
  // reads it, and for the close itself.
  Guardia bloquear_ya() { return Guardia{std::unique_lock(m_), &actual_}; }
  // A take closed without the lock was kept: whoever waits in `bloquear`
  // looks again.
  void despertar() { cv_.notify_all(); }

  // Takes the session out (once no take of it is being closed) and claims
  // its files before the lock is released.
  std::optional<std::pair<std::unique_ptr<Session>, Reclamo>> soltar(EnProceso& en_proceso);
  // How long the last take of a stopped session has waited for the disk,
  // while it is being closed.
  std::optional<double> esperando_al_disco_al_detener();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::unique_ptr<Session> actual_;
  std::vector<std::weak_ptr<CierreDeToma>> detenidas_;
};

// Every audio path of a session, as texts.
std::vector<std::string> rutas_de(const Session& s);
// The claimed paths plus those of the session, when one is given.
std::set<std::string> en_vuelo_con(const Session* s, const EnProceso& en_proceso);
// The files other work must leave alone now.
std::set<std::string> rutas_en_vuelo(Estados& estados);
// The meeting the live session continues.
std::optional<std::int64_t> continuando_en(Estados& estados);
// Meetings that must not be touched now: those referring to a path in
// flight, those with transcription jobs waiting or running, and those being
// transcribed again. Ids may repeat; no order is promised.
std::vector<std::int64_t> grabaciones_ocupadas(sqlite3* c, const std::set<std::string>& en_vuelo);

// What the session side asks of subsystems that are not wired in yet, or
// that tests replace. A registered object wins; otherwise the defaults.
struct Enganches {
  // Menu-bar state: 0 idle, 1 recording, 2 paused.
  std::function<void(Estados&, int)> set_state = [](Estados&, int) {};
  std::function<void(Estados&)> refrescar_la_barra_en_reposo = [](Estados&) {};
  // Shows a stored meeting in the main window (after a stop from the pill).
  std::function<void(std::int64_t)> abrir_reunion = [](std::int64_t) {};
  // A stop from the pill that failed, told as the menu bar tells its own
  // (the log, a notification while no window of the app is in front, the
  // pages' detail line). Empty: the log and the pages only.
  std::function<void(Estados&, const std::string&)> fallo_al_detener;
  std::function<void(Estados&, std::int64_t)> volver_a_intentar_el_candado = [](Estados&, std::int64_t) {};
  // After the stop stored the takes: encrypts their audio files when the
  // library is encrypted and rewrites their stored paths; the first failure
  // text. Takes `Db` itself. The library encryption registers it; without it
  // the library is not encrypted and there is nothing to protect.
  std::function<Hecho(Estados&, const std::filesystem::path& datos, std::int64_t meeting_id)> proteger_la_grabacion =
      [](Estados&, const std::filesystem::path&, std::int64_t) { return hecho(); };
  // After the stop queued the jobs: announce the queue state and wake its worker.
  std::function<void(Estados&, std::int64_t)> tras_encolar = [](Estados&, std::int64_t) {};
  // Whether a dictation is recording now.
  std::function<bool(Estados&)> dictando = [](Estados&) { return false; };
  // The speech-model check; the error text refuses a start. Empty: the
  // installed-model check of the catalogue.
  std::function<std::optional<std::string>(Estados&)> exigir_modelo;
  // The microphone permission; the error text refuses a start. Empty: the
  // audio layer's permission state.
  std::function<std::optional<std::string>()> exigir_microfono;
  // Where the capture tool is, and its waiting limits.
  std::function<std::optional<std::filesystem::path>()> ruta_de_kqtap = [] { return system_audio::sidecar_path(); };
  system_audio::Limites limites_de_kqtap;
  recorder::Opciones opciones_del_microfono;
};
Enganches& enganches_de(Estados& estados);

// Microphone access: none when granted, else the reason
// (`recorder::problema_de_permiso`).
std::optional<std::string> exigir_microfono(Estados& estados);

// The "capture_system" setting: on unless stored exactly as "off".
bool capture_system_setting(Estados& estados);

// The data key a new take is written under: none while the whole library is
// not encrypted; a refusal when it is but no key is in memory.
Resultado<std::optional<vault::Secreto>> clave_de_la_toma(Estados& estados);
// Seconds of a microphone track, plain or encrypted (an encrypted one from
// its header alone, no key needed; none while it is unfinished).
std::optional<double> segundos_de_la_toma(const std::filesystem::path& ruta);

// Opens the next take. The caller holds `Sessions`, has checked that no take
// is live and that the audio folder is ready.
Resultado<Arranque> abrir_toma(Estados& estados, Session& s, const std::filesystem::path& carpeta, bool sistema);

// Throws a whole session away; answers how many audio files were deleted.
// The caller holds the library lock.
std::size_t descartar_sesion(sqlite3* c, Session& s);

// The meeting row that stands for a recording while it runs, in state
// 'grabando', with the recording notice when the session carries one and the
// live take when one is given: inside the caller's transaction, or in a
// transaction of its own. A folder or continued meeting that no longer exists
// is stored as none.
Resultado<std::int64_t> abrir_la_fila_en(sqlite3* c, const Session& s, const std::optional<db::NuevaToma>& viva);
Resultado<std::int64_t> abrir_la_fila(sqlite3* c, const Session& s, const std::optional<db::NuevaToma>& viva);
void soltar_la_fila(sqlite3* c, std::optional<std::int64_t> meeting_id);

// The recording commands: start, pause, resume and stop of a session, the
// context, languages and destination folder around it, continuing an earlier
// meeting, and the checks a take needs before it can open.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "biblioteca/reunion.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "grabacion/sesion.hpp"

namespace lib {
class Despachador;
}

// The context text trimmed of Unicode white space; none when nothing is left.
std::optional<std::string> contexto_de_grabacion(const std::optional<std::string>& texto);

// The refusal when the disk has too little room for a take: at most
// 199,999,999 free bytes (the megabytes rounded in the text); none when there
// is room or the free space could not be read.
std::optional<std::string> falta_espacio_para_grabar(std::optional<std::uint64_t> libres);
// The audio folder when a take can open now, else the reason.
Resultado<std::filesystem::path> carpeta_lista_para_grabar(Estados& estados);

// Whether a meeting may receive more audio now.
Resultado<db::Meeting> grabacion_lista_para_crecer(sqlite3* c, std::int64_t meeting_id, bool abierta);
// A session that adds takes to an earlier meeting.
Resultado<Session> sesion_para_continuar(Estados& estados, std::int64_t meeting_id);

Resultado<nlohmann::ordered_json, fallos::Fallo> start_recording(Estados& estados, std::optional<bool> captura,
                                                                 std::optional<std::string> contexto,
                                                                 std::optional<std::int64_t> continua,
                                                                 std::optional<std::string> aviso,
                                                                 std::optional<std::string> idiomas);
Resultado<Nada, fallos::Fallo> pause_recording(Estados& estados);
Resultado<nlohmann::ordered_json, fallos::Fallo> resume_recording(Estados& estados);
Resultado<nlohmann::ordered_json, fallos::Fallo> stop_recording(Estados& estados);
// Flags the moment now of the recording in progress: its seconds in meeting
// time (the closed takes, the live take's microphone samples and what the
// continued meeting already had). Stored at once when the row exists.
Resultado<double, fallos::Fallo> add_mark(Estados& estados);

// The stop's hand-over of a session taken out of `Sessions`: closes the last
// take, claims the session's files while `encolar_sesion` stores it, tells
// the pages and wakes the queue; answers {"id", "kind", "queued"}.
// `despertar` false leaves the queue asleep (at exit: the next start resumes it).
Resultado<nlohmann::ordered_json> entregar_grabacion(Estados& estados, Session& s, bool despertar = true);
// Blocking: stores the meeting, its takes, marks, context, languages and
// capture note; protects the audio; then queues one job per take, or merges
// the recording into the meeting it continues. Answers the meeting that now
// holds the takes and its stored kind.
Resultado<std::pair<std::int64_t, std::string>> encolar_sesion(Estados& estados, const Session& s);
// The last step of storing a recording: its jobs, or the merge into the
// meeting it continues. The caller holds `Db`.
Resultado<std::pair<std::int64_t, std::string>> encolar_o_pasar(Estados& estados, sqlite3* g, std::int64_t fila);

// At exit, with `Sessions` held by the caller: the recording taken out of the
// slot ends as a stopped one does (last take closed, meeting and takes stored
// and queued), so a quit never leaves a half-written take behind.
void cerrar_al_salir(Estados& estados, std::unique_ptr<Session> s);

// The offer to continue the last stopped recording; null when there is none.
nlohmann::ordered_json de_la_app(Estados& estados);

namespace grabacion {
void registrar_comandos_de_grabacion(lib::Despachador& d);
}  // namespace grabacion

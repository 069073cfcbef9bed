// The queue worker and what acts on the queue from outside it: one task that
// takes the next job, transcribes its take, stores the turns (or stages them
// while the meeting is re-transcribed), records failures, notifies and tells
// the pages; its resumption after a restart or an unlock; the retry of a
// meeting's failed jobs.
//
//   cola::despertar(estados);   // starts the worker unless one runs
//   cola::reanudar(estados);    // at start-up and after unlock
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "biblioteca/grabacion.hpp"
#include "reconocimiento/asr.hpp"
#include "biblioteca/cola.hpp"
#include "base/resultado.hpp"

class Estados;

namespace cola {

// Linux memory pressure (pressure stall information): the worker waits before
// a job while the share of time in which every task stalled on memory over
// the last 10 s reaches this, or while some task stalled this much of it.
inline constexpr double PRESION_CRITICA_FULL = 10.0;  // "full avg10", percent
inline constexpr double PRESION_CRITICA_SOME = 60.0;  // "some avg10", percent

// Where the pressure is read and how long one wait lasts. A registered
// object wins (tests); otherwise these defaults.
struct Memoria {
  std::filesystem::path archivo = "/proc/pressure/memory";
  std::chrono::milliseconds paso = std::chrono::seconds(15);
};
// Whether the pressure file reads as critical; a missing or unreadable file
// means no pressure.
bool memoria_critica(const std::filesystem::path& archivo);

// System notifications, set by the desktop layer; by default nothing shows.
struct Notificaciones {
  // Only when the main window is not in front.
  std::function<void(const std::string& titulo, const std::string& cuerpo)> si_no_tiene_el_foco;
  // Always.
  std::function<void(const std::string& titulo, const std::string& cuerpo)> siempre;
};

// What runs once a meeting's last job is done and the meeting is ready: the
// filing suggestion, set by the frame above; by default nothing.
struct AlTerminar {
  std::function<void(Estados& estados, std::int64_t meeting_id)> ordenar;
};

// What storage gets for one job.
struct ResultadoDeToma {
  asr::Transcript transcript;
  db::NotasDeCaptura notas;
  std::optional<std::string> modelo;
  std::optional<std::string> prompt;
  bool dos_voces = false;
};

inline constexpr const char* YA_NO_EN_MARCHA = "esa transcripción ya no estaba en marcha: no se guarda dos veces";
inline constexpr const char* TOMA_NO_EXISTE = "esa toma ya no existe";
inline constexpr const char* CERRADA_CON_CANDADO =
    "Esa grabación tiene candado y está cerrada: ábrela para transcribirla";

// Inside the worker's transaction: (turns stored, stored aside).
Resultado<std::pair<std::uint64_t, bool>> guardar_en(sqlite3* c, const Trabajo& t, const ResultadoDeToma& r);
Resultado<std::uint64_t> guardar_en_el_transcript(sqlite3* c, const Trabajo& t, const ResultadoDeToma& r,
                                                  double offset, double total);
Resultado<std::uint64_t> guardar_aparte(sqlite3* c, const Trabajo& t, const ResultadoDeToma& r, double offset,
                                        double total);
// The log line after a store.
std::string linea_de_lo_guardado(const Trabajo& t, const ResultadoDeToma& r, std::uint64_t n, bool aparte,
                                 std::string_view sufijo);
void anotar_lo_guardado(const Trabajo& t, const ResultadoDeToma& r, std::uint64_t n, bool aparte,
                        std::string_view sufijo);

// "velocidadDeTranscripcion" after a job of `audio` seconds that took
// `trabajo` seconds; none when the job is too short to count.
std::optional<double> nueva_velocidad(std::optional<std::string_view> guardada, double audio, double trabajo);

void despertar(Estados& estados);
bool hay_algo_que_tomar(Estados& estados);
void procesar_uno(Estados& estados, const Trabajo& t, std::shared_ptr<std::atomic<bool>> cancelar);

void reanudar(Estados& estados);
Hecho reintentar_grabacion(Estados& estados, std::int64_t meeting_id);
// The body of cancel_transcription with an id.
Hecho cancelar_grabacion(Estados& estados, std::int64_t meeting_id);

}  // namespace cola

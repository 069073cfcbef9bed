// The transcription queue: one persistent job per (meeting, take) in the
// library database, which is the source of truth and survives restarts. The
// view `transcription_queue` gives each job its lane (0 running, 1 recorded,
// 2 imported file, 3 re-transcription); the next job is the lowest lane, then
// the oldest, among those whose earlier takes are all done.
//
// Every function here that takes a connection runs while the caller holds
// `db::Db`; none of them locks it. The tables, index, column and view are
// created by the library's schema migration (biblioteca/esquema.cpp).
//
//   db::en_transaccion(g, [&] { return cola::encolar_en(g, id, {1, 2}); });
//   auto t = cola::siguiente(g);            // optional job, or error text
//   cola::fallar(g, *t.valor(), "texto");   // the job and its queued siblings
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

class Estados;

namespace cola {

// Whether the library is locked (encrypted and its key not in memory): the
// encryption subsystem registers one; without it the library counts as open.
struct Bloqueo {
  std::function<bool()> bloqueada;
};
bool bloqueada(Estados& estados);

struct Trabajo {
  std::int64_t id = 0;
  std::int64_t meeting_id = 0;
  std::int64_t take_ord = 0;
  bool operator==(const Trabajo&) const = default;
};

// The value of meetings.transcript_state.
enum class Estado { grabando = 0, pendiente = 1, transcribiendo = 2, lista = 3, fallida = 4 };
const char* texto_de(Estado e);
// Exact texts "grabando", "pendiente", "transcribiendo", "fallida"; anything
// else (including "lista" and unknown texts) is "lista".
Estado de_nombre(std::string_view texto);

// Job states as stored.
inline constexpr const char* EN_COLA = "en cola";
inline constexpr const char* TRANSCRIBIENDO = "transcribiendo";
inline constexpr const char* LISTA = "lista";
inline constexpr const char* FALLIDA = "fallida";
inline constexpr const char* CANCELADA = "cancelada";

Hecho encolar_en(sqlite3* c, std::int64_t meeting_id, const std::vector<std::int64_t>& ords);
Resultado<std::optional<Trabajo>> siguiente(sqlite3* c);
Estado estado_de(sqlite3* c, std::int64_t meeting_id);
Hecho refrescar_estado(sqlite3* c, std::int64_t meeting_id);
std::uint64_t pendientes(sqlite3* c);
bool con_trabajos(sqlite3* c, std::int64_t meeting_id);
std::vector<std::int64_t> grabaciones_pendientes(sqlite3* c);
bool tiene_algo_en_marcha(sqlite3* c);
Hecho fallar(sqlite3* c, const Trabajo& t, std::string_view texto);

// A job that keeps failing to start (its row cannot be marked running, or its
// failure cannot be recorded) must not make the worker spin on it: each
// consecutive failure to start doubles the wait before the job is offered
// again, from 1 s up to 5 min. A job that starts clears its record.
class Espera {
 public:
  using Reloj = std::chrono::steady_clock;
  // Notes one more failure to start the job at `ahora`.
  void anotar_fallo(std::int64_t job_id, Reloj::time_point ahora = Reloj::now());
  void olvidar(std::int64_t job_id);
  // Whether the job may be offered at `ahora`.
  bool puede(std::int64_t job_id, Reloj::time_point ahora = Reloj::now()) const;
  // Seconds until the job may be offered again (0 when it may now).
  double falta(std::int64_t job_id, Reloj::time_point ahora = Reloj::now()) const;
  std::uint32_t fallos(std::int64_t job_id) const;

  static constexpr double PRIMERA = 1.0;
  static constexpr double MAXIMA = 300.0;

 private:
  struct Registro {
    std::uint32_t fallos = 0;
    Reloj::time_point hasta;
  };
  mutable std::mutex m_;
  std::map<std::int64_t, Registro> r_;
};

// `siguiente` while the next job waits out its back-off: none until its wait
// is over. The job keeps its place; later jobs never overtake it.
Resultado<std::optional<Trabajo>> siguiente_con_espera(sqlite3* c, const Espera& espera,
                                                       Espera::Reloj::time_point ahora = Espera::Reloj::now());

// The queue's shared state, registered once at start-up. Each part guards
// itself; no two parts are held at once, and `Db` is always taken first.
class Cola {
 public:
  Cola() : cancelar(std::make_shared<std::atomic<bool>>(false)) {}

  std::shared_ptr<std::atomic<bool>> cancelar;
  std::atomic<bool> despierta{false};
  Espera espera;

  std::optional<Trabajo> en_marcha() const;
  void poner_en_marcha(std::optional<Trabajo> t);

  // Turns stored per meeting since it last became "lista".
  void sumar_nuevos(std::int64_t meeting_id, std::uint64_t n);
  // Takes the meeting's count out (0 when none).
  std::uint64_t tomar_nuevos(std::int64_t meeting_id);

  // Failures the worker could not record in the database.
  void anotar_atorada(const Trabajo& t, std::string texto);
  void quitar_atorada(std::int64_t meeting_id);
  std::map<std::int64_t, std::pair<Trabajo, std::string>> atoradas() const;
  // The unrecorded failure of a meeting while the database still calls its
  // job running and no worker runs it. Called with `Db` held.
  std::optional<std::pair<Trabajo, std::string>> atorada(sqlite3* c, std::int64_t meeting_id) const;

 private:
  mutable std::mutex m_marcha_;
  std::optional<Trabajo> en_marcha_;
  mutable std::mutex m_nuevos_;
  std::map<std::int64_t, std::uint64_t> nuevos_;
  mutable std::mutex m_atoradas_;
  std::map<std::int64_t, std::pair<Trabajo, std::string>> atoradas_;
};

// Locks `Db` itself: meetings with a job queued or running.
std::uint64_t pendientes_en_la_cola(Estados& estados);

}  // namespace cola

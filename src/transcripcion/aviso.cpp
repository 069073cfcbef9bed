/*
 * Builds and sends the progress notices of the transcription queue. A worker's Avance goes through
 * reportero_de_la_cola, which reduces it to a percentage for the whole take and calls avisar or
 * avisar_limpieza; these read the title, position and pending count from the database and emit the
 * event. por_canal is a separate route that sends each Avance as JSON straight to a callback.
 */
#include "transcripcion/aviso.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/estado.hpp"
#include "base/eventos.hpp"
#include "base/texto.hpp"

namespace cola {

namespace {

// A meeting's place: 1 plus the other meetings with an active job sorting
// before its own first active job by (lane, id); the running one counts first.
constexpr const char* FICHA =
    "SELECT m.title, (CASE WHEN m.transcript_state IN ('pendiente', 'transcribiendo') THEN (SELECT "
    "count(DISTINCT k.meeting_id) + 1 FROM transcription_queue k WHERE k.estado IN ('en cola', 'transcribiendo') AND "
    "k.meeting_id <> m.id AND (k.carril, k.id) < (SELECT j.carril, j.id FROM transcription_queue j WHERE j.meeting_id "
    "= m.id AND j.estado IN ('en cola', 'transcribiendo') ORDER BY j.carril, j.id LIMIT 1)) END) FROM meetings m "
    "WHERE m.id = ?1";

void emitir(const Aviso& a) {
  nlohmann::ordered_json j = a;
  try {
    eventos::emitir(EVENTO, j);
  } catch (...) {
    // An event that cannot be delivered is dropped: progress is advisory.
  }
}

}  // namespace

// Absent values are written as null instead of being left out, so the object has the same keys in
// every notice.
void to_json(nlohmann::ordered_json& j, const Aviso& a) {
  using oj = nlohmann::ordered_json;
  j = oj::object();
  j["meetingId"] = a.meeting_id;
  j["estado"] = texto_de(a.estado);
  j["progreso"] = a.progreso ? oj(*a.progreso) : oj(nullptr);
  j["queued"] = a.queued;
  j["titulo"] = a.titulo ? oj(*a.titulo) : oj(nullptr);
  j["posicion"] = a.posicion ? oj(*a.posicion) : oj(nullptr);
  j["pausada"] = a.pausada;
  j["fase"] = a.fase ? oj(*a.fase) : oj(nullptr);
  j["restante"] = a.restante ? oj(*a.restante) : oj(nullptr);
}

void to_json(nlohmann::ordered_json& j, const Avance& a) {
  j = nlohmann::ordered_json::object();
  j["pista"] = a.pista;
  j["pistas"] = a.pistas;
  j["porcentaje"] = a.porcentaje;
  j["limpiando"] = a.limpiando;
}

// Both values are empty if the query fails or the meeting does not exist; the position is also
// empty when the meeting is neither pending nor being transcribed.
std::pair<std::optional<std::string>, std::optional<std::int64_t>> ficha(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, FICHA, meeting_id);
  if (!s) return {};
  auto f = s.valor().paso();
  if (!f || !f.valor()) return {};
  return {s.valor().texto_o_nulo(0), s.valor().entero_o_nulo(1)};
}

std::optional<double> restante(sqlite3* c, std::int64_t meeting_id, const char* estado_del_trabajo) {
  auto s = db::Sentencia::preparar(c,
                                   "SELECT sum(t.seconds) FROM transcription_jobs j JOIN takes t ON t.meeting_id = "
                                   "j.meeting_id AND t.ord = j.take_ord WHERE j.meeting_id = ?1 AND j.estado = ?2",
                                   meeting_id, estado_del_trabajo);
  if (!s) return std::nullopt;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return std::nullopt;
  // SUM over no rows is NULL in SQL, so having no jobs in that state gives an empty result, not 0.
  return s.valor().real_o_nulo(0);
}

double velocidad(sqlite3* c) {
  auto v = db::get_setting(c, "velocidadDeTranscripcion");
  if (!v) return VELOCIDAD_POR_DEFECTO;
  // The whole text must be the number, without blanks around it.
  const auto x = texto::leer_decimal(*v);
  if (!x || *x <= 0) return VELOCIDAD_POR_DEFECTO;
  return *x;
}

// Adds the unfinished part of the running audio to all the queued audio and divides by the speed,
// in seconds of audio per second of work. With 600 s running at 25%, 300 s queued and a speed of
// 5, it gives (450 + 300) / 5 = 150 s. Without a running job there is no estimate; without a
// percentage the running audio counts in full.
std::optional<std::uint32_t> estimacion(sqlite3* c, std::int64_t meeting_id, std::optional<std::uint8_t> porcentaje) {
  auto a = restante(c, meeting_id, TRANSCRIBIENDO);
  if (!a) return std::nullopt;
  const double b = restante(c, meeting_id, EN_COLA).value_or(0.0);
  const double f = porcentaje ? 1.0 - std::min<double>(*porcentaje, 100) / 100.0 : 1.0;
  const double s = std::ceil((f * *a + b) / velocidad(c));
  // Written as a negation so that NaN also ends up as 0. The next test keeps the cast in range,
  // since converting a larger double would be undefined.
  if (!(s > 0)) return 0u;
  if (s >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(s);
}

Aviso aviso_de(Estados& estados, std::int64_t meeting_id, Estado estado, std::optional<std::uint8_t> porcentaje) {
  Aviso a;
  a.meeting_id = meeting_id;
  a.estado = estado;
  a.progreso = porcentaje;
  auto db = estados.buscar<db::Db>();
  if (db) {
    // This block ends the connection's scope before bloqueada is called; the estimate below asks
    // for its own.
    auto g = db->conn();
    std::tie(a.titulo, a.posicion) = ficha(g, meeting_id);
    a.queued = pendientes(g);
  }
  // bloqueada is consulted only when something is queued, so an empty queue is not reported as
  // paused.
  a.pausada = a.queued > 0 && bloqueada(estados);
  if (estado == Estado::transcribiendo && db) {
    auto g = db->conn();
    a.restante = estimacion(g, meeting_id, porcentaje);
  }
  return a;
}

Aviso aviso_de_limpieza(Estados& estados, std::int64_t meeting_id) {
  Aviso a;
  a.meeting_id = meeting_id;
  a.estado = Estado::transcribiendo;
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    std::tie(a.titulo, a.posicion) = ficha(g, meeting_id);
    a.queued = pendientes(g);
  }
  // Cleaning is reported as a phase of the transcribing state; no percentage or remaining time is
  // set.
  a.fase = FASE_LIMPIANDO;
  return a;
}

void avisar(Estados& estados, std::int64_t meeting_id, Estado estado, std::optional<std::uint8_t> porcentaje) {
  emitir(aviso_de(estados, meeting_id, estado, porcentaje));
}

void avisar_limpieza(Estados& estados, std::int64_t meeting_id) { emitir(aviso_de_limpieza(estados, meeting_id)); }

Avanzador Avanzador::por_canal(std::function<void(const std::string&)> canal,
                               std::shared_ptr<std::atomic<bool>> cancelar, std::uint8_t pistas) {
  Avanzador a;
  a.avisar = std::make_shared<std::function<void(const Avance&)>>([canal = std::move(canal)](const Avance& av) {
    if (!canal) return;
    // A failure in the callback is swallowed so that it does not interrupt the work being
    // reported.
    try {
      canal(nlohmann::ordered_json(av).dump());
    } catch (...) {
    }
  });
  a.cancelar = std::move(cancelar);
  a.pistas = pistas;
  return a;
}

// Tracks count from 1, and each finished one contributes an equal share: track 2 of 2 at 50% gives
// (100 + 50) / 2 = 75. Zero tracks is treated as one, avoiding a division by zero, and
// out-of-range input is clamped.
std::uint8_t porcentaje_de_la_toma(const Avance& a) {
  const unsigned pistas = a.pistas >= 2 ? a.pistas : 1;
  const unsigned hechas = a.pista != 0 ? std::min<unsigned>(a.pista, pistas) - 1 : 0;
  const unsigned p = (hechas * 100 + std::min<unsigned>(a.porcentaje, 100)) / pistas;
  return static_cast<std::uint8_t>(std::min(p, 100u));
}

std::function<void(const Avance&)> reportero_de_la_cola(Estados& estados, std::int64_t meeting_id) {
  // 255 can't be a percentage, so the first report is sent even at 0%.
  auto ultimo = std::make_shared<std::atomic<std::uint8_t>>(255);
  // estados is captured by reference and must outlive the returned function; ultimo is shared by
  // its copies.
  return [&estados, meeting_id, ultimo](const Avance& a) {
    if (a.limpiando) {
      avisar_limpieza(estados, meeting_id);
      return;
    }
    const std::uint8_t p = porcentaje_de_la_toma(a);
    // The exchange stores the new value and returns the old one in a single step, so repeated
    // percentages send nothing. Cleaning notices skip this filter and leave the stored value
    // alone.
    if (ultimo->exchange(p) != p) avisar(estados, meeting_id, Estado::transcribiendo, p);
  };
}

}  // namespace cola

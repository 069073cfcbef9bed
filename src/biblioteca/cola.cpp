/*
 * Keeps the transcription jobs of the library and decides which one runs next. Jobs live as rows
 * in the database; each change to them made here ends by recomputing the meeting's
 * `transcript_state`, so the two agree once the caller's transaction commits. `siguiente` offers
 * the head of the queue, `siguiente_con_espera` holds it back after failed starts, and `fallar`
 * closes a job together with its queued siblings. `Cola` holds what the rows cannot tell: the job
 * in hand, the count of new turns and failures that could not be written down.
 */
#include "biblioteca/cola.hpp"

#include <algorithm>
#include <cmath>

#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"

namespace cola {

bool bloqueada(Estados& estados) {
  // Tests the registration, then the function inside it: calling an empty `std::function` throws.
  auto b = estados.buscar<Bloqueo>();
  return b && b->bloqueada && b->bloqueada();
}


namespace {

// A queued take waits until every earlier take of its meeting is done, so a
// continuation never overtakes a failed take before it; a meeting being
// deleted has none to take.
constexpr const char* ELEGIBLES =
    "SELECT j.id, j.meeting_id, j.take_ord FROM transcription_queue j WHERE j.estado = 'en cola' AND NOT EXISTS "
    "(SELECT 1 FROM transcription_jobs k WHERE k.meeting_id = j.meeting_id AND k.take_ord < j.take_ord AND "
    "k.estado <> 'lista') AND j.meeting_id NOT IN (SELECT meeting_id FROM borrados_en_curso) ORDER BY j.carril, j.id";

// A failed count reads as 0, so `estado_de` then moves on to its next test instead of reporting an
// error.
std::int64_t contar(sqlite3* c, std::int64_t meeting_id, const char* estado) {
  auto n = db::consultar_entero(c, "SELECT count(*) FROM transcription_jobs WHERE meeting_id = ?1 AND estado = ?2",
                                meeting_id, estado);
  return n.valor_o(0);
}

Resultado<std::vector<Trabajo>> elegibles(sqlite3* c) {
  // The limit makes the result hold one job at the most; `siguiente` takes the front.
  const std::string sql = std::string(ELEGIBLES) + " LIMIT 1";
  auto s = db::Sentencia::preparar(c, sql);
  if (!s) return error("no se pudo leer la cola de transcripción: " + s.error());
  std::vector<Trabajo> out;
  while (true) {
    auto f = s.valor().paso();
    if (!f) return error("no se pudo leer la cola de transcripción: " + f.error());
    if (!f.valor()) break;
    out.push_back({s.valor().entero(0), s.valor().entero(1), s.valor().entero(2)});
  }
  return out;
}

}  // namespace

const char* texto_de(Estado e) {
  switch (e) {
    case Estado::grabando:
      return "grabando";
    case Estado::pendiente:
      return "pendiente";
    case Estado::transcribiendo:
      return "transcribiendo";
    case Estado::fallida:
      return "fallida";
    case Estado::lista:
      break;
  }
  // Reached by `lista` and by a value outside the enumerators, so a text always comes back.
  return "lista";
}

Estado de_nombre(std::string_view t) {
  if (t == "grabando") return Estado::grabando;
  if (t == "pendiente") return Estado::pendiente;
  if (t == "transcribiendo") return Estado::transcribiendo;
  if (t == "fallida") return Estado::fallida;
  return Estado::lista;
}

// Opens no transaction itself: run it inside one, or a failure on the second take leaves the first
// one queued. An empty list adds no job and only refreshes the state.
Hecho encolar_en(sqlite3* c, std::int64_t meeting_id, const std::vector<std::int64_t>& ords) {
  const std::int64_t ahora = ::ahora();
  for (std::int64_t ord : ords) {
    auto r = db::ejecutar(c,
                          "INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES "
                          "(?1, ?2, ?3, ?4)",
                          meeting_id, ord, EN_COLA, ahora);
    if (!r) return error("no se pudo encolar la transcripción: " + r.error());
  }
  return refrescar_estado(c, meeting_id);
}

Resultado<std::optional<Trabajo>> siguiente(sqlite3* c) {
  auto r = elegibles(c);
  if (!r) return error(r.error());
  if (r.valor().empty()) return std::optional<Trabajo>();
  return std::optional<Trabajo>(r.valor().front());
}

Resultado<std::optional<Trabajo>> siguiente_con_espera(sqlite3* c, const Espera& espera,
                                                       Espera::Reloj::time_point ahora) {
  auto r = siguiente(c);
  if (!r) return r;
  // Looks at the head alone. If job 7 must wait 4 s and job 8 is ready, the answer is still none.
  if (r.valor() && !espera.puede(r.valor()->id, ahora)) return std::optional<Trabajo>();
  return r;
}

// The order of the tests is the precedence. With one take running and another failed the meeting
// is `transcribiendo`; with one failed and another queued it is `fallida`. A meeting without jobs,
// or with only finished or cancelled ones, is `lista`. It never answers `grabando`.
Estado estado_de(sqlite3* c, std::int64_t meeting_id) {
  if (contar(c, meeting_id, TRANSCRIBIENDO) > 0) return Estado::transcribiendo;
  if (contar(c, meeting_id, FALLIDA) > 0) return Estado::fallida;
  if (contar(c, meeting_id, EN_COLA) > 0) return Estado::pendiente;
  return Estado::lista;
}

Hecho refrescar_estado(sqlite3* c, std::int64_t meeting_id) {
  auto r = db::ejecutar(c, "UPDATE meetings SET transcript_state = ?1 WHERE id = ?2",
                        texto_de(estado_de(c, meeting_id)), meeting_id);
  if (!r) return error("no se pudo anotar el estado de la transcripción: " + r.error());
  return hecho();
}

// Counts meetings, not jobs: three queued takes of one meeting add 1. A failed query gives 0.
std::uint64_t pendientes(sqlite3* c) {
  auto n = db::consultar_entero(
      c, "SELECT count(DISTINCT meeting_id) FROM transcription_jobs WHERE estado IN ('en cola', 'transcribiendo')"
         " AND meeting_id NOT IN (SELECT meeting_id FROM borrados_en_curso)");
  if (!n || n.valor() < 0) return 0;
  return static_cast<std::uint64_t>(n.valor());
}

bool con_trabajos(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(
      c, "SELECT 1 FROM transcription_jobs WHERE meeting_id = ?1 AND estado IN ('en cola', 'transcribiendo') LIMIT 1",
      meeting_id);
  if (!s) return false;
  auto f = s.valor().paso();
  return f.ok() && f.valor();
}

// Includes meetings that are being deleted, which `pendientes` leaves out. An error halfway
// discards the ids already read, so the list is complete or empty.
std::vector<std::int64_t> grabaciones_pendientes(sqlite3* c) {
  std::vector<std::int64_t> out;
  auto s = db::Sentencia::preparar(
      c, "SELECT DISTINCT meeting_id FROM transcription_jobs WHERE estado IN ('en cola', 'transcribiendo')");
  if (!s) return {};
  while (true) {
    auto f = s.valor().paso();
    if (!f) return {};
    if (!f.valor()) break;
    out.push_back(s.valor().entero(0));
  }
  return out;
}

// True for a running job or for one that could start. The second test ignores the back-off, so a
// job waiting out its delay still counts. If the first query fails the second still decides; an
// error there gives false.
bool tiene_algo_en_marcha(sqlite3* c) {
  {
    auto s = db::Sentencia::preparar(c, "SELECT 1 FROM transcription_jobs WHERE estado = ?1 LIMIT 1", TRANSCRIBIENDO);
    if (s) {
      auto f = s.valor().paso();
      if (f && f.valor()) return true;
    }
  }
  auto t = siguiente(c);
  return t.ok() && t.valor().has_value();
}

Hecho fallar(sqlite3* c, const Trabajo& t, std::string_view texto) {
  // The job itself changes only while it is still running, so a row that has already left that
  // state keeps it. The queued takes of the meeting fail with the same text: with take 1 done, 2
  // running and 3 queued, failing 2 marks 2 and 3 and leaves 1.
  auto r = db::ejecutar(c,
                        "UPDATE transcription_jobs SET estado = ?1, error = ?2 WHERE (id = ?3 AND estado = ?6) OR "
                        "(meeting_id = ?4 AND estado = ?5)",
                        FALLIDA, texto, t.id, t.meeting_id, EN_COLA, TRANSCRIBIENDO);
  if (!r) return error("no se pudo anotar el fallo de la transcripción: " + r.error());
  registro::escribir("[cola] la toma " + std::to_string(t.take_ord) + " de la grabación " +
                     std::to_string(t.meeting_id) + " falló: " + std::string(texto));
  return refrescar_estado(c, t.meeting_id);
}

// ---------------------------------------------------------------------------

void Espera::anotar_fallo(std::int64_t job_id, Reloj::time_point ahora) {
  std::lock_guard l(m_);
  auto& r = r_[job_id];
  r.fallos += 1;
  // The first failure waits 1 s, the fourth 1 · 2^3 = 8 s, the ninth 256 s; the tenth would be 512
  // s and is cut to 300. Capping the exponent at 20 keeps the power small however long the count
  // grows.
  const double espera = std::min(MAXIMA, PRIMERA * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(r.fallos - 1, 20))));
  r.hasta = ahora + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(espera));
}

void Espera::olvidar(std::int64_t job_id) {
  std::lock_guard l(m_);
  r_.erase(job_id);
}

// Takes no lock of its own: `falta` locks `m_`, which is not recursive.
bool Espera::puede(std::int64_t job_id, Reloj::time_point ahora) const { return falta(job_id, ahora) <= 0.0; }

double Espera::falta(std::int64_t job_id, Reloj::time_point ahora) const {
  std::lock_guard l(m_);
  auto it = r_.find(job_id);
  if (it == r_.end() || ahora >= it->second.hasta) return 0.0;
  return std::chrono::duration<double>(it->second.hasta - ahora).count();
}

std::uint32_t Espera::fallos(std::int64_t job_id) const {
  std::lock_guard l(m_);
  auto it = r_.find(job_id);
  return it == r_.end() ? 0 : it->second.fallos;
}

// ---------------------------------------------------------------------------

std::optional<Trabajo> Cola::en_marcha() const {
  std::lock_guard l(m_marcha_);
  return en_marcha_;
}

void Cola::poner_en_marcha(std::optional<Trabajo> t) {
  std::lock_guard l(m_marcha_);
  en_marcha_ = t;
}

void Cola::sumar_nuevos(std::int64_t meeting_id, std::uint64_t n) {
  std::lock_guard l(m_nuevos_);
  nuevos_[meeting_id] += n;
}

std::uint64_t Cola::tomar_nuevos(std::int64_t meeting_id) {
  std::lock_guard l(m_nuevos_);
  auto it = nuevos_.find(meeting_id);
  if (it == nuevos_.end()) return 0;
  auto n = it->second;
  // Reading and erasing under one lock means that turns added meanwhile go either into this count
  // or into the next, never lost.
  nuevos_.erase(it);
  return n;
}

void Cola::anotar_atorada(const Trabajo& t, std::string texto) {
  std::lock_guard l(m_atoradas_);
  // One entry per meeting: a newer failure replaces the older one.
  atoradas_[t.meeting_id] = {t, std::move(texto)};
}

void Cola::quitar_atorada(std::int64_t meeting_id) {
  std::lock_guard l(m_atoradas_);
  atoradas_.erase(meeting_id);
}

std::map<std::int64_t, std::pair<Trabajo, std::string>> Cola::atoradas() const {
  std::lock_guard l(m_atoradas_);
  return atoradas_;
}

// The entry is copied out so that `m_atoradas_` is free before `en_marcha` takes its own mutex and
// the query runs. The row has the last word: once the job is no longer marked running, the entry
// is ignored even if it is still in the map. A failed query also gives none.
std::optional<std::pair<Trabajo, std::string>> Cola::atorada(sqlite3* c, std::int64_t meeting_id) const {
  std::optional<std::pair<Trabajo, std::string>> entrada;
  {
    std::lock_guard l(m_atoradas_);
    auto it = atoradas_.find(meeting_id);
    if (it == atoradas_.end()) return std::nullopt;
    entrada = it->second;
  }
  if (auto m = en_marcha(); m && m->id == entrada->first.id) return std::nullopt;
  auto s = db::Sentencia::preparar(c, "SELECT 1 FROM transcription_jobs WHERE id = ?1 AND meeting_id = ?2 AND estado = ?3",
                                   entrada->first.id, meeting_id, TRANSCRIBIENDO);
  if (!s) return std::nullopt;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return std::nullopt;
  return entrada;
}

std::uint64_t pendientes_en_la_cola(Estados& estados) {
  auto g = estados.obtener<db::Db>().conn();
  return pendientes(g);
}

}  // namespace cola

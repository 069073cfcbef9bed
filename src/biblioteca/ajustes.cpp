/*
 * Stores and reads back settings and meeting summaries in SQLite, with one upsert per row so that
 * saving again replaces the old value. A summary's two lists travel as JSON text: save_digest
 * writes them through compacto, and get_digest reads them through leer_decisiones and leer_tareas,
 * both on top of leer_json. The keys "task", "owner" and "due" tie the writing side to the reading
 * side and must change together. No state is kept between calls; everything lives in the
 * connection passed in.
 */
#include "biblioteca/ajustes.hpp"

#include <cmath>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "biblioteca/sentencia.hpp"
#include "base/reloj.hpp"

namespace db {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The whole text as one JSON value (white space around it only), refusing an
// object that names a key twice. Null when unreadable.
json leer_json(const std::string& texto) {
  // One set of seen keys per object still open, innermost last, so the same key in two sibling or
  // nested objects is no duplicate.
  std::vector<std::set<std::string>> claves;
  bool duplicada = false;
  auto vigilar = [&](int, json::parse_event_t evento, json& valor) {
    switch (evento) {
      case json::parse_event_t::object_start: claves.emplace_back(); break;
      case json::parse_event_t::object_end: if (!claves.empty()) claves.pop_back(); break;
      case json::parse_event_t::key:
        // insert answers false in its second member when the key was already there. {"a":1,"a":2}
        // is caught here, while the parser alone would accept it.
        if (!claves.empty() && !claves.back().insert(valor.get<std::string>()).second) duplicada = true;
        break;
      default: break;
    }
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into null.
  json j = json::parse(texto, vigilar, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicada) return nullptr;
  return j;
}

std::vector<std::string> leer_decisiones(const std::string& texto) {
  const json j = leer_json(texto);
  std::vector<std::string> out;
  if (!j.is_array()) return {};
  for (const auto& e : j) {
    // One element that is not a string empties the whole list: ["a", 1] reads as no decisions, not
    // as "a" alone.
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// "task" is required; "owner" and "due" default to empty; any value of the
// wrong type makes the whole list unreadable.
std::vector<llm::ActionItem> leer_tareas(const std::string& texto) {
  const json j = leer_json(texto);
  std::vector<llm::ActionItem> out;
  if (!j.is_array()) return {};
  for (const auto& e : j) {
    if (!e.is_object()) return {};
    llm::ActionItem a;
    auto task = e.find("task");
    if (task == e.end() || !task->is_string()) return {};
    a.task = task->get<std::string>();
    // Each optional key is paired with the field it fills. A missing key leaves the field empty,
    // but a null value counts as the wrong type.
    for (auto [clave, destino] : {std::pair{"owner", &a.owner}, std::pair{"due", &a.due}}) {
      auto it = e.find(clave);
      if (it == e.end()) continue;
      if (!it->is_string()) return {};
      *destino = it->get<std::string>();
    }
    out.push_back(std::move(a));
  }
  return out;
}

// An indent of -1 gives a single line, and accents are kept as they are. Invalid UTF-8 is
// replaced, where the default handler would throw in the middle of a save.
std::string compacto(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

}  // namespace

std::optional<std::string> get_setting(sqlite3* c, std::string_view clave) {
  auto s = Sentencia::preparar(c, "SELECT value FROM settings WHERE key = ?1", clave);
  if (!s) return std::nullopt;
  auto fila = s.valor().paso();
  // A failed step and a step without a row both read as unset.
  if (!fila || !fila.valor()) return std::nullopt;
  return s.valor().texto(0);
}

Hecho set_setting(sqlite3* c, std::string_view clave, std::string_view valor) {
  auto r = ejecutar(c,
                    "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    clave, valor);
  if (!r) return error("no se pudo guardar el ajuste: " + r.error());
  return hecho();
}

Hecho delete_setting(sqlite3* c, std::string_view clave) {
  auto r = ejecutar(c, "DELETE FROM settings WHERE key = ?1", clave);
  if (!r) return error("no se pudo borrar el ajuste: " + r.error());
  return hecho();
}

std::optional<llm::Digest> get_digest(sqlite3* c, std::int64_t meeting_id) {
  auto s = Sentencia::preparar(
      c, "SELECT summary, decisions, action_items, covers_until FROM digests WHERE meeting_id = ?1", meeting_id);
  if (!s) return std::nullopt;
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return std::nullopt;
  const Sentencia& f = s.valor();
  llm::Digest d;
  d.summary = f.texto(0);
  d.decisions = leer_decisiones(f.texto(1));
  d.action_items = leer_tareas(f.texto(2));
  // Null when the summary was saved without a covered time, or with one that was not finite.
  d.covers_until = f.real_o_nulo(3);
  d.elapsed_seconds = 0;
  return d;
}

Hecho save_digest(sqlite3* c, std::int64_t meeting_id, const llm::Digest& d) {
  ordered_json decisiones = ordered_json::array();
  for (const auto& x : d.decisions) decisiones.push_back(x);
  ordered_json tareas = ordered_json::array();
  // ordered_json keeps the keys in the order written here.
  for (const auto& a : d.action_items) tareas.push_back({{"task", a.task}, {"owner", a.owner}, {"due", a.due}});
  std::optional<double> hasta = d.covers_until;
  // NaN and infinity are stored as null, the same as no value.
  if (hasta && !std::isfinite(*hasta)) hasta.reset();

  auto r = ejecutar(c,
                    "INSERT INTO digests (meeting_id, summary, decisions, action_items, created_at, covers_until) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                    "ON CONFLICT(meeting_id) DO UPDATE SET summary = excluded.summary, "
                    "decisions = excluded.decisions, action_items = excluded.action_items, "
                    "created_at = excluded.created_at, covers_until = excluded.covers_until",
                    meeting_id, d.summary, compacto(decisiones), compacto(tareas), ahora(), hasta);
  if (!r) return error("no se pudo guardar el resumen: " + r.error());
  return hecho();
}

}  // namespace db

/*
 * Turns summary records and their tasks into JSON and back. Writing goes through a_json, with
 * compacto giving the one-line text; reading goes through json_estricto and stops at the first
 * error, so no partly read record is returned. The two directions share the key names and the use
 * of null for a number that is absent or not finite, and must change together.
 */
#include "inteligencia/digest_json.hpp"

#include <cmath>

#include "base/json_estricto.hpp"

namespace llm {

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// JSON has no NaN or infinity, so these are written as null.
ordered numero(double x) { return std::isfinite(x) ? ordered(x) : ordered(nullptr); }

Resultado<ActionItem> tarea(const json& v) {
  if (!v.is_object()) return error(json_estricto::tipo_invalido(v, "struct ActionItem"));
  ActionItem a;
  json_estricto::Campos c(v, "struct ActionItem");
  auto t = c.texto("task");
  if (!t) return error(t.error());
  a.task = t.valor();
  // A missing owner or due keeps the default of ActionItem, but one that is present must be a
  // string: null is refused.
  for (auto [clave, destino] : {std::pair{"owner", &a.owner}, std::pair{"due", &a.due}}) {
    auto it = v.find(clave);
    if (it == v.end()) continue;
    if (!it->is_string()) return error(json_estricto::tipo_invalido(*it, "a string"));
    *destino = it->get<std::string>();
  }
  return a;
}

// One bad task rejects the whole list.
Resultado<std::vector<ActionItem>> tareas(const json& v) {
  if (!v.is_array()) return error(json_estricto::tipo_invalido(v, "a sequence"));
  std::vector<ActionItem> out;
  for (const auto& e : v) {
    auto a = tarea(e);
    if (!a) return error(a.error());
    out.push_back(std::move(a).valor());
  }
  return out;
}

}  // namespace

ordered a_json(const ActionItem& a) {
  ordered j = ordered::object();
  j["task"] = a.task;
  j["owner"] = a.owner;
  j["due"] = a.due;
  return j;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the text.
ordered a_json(const Digest& d) {
  ordered j = ordered::object();
  j["summary"] = d.summary;
  j["decisions"] = d.decisions;
  ordered t = ordered::array();
  for (const auto& a : d.action_items) t.push_back(a_json(a));
  j["actionItems"] = std::move(t);
  j["elapsedSeconds"] = numero(d.elapsed_seconds);
  // An infinite value and an absent one both become null, and leer_digest reads both back as
  // absent.
  j["coversUntil"] = d.covers_until ? numero(*d.covers_until) : ordered(nullptr);
  return j;
}

std::string compacto(const Digest& d) {
  // -1 means no line breaks or indentation, and false keeps accented letters as they are. With
  // replace, broken UTF-8 comes out as U+FFFD; the default handler would throw.
  return a_json(d).dump(-1, ' ', false, ordered::error_handler_t::replace);
}

Resultado<Digest> leer_digest(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  const json& o = j.valor();
  if (!o.is_object()) return error(json_estricto::tipo_invalido(o, "struct Digest"));
  json_estricto::Campos c(o, "struct Digest");
  Digest d;
  auto s = c.texto("summary");
  if (!s) return error(s.error());
  d.summary = s.valor();
  // An absent list leaves the default of Digest, while null is refused because it is not an array.
  // Only the two numbers below accept null.
  if (auto it = o.find("decisions"); it != o.end()) {
    if (!it->is_array()) return error(json_estricto::tipo_invalido(*it, "a sequence"));
    for (const auto& x : *it) {
      if (!x.is_string()) return error(json_estricto::tipo_invalido(x, "a string"));
      d.decisions.push_back(x.get<std::string>());
    }
  }
  if (auto it = o.find("actionItems"); it != o.end()) {
    auto t = tareas(*it);
    if (!t) return error(t.error());
    d.action_items = std::move(t).valor();
  }
  if (auto it = o.find("elapsedSeconds"); it != o.end()) {
    // Written as null when it was not finite; read back as 0.
    if (it->is_number()) d.elapsed_seconds = it->get<double>();
    else if (!it->is_null()) return error(json_estricto::tipo_invalido(*it, "f64"));
  }
  if (auto it = o.find("coversUntil"); it != o.end() && !it->is_null()) {
    // Whole numbers pass as well: 12 is read as 12.0.
    if (!it->is_number()) return error(json_estricto::tipo_invalido(*it, "f64"));
    d.covers_until = it->get<double>();
  }
  return d;
}

// Here the list is the root of the text, not a field of a digest.
Resultado<std::vector<ActionItem>> leer_tareas(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  return tareas(j.valor());
}

}  // namespace llm

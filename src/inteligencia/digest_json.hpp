// The summary record's JSON form: written compact with its five keys in a
// fixed order; read strictly (a repeated key, a value of the wrong type or
// text after the object makes it unreadable; unknown keys are ignored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "biblioteca/digest.hpp"

namespace llm {

nlohmann::ordered_json a_json(const Digest& d);
nlohmann::ordered_json a_json(const ActionItem& a);
std::string compacto(const Digest& d);

// A digest out of JSON text; the error is the reader's text.
Resultado<Digest> leer_digest(std::string_view texto);
// The pending tasks out of the JSON text of a list.
Resultado<std::vector<ActionItem>> leer_tareas(std::string_view texto);

}  // namespace llm

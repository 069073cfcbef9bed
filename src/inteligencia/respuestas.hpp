// Reading a model's JSON reply leniently, as the question features accept
// it: the object with its keys, or an array holding the same values in the
// fields' order (missing trailing values count as missing keys). Unknown keys
// are ignored; a repeated key, text after the value, a longer array or a value
// of the wrong type make the reply unreadable, with the strict reader's
// wording (json_estricto), so its category can be logged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

namespace inteligencia {

// One value per field, in the order given; null where the field is missing.
// The values are copies, so the reply's text may go.
using Campos = std::vector<std::optional<nlohmann::json>>;
Resultado<Campos> leer_respuesta_del_modelo(std::string_view texto, std::initializer_list<const char*> campos);

// A list of non-negative integers; missing → empty.
Resultado<std::vector<std::uint64_t>> numeros_del_campo(const std::optional<nlohmann::json>& v);
// A string; missing → empty.
Resultado<std::string> texto_del_campo(const std::optional<nlohmann::json>& v);

}  // namespace inteligencia

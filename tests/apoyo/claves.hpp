// The keys of a JSON object in the order it holds them: tests of replies and
// event payloads compare this sequence, since a sorted object would still hold
// the same set of keys.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace prueba {

inline std::vector<std::string> claves(const nlohmann::ordered_json& objeto) {
  std::vector<std::string> out;
  if (!objeto.is_object()) return out;
  for (auto it = objeto.begin(); it != objeto.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace prueba

// Small JSON helpers shared by the records' to_json functions.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

// A value, or null when there is none.
template <class T>
nlohmann::ordered_json o_nulo(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

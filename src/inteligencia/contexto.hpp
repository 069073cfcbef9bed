// What a folder's recordings are about (a sentence, a term list, a language
// choice), and a preview of the recogniser prompt those settings make.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

class Estados;

namespace inteligencia {

Hecho set_folder_context(Estados& estados, std::int64_t id, const std::optional<std::string>& context,
                         const std::optional<std::string>& terms, const std::optional<std::string>& languages);

struct Vista {
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> folder_context;
  std::optional<std::string> folder_terms;
  std::optional<std::string> recording;
};
// {"carpeta","libres","perfil","promptPreview"}.
nlohmann::ordered_json context_preview(Estados& estados, const Vista& v);

}  // namespace inteligencia

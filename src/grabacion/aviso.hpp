// The user's own wording of the recording notice: the spoken script and the
// chat messages (Spanish and English). A missing or blank text means the
// built-in one.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace aviso {

struct Textos {
  std::optional<std::string> guionDeVoz;         // "avisoGuionDeVoz"
  std::optional<std::string> textoParaElChat;    // "avisoTextoParaElChat"
  std::optional<std::string> textoParaElChatEn;  // "avisoTextoParaElChatEn"
};

// Reads the three settings; a missing key or one holding only white space
// gives none. The caller holds Db's lock.
Textos leer_textos(sqlite3* c);

void to_json(nlohmann::json& j, const Textos& t);

}  // namespace aviso

/*
 * Passes the user's notice texts from the settings to JSON, with none for an unusable one and null
 * in its place.
 */
#include "grabacion/aviso.hpp"

#include "biblioteca/ajustes.hpp"
#include "base/texto.hpp"

namespace aviso {

namespace {

// Trimming serves only the test: a text with some other character comes back as stored, outer
// blanks included.
std::optional<std::string> texto_propio(sqlite3* c, const char* clave) {
  auto v = db::get_setting(c, clave);
  if (!v || texto::recortar_blancos(*v).empty()) return std::nullopt;
  return v;
}

nlohmann::json o_nulo(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

Textos leer_textos(sqlite3* c) {
  return {texto_propio(c, "avisoGuionDeVoz"), texto_propio(c, "avisoTextoParaElChat"),
          texto_propio(c, "avisoTextoParaElChatEn")};
}

void to_json(nlohmann::json& j, const Textos& t) {
  j = nlohmann::json::object();
  j["guionDeVoz"] = o_nulo(t.guionDeVoz);
  j["textoParaElChat"] = o_nulo(t.textoParaElChat);
  j["textoParaElChatEn"] = o_nulo(t.textoParaElChatEn);
}

}  // namespace aviso

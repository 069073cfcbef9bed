#include "dictado/estilo_por_app.hpp"

namespace estilo_por_app {

std::string_view nombre(Estilo e) {
  switch (e) {
    case Estilo::Chat: return "chat";
    case Estilo::Correo: return "correo";
    case Estilo::Documento: return "documento";
    case Estilo::Codigo: return "codigo";
    case Estilo::Normal: break;
  }
  return "normal";
}

const std::vector<App>& aplicaciones() {
  static const std::vector<App> tabla = {
      {"Slack", Estilo::Chat},
      {"WhatsApp", Estilo::Chat},
      {"Mensajes", Estilo::Chat},
      {"Microsoft Teams", Estilo::Chat},
      {"Telegram", Estilo::Chat},
      {"Discord", Estilo::Chat},
      {"Mail", Estilo::Correo},
      {"Outlook", Estilo::Correo},
      {"Gmail", Estilo::Correo},
      {"Pages", Estilo::Documento},
      {"Word", Estilo::Documento},
      {"Notas", Estilo::Documento},
      {"Notion", Estilo::Documento},
      {"Obsidian", Estilo::Documento},
      {"Terminal", Estilo::Codigo},
      {"iTerm", Estilo::Codigo},
      {"Visual Studio Code", Estilo::Codigo},
      {"Xcode", Estilo::Codigo},
      {"Cursor", Estilo::Codigo},
      {"Warp", Estilo::Codigo},
      {"Ghostty", Estilo::Codigo},
      {"Zed", Estilo::Codigo},
  };
  return tabla;
}

std::vector<GrupoDeApps> grupos() {
  struct Rotulo {
    Estilo estilo;
    const char* nombre;
    const char* que_hace;
  };
  static const Rotulo rotulos[] = {
      {Estilo::Chat, "Chat", "Sin punto al final de cada mensaje."},
      {Estilo::Correo, "Correo", "Mayúscula al empezar y punto al terminar cada oración."},
      {Estilo::Documento, "Documentos y notas", "Como lo dictas, sin cambios."},
      {Estilo::Codigo, "Código y terminal", "Tal cual, sin tocar mayúsculas ni puntuación."},
  };
  std::vector<GrupoDeApps> out;
  for (const auto& r : rotulos) {
    GrupoDeApps g{r.estilo, r.nombre, r.que_hace, {}};
    for (const auto& a : aplicaciones())
      if (a.estilo == r.estilo) g.apps.emplace_back(a.nombre);
    out.push_back(std::move(g));
  }
  return out;
}

void to_json(nlohmann::json& j, const GrupoDeApps& g) {
  j = nlohmann::json::object();
  j["estilo"] = nombre(g.estilo);
  j["nombre"] = g.nombre;
  j["queHace"] = g.queHace;
  j["apps"] = g.apps;
}

}  // namespace estilo_por_app

// How dictated text is shaped for the application in front: the styles and
// the applications each one covers, as the settings page lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace estilo_por_app {

enum class Estilo { Chat, Correo, Documento, Codigo, Normal };

// "chat", "correo", "documento", "codigo" or "normal".
std::string_view nombre(Estilo e);

// One row of the application table: display name and style.
struct App {
  std::string_view nombre;
  Estilo estilo;
};
// The applications with a style of their own, in table order.
const std::vector<App>& aplicaciones();

// One style as the settings page shows it: its label, what it does and the
// names of its applications. Normal never forms a group.
struct GrupoDeApps {
  Estilo estilo;
  std::string nombre;
  std::string queHace;
  std::vector<std::string> apps;
};
// The four groups in the order Chat, Correo, Documento, Codigo.
std::vector<GrupoDeApps> grupos();

void to_json(nlohmann::json& j, const GrupoDeApps& g);

}  // namespace estilo_por_app

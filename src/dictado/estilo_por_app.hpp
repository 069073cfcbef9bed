// How dictated text is shaped for the application in front: the styles and
// the applications each one covers, as the settings page lists them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace estilo_por_app {

enum class Estilo { Chat, Correo, Documento, Codigo, Normal };

// "chat", "correo", "documento", "codigo" or "normal".
std::string_view nombre(Estilo e);

// One row of the application table: the name people know it by, its style,
// and the WM_CLASS values (instance or class) its windows carry; a web
// application that browsers install has none and is known by its name.
struct App {
  std::string_view nombre;
  Estilo estilo;
  std::vector<std::string_view> clases;
  // A terminal: its paste is Ctrl+Shift+V.
  bool terminal = false;
};
// The Linux applications with a style of their own, in table order.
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

// The window in front as the desktop describes it: WM_CLASS's instance and
// class, and its title (_NET_WM_NAME).
struct Ventana {
  std::string instancia;
  std::string clase;
  std::string nombre;
};

// The application in front as the accessibility bus presents it, for when
// no X11 class answers (a native Wayland window): the name it gives there (a
// GTK application's program name, a Qt application's name, an Electron
// application's name) and its process's name (/proc/<pid>/comm, which the
// kernel cuts at 15 bytes).
struct AppAccesible {
  std::string nombre;
  std::string proceso;
};

// Filled in by the desktop layer at start-up; without them (or without a
// window in front) the style is Normal. The accessibility bus is asked only
// when the X11 window gives no class.
struct VentanaAlFrente {
  std::function<std::optional<Ventana>()> leer;
  std::function<std::optional<AppAccesible>()> leer_accesible;
};

// Instance prefixes of windows that browsers open for an installed web
// application.
const std::vector<std::string_view>& prefijos_de_web_apps();

// The style for the window in front: its WM_CLASS first (ASCII case folded),
// then, for a browser's web-application window only, its title.
Estilo estilo_de(const std::optional<Ventana>& ventana);

// The style for an application the accessibility bus shows in front: its
// name or its process's name equal to one of a row's classes (ASCII case
// folded; a process name cut at 15 bytes matches a longer class it begins),
// else its name equal to a row's name. It is the application itself, never a
// browser's tab or web application.
Estilo estilo_de(const AppAccesible& app);

// The style for whatever is in front, asked of the readers in that order.
Estilo estilo_al_frente(const VentanaAlFrente& lector);

// The table's row for the window or application in front by the same rules
// (none when no row matches, or only by a browser tab's title), and the
// style that row gives.
const App* app_de(const std::optional<Ventana>& ventana);
const App* app_de(const AppAccesible& app);
const App* app_al_frente(const VentanaAlFrente& lector);
Estilo estilo_de(const App* app);

std::string aplicar(std::string_view texto, Estilo estilo);
std::string por_lineas(std::string_view texto, const std::function<std::string(std::string_view)>& f);
std::string sin_punto_final(std::string_view linea);
std::string como_correo(std::string_view linea);
bool termina_en_abreviatura(std::string_view texto);

// Whether the style step runs: unless the setting is exactly "false".
bool activo(const std::optional<std::string>& ajuste);

}  // namespace estilo_por_app

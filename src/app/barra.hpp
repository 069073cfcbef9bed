// The tray icon's menu, the main window's menu and what their entries do.
// This side decides labels, order and actions; the desktop layer draws the
// icon and the menus and hands every click to `al_elegir`.
//
// Bar state: 0 idle, 1 recording, 2 paused, 3 dictating.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/estado.hpp"
#include "base/resultado.hpp"

namespace tray {

// The pause notice: a sentence the recording side stores when a recording
// pauses by itself; it lives only while the recording stays paused.
class AvisoEnLaBarra {
 public:
  std::optional<std::string> ver() const {
    std::lock_guard l(m_);
    return aviso_;
  }
  void poner(std::optional<std::string> a) {
    std::lock_guard l(m_);
    aviso_ = std::move(a);
  }

 private:
  mutable std::mutex m_;
  std::optional<std::string> aviso_;
};
void guardar_aviso(Estados& estados, std::optional<std::string> aviso);

// One entry of the tray menu; a separator has an empty id.
struct Entrada {
  std::string id;
  std::string etiqueta;
  bool activa = true;
  bool separador() const { return id.empty(); }
  bool operator==(const Entrada&) const = default;
};

// A text shortened for a menu entry: at most 40 characters, cut at the last
// blank when there is one, then "…".
std::string recortado_para_el_menu(const std::string& t);
// Label and enabled flag of "continue-last" for the offer of `anterior`
// (the previous-recording record, or null).
std::pair<std::string, bool> continuar_en_el_menu(const nlohmann::ordered_json& anterior);
// The tray menu for state s, the pill-hidden flag and the pause notice.
std::vector<Entrada> menu(Estados& estados, int s, bool pildora_oculta, const std::optional<std::string>& aviso);
std::string tooltip(int s, const std::optional<std::string>& aviso);
// Whether a recording started from the menus goes through the main window's
// consent flow (every case but reminder off and the current terms accepted).
bool grabar_pasa_por_la_ventana(sqlite3* c);

// What a state change shows: icon, tooltip and menu (computed off the UI thread).
struct Vista {
  int estado = 0;
  std::string tooltip;
  std::vector<Entrada> menu;
};

// The desktop's side of the tray and menus. Every function may be called from
// any thread and hands GTK work to the main thread itself.
struct Escritorio {
  std::function<void(const Vista&)> pintar_bandeja = [](const Vista&) {};
  std::function<void(int)> refrescar_menu = [](int) {};
  std::function<void(const std::string&)> focus_window = [](const std::string&) {};
  std::function<void(const std::string&)> abrir_ajustes = [](const std::string&) {};
  std::function<void(const std::string&, const std::string&)> notify_if_unfocused = [](const std::string&,
                                                                                          const std::string&) {};
  std::function<void()> salir = [] {};
  std::function<void()> minimizar = [] {};
  std::function<void()> acerca_de = [] {};
  std::function<void(const std::string&)> editar = [](const std::string&) {};
  // The interface language changed: the menu bar and the windows' titles
  // take its words.
  std::function<void()> traducir = [] {};
  // The audio file dialog: the chosen path, none on cancel, or its error.
  // Called off the main thread, which shows the dialog.
  std::function<Resultado<std::optional<std::string>>()> elegir_audio = [] {
    return Resultado<std::optional<std::string>>(std::nullopt);
  };
};
void instalar(Escritorio e);

// Opens the settings window on a section (none when empty). While the
// library is locked the main window comes forward instead, on its unlock
// page: Ajustes would read and write the empty placeholder meanwhile.
void abrir_ajustes_en(Estados& estados, const std::string& seccion);

// The only writer of the icon, the tooltip and the menus after start-up.
void set_state(Estados& estados, int s);
// The state last shown.
int estado_actual();
// The icon's tooltip and both menus again in the interface language now,
// for the state last shown.
void repintar(Estados& estados);
// Back to idle when no recording and no dictation runs.
void refrescar_la_barra_en_reposo(Estados& estados);

// A failed background action reaches the open pages.
void fallo_desde_la_barra(const std::string& e);
// A stop from the menu bar or the pill that failed: logged, notified while
// no window of the app is in front ("No se pudo guardar la grabación") and
// told to the open pages.
void fallo_al_guardar(const std::string& e);
void toggle_from_tray(Estados& estados);
void toggle_pause_from_tray(Estados& estados);
void continuar_desde_la_barra(Estados& estados);
void marcar_desde_el_menu(Estados& estados);
// "Transcribir un archivo…": the file dialog, then the main window in front
// and the file taken in like one dropped on the start page; a failure is
// notified and reported to the pages. Blocks: run it as a task.
void transcribir_desde_el_menu(Estados& estados);
// A click on an entry of either menu.
void al_elegir(Estados& estados, const std::string& id);

}  // namespace tray

namespace menu {

enum class Tipo { propia, estandar, separador };
struct Item {
  Tipo tipo = Tipo::separador;
  std::string id;        // own items: "menu:…"; standard ones: "about", "quit", "undo", …
  std::string etiqueta;
  std::string atajo;     // accelerator text ("CmdOrCtrl+N"); empty: none
  bool activa = true;
};
struct Seccion {
  std::string id;
  std::string etiqueta;
  std::vector<Item> items;
};
std::vector<Seccion> secciones(int s);

}  // namespace menu

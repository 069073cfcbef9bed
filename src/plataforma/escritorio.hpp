// The desktop layer: GTK windows showing the pages of web/ in WebKitGTK
// webviews, the page → app command channel with replies, app → page events
// and progress channels, native dialogs, and running work on the GTK thread.
// Its parts live in files of one concern each, listed at the top of
// escritorio_interno.hpp: the page bridge (puente.cpp), the app's URI
// schemes (esquemas.cpp), the web views (vista_web.cpp), how they paint
// (pintado.cpp), the windows (gestion_de_ventanas.cpp), the dialogs
// (dialogos.cpp) and the test builds' automation (escritorio_pruebas.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/kqaudio.hpp"
#include "base/despachador.hpp"

namespace plataforma {

// Runs `fn` on the GTK main thread: at once when already on it, otherwise
// queued to the main loop.
void en_hilo_principal(std::function<void()> fn);

struct OpcionesDeVentana {
  std::string etiqueta;  // "main", "settings", …
  std::string pagina;    // a page of web/, with its query string
  std::string titulo;
  int ancho = 1100;
  int alto = 720;
  int ancho_min = 0;
  int alto_min = 0;
  std::optional<int> x, y;  // none: centred
  bool ocultar_al_cerrar = false;
  // A floating surface: no frame, transparent, not resizable, above the
  // windows of other applications, out of the taskbar and the pager, and it
  // does not take the focus when shown.
  bool flotante = false;
  // Created hidden (shown later with mostrar_sin_foco).
  bool visible_al_crear = true;
  // Window events (GTK thread). al_cerrar runs before a hide-on-close hides it.
  std::function<void(int x, int y, int ancho, int alto)> al_mover;
  std::function<void()> al_cerrar;
  std::function<void(bool)> al_enfocar;
  // A menu bar above the page (the main window's).
  std::function<void*(void* ventana)> menu;
};

// The first webview window that has the focus: minimised, or asked to run a
// WebKit editing command ("Copy", "Paste", "Undo", …). False: none has it.
bool minimizar_la_enfocada();
bool editar_en_la_enfocada(const std::string& orden);
// Closes (as the close button does) the window that has the focus.
void cerrar_la_enfocada();
// Maximises or restores the focused window.
void zoom_de_la_enfocada();

// Monitors as rectangles in logical points.
// A monitor and its work area (the monitor less the desktop's panels), the
// primary one first.
struct Monitor {
  int x, y, ancho, alto;
  int area_x, area_y, area_ancho, area_alto;
};
std::vector<Monitor> monitores();
bool tiene_el_foco(const std::string& etiqueta);

// Chooses how WebKit paints the pages, in the environment its page processes
// inherit: call first thing in the process, before any thread starts.
void elegir_el_pintado();

// Wires the command channel to the dispatcher and serves web/ from the app's
// own scheme. Call once, on the GTK thread, before opening windows.
// `audio` answers requests of the kqaudio scheme (given the decoded file
// path); `base_de_audio` is the loopback HTTP form that pages' media elements
// use (assetUrl).
void iniciar(lib::Despachador& despachador, std::filesystem::path carpeta_web,
             std::function<kqaudio::Respuesta(const std::string&, const std::optional<std::string>&)> audio = {},
             std::string base_de_audio = {});

// Makes the main window's web view ahead of its window and starts loading
// `pagina` in it, so that WebKit starts the page's process (its own loading
// and graphics set-up) while the start-up steps still run. The main window
// takes the view when it opens (loading its own page if it is another one).
void preparar_la_vista_principal(const std::string& pagina);
// Drops that view before the main window took it (a start that cannot go on):
// its page must not run against an app that never finished starting.
void descartar_la_vista_principal();
// Opens (or shows and focuses) the window of a label.
void abrir_ventana(const OpcionesDeVentana& opciones);
bool hay_ventana(const std::string& etiqueta);
// A new title for the window of a label, where it is open.
void titular_ventana(const std::string& etiqueta, const std::string& titulo);
// Floating windows: shown without taking the focus, hidden, asked.
void mostrar_sin_foco(const std::string& etiqueta);
void ocultar_ventana(const std::string& etiqueta);
bool ventana_visible(const std::string& etiqueta);
// Where a window is on the screen, and moving it there.
std::optional<std::pair<int, int>> posicion_de_ventana(const std::string& etiqueta);
void mover_ventana(const std::string& etiqueta, int x, int y);
// A floating window made exactly `ancho` × `alto` (its page's size).
void cambiar_tamano(const std::string& etiqueta, int ancho, int alto);
// Moves a window with the pointer while its first button is held: the
// window manager's move, or GTK's own on a display without one. Nothing
// happens once the button is up.
void arrastrar_ventana(const std::string& etiqueta);
// Moves a window to the top-right corner of the work area of the monitor that
// holds `referencia` (else the primary one), inset by `margen` points.
void colocar_arriba_a_la_derecha(const std::string& etiqueta, const std::string& referencia, int margen);
// Navigates a window to another page of web/.
void navegar(const std::string& etiqueta, const std::string& pagina);
// Whether a window shows (or is loading) exactly this page of web/.
bool muestra_la_pagina(const std::string& etiqueta, const std::string& pagina);

// Sends an event to every window or to the windows of one label. Callable
// from any thread.
void emitir(const std::string& evento, const nlohmann::ordered_json& payload,
            const std::optional<std::string>& destino);

// A blocking yes/no dialog over the main window (GTK thread only).
bool confirmar(const std::string& titulo, const std::string& mensaje, const std::string& ok);
// A blocking message dialog (GTK thread only; usable before any window).
void avisar(const std::string& titulo, const std::string& mensaje);
// The same message over the main window, left there until the person closes
// it; nothing waits for it (GTK thread only).
void avisar_sin_esperar(const std::string& titulo, const std::string& mensaje);

// Opens a web page, mail link or folder with the desktop's opener (argv, no shell).
void abrir_externo(const std::string& destino);

// The address of a page of web/ in the app's own scheme.
std::string url_de_pagina(const std::string& pagina);
inline constexpr const char* ESQUEMA = "nuvaro";

}  // namespace plataforma

#ifdef NUVARO_TEST_HOOKS
namespace plataforma {
// Test builds only (`--automation`): lets a WebDriver session (WebKitWebDriver)
// drive the app's windows as a person would. Call before iniciar().
void permitir_automatizacion();
// Test builds only: once the window's page has loaded and settled, writes a
// PNG snapshot and the page's visible text (next to it, ".txt"), then calls
// `hecho` on the GTK thread.
void capturar_al_cargar(const std::string& etiqueta, const std::string& png, std::function<void()> hecho);
}  // namespace plataforma
#endif

// What the files of the desktop layer share among themselves, and no one
// else: the windows the app has open, the WebKit context their views live
// in, and the few helpers more than one of those files calls. The layer's
// interface for the rest of the app is escritorio.hpp; its parts live in
// files named by their concern:
//
//   escritorio.cpp          the web context and the start (`iniciar`)
//   puente.cpp              the page bridge: calls, replies, events, channels
//   esquemas.cpp            the app's two URI schemes: its pages and kqaudio
//   vista_web.cpp           a window's web view and what it lets its page do
//   pintado.cpp             how WebKit paints, with a GPU and without one
//   gestion_de_ventanas.cpp the GTK windows: opening, placing, sizing, focus
//   dialogos.cpp            the native dialogs and the desktop's opener
//   escritorio_pruebas.cpp  test builds: automation and page snapshots
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plataforma/escritorio.hpp"

namespace plataforma {

struct Ventana {
  std::string etiqueta;
  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
  WebKitUserContentManager* contenido = nullptr;
  bool ocultar_al_cerrar = false;
  OpcionesDeVentana opciones;
  // The page a view made ahead of its window is loading.
  std::string pagina_adelantada;
};

struct Escritorio {
  lib::Despachador* despachador = nullptr;
  std::filesystem::path web;
  WebKitWebContext* contexto = nullptr;
  std::function<kqaudio::Respuesta(const std::string&, const std::optional<std::string>&)> audio;
  std::string base_de_audio;
  std::map<std::string, std::unique_ptr<Ventana>> ventanas;
  // The main window's view, made before its window (see preparar_la_vista_principal).
  std::unique_ptr<Ventana> vista_principal;
  // Test builds: a WebDriver session drives the windows.
  bool automatizada = false;
  bool vista_entregada = false;
  // Without a GPU the pages are drawn without a composited surface, and the
  // main window's compositing redraws only what changed (see
  // elegir_el_pintado).
  bool sin_componer = false;
  bool sin_gpu = false;
};

Escritorio& esc();

// ---- puente.cpp
// The script every page gets before its own, as this run fills it in.
std::string guion_del_puente();
// A page's call, as its bridge posted it.
void al_recibir_llamada(WebKitUserContentManager* ucm, WebKitJavascriptResult* resultado, gpointer);
// Runs a script in the page a view shows now.
void evaluar(WebKitWebView* vista, const std::string& guion);
// A JSON value written as a JavaScript literal.
std::string literal(const nlohmann::ordered_json& j);
// Whether an address is one of the app's own pages.
bool es_de_la_app(const char* uri);
#ifdef NUVARO_TEST_HOOKS
// Page calls waiting for their reply, and calls received so far: the capture
// hook waits until a page's calls have settled.
extern std::atomic<int> LLAMADAS_EN_CURSO;
extern std::atomic<unsigned> LLAMADAS_RECIBIDAS;
#endif

// ---- esquemas.cpp
// Serves web/ and, when the app answers audio, kqaudio, in this context.
void registrar_los_esquemas(WebKitWebContext* contexto);

// ---- vista_web.cpp
// A window's web view, with the bridge every page gets and the navigation
// rules; not yet in a window.
void crear_vista(Ventana& v, const std::string& etiqueta);

// ---- pintado.cpp
// How a new view draws, chosen once, as it is made.
void elegir_como_pinta(WebKitWebView* vista, const std::string& etiqueta);

// ---- gestion_de_ventanas.cpp
// Test builds log a window touched off the main loop's thread.
void vigilar_el_hilo(const char* que);
// Fits every decorated window the app maps to its monitor's work area.
void encajar_las_ventanas();

#ifdef NUVARO_TEST_HOOKS
// ---- escritorio_pruebas.cpp
// Lets a WebDriver session start on the context and take the main window.
void automatizar(WebKitWebContext* contexto);
#endif

}  // namespace plataforma

#include "plataforma/escritorio.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/datos.hpp"
#include "base/eventos.hpp"
#include "base/registro.hpp"
#include "plataforma/kqaudio_local.hpp"
#include "plataforma/superficie.hpp"

namespace plataforma {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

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
  fs::path web;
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

Escritorio& esc() {
  static Escritorio e;
  return e;
}

#ifdef NUVARO_TEST_HOOKS
// Page calls waiting for their reply, and calls received so far: the capture
// hook waits until a page's calls have settled.
std::atomic<int> LLAMADAS_EN_CURSO{0};
std::atomic<unsigned> LLAMADAS_RECIBIDAS{0};
#endif

// The global every page gets before its own scripts run; js/base/bridge.mjs wraps it.
// Both ways a message is text: a call leaves the page as its JSON text (WebKit
// then carries a string instead of rebuilding an object in the app's own
// script engine), and replies, events and channel messages come back as a
// script that is one call with one JSON argument, a form the page's engine
// can take as data instead of compiling a new program for it. The recording
// page asks the status four times a second for a whole meeting.
constexpr const char* GUION_DEL_PUENTE = R"JS(
(() => {
  if (window.__NUVARO__) return;
  const manejador = window.webkit.messageHandlers.nuvaro;
  const BASE_DE_AUDIO = __BASE_DE_AUDIO__;
  const oyentes = new Map();
  const canales = new Map();
  const esperando = new Map();
  // Replies name the page they are for: one that arrives after the page was
  // left finds another page here and is dropped there.
  const pagina = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
  let siguiente = 1;
  const entregar = (fn, dato) => { try { fn(dato); } catch (e) { console.error(e); } };
  Object.defineProperty(window, '__NUVARO__', { value: Object.freeze({
    invoke: (cmd, args) => new Promise((resolve, reject) => {
      const id = siguiente++;
      esperando.set(id, { resolve, reject });
      try {
        manejador.postMessage(JSON.stringify({ cmd: String(cmd), args: args ?? {}, id, pagina }));
      } catch (e) {
        esperando.delete(id);
        reject(e);
      }
    }),
    __r: ([de, id, ok, valor]) => {
      const p = de === pagina ? esperando.get(id) : undefined;
      if (!p) return;
      esperando.delete(id);
      if (ok) p.resolve(valor); else p.reject(new Error(String(valor)));
    },
    listen: (evento, fn) => {
      const id = siguiente++;
      if (!oyentes.has(evento)) oyentes.set(evento, new Map());
      oyentes.get(evento).set(id, fn);
      return Promise.resolve(() => { oyentes.get(evento)?.delete(id); });
    },
    canal: (fn) => { const id = siguiente++; canales.set(id, fn); return { __canal: id }; },
    convertFileSrc: (ruta) => (BASE_DE_AUDIO ? BASE_DE_AUDIO + encodeURIComponent(ruta) : ruta),
    sinGpu: __SIN_GPU__,
    __e: ([evento, payload]) => {
      for (const fn of [...(oyentes.get(evento)?.values() ?? [])]) entregar(fn, { event: evento, payload });
    },
    __c: ([id, mensaje]) => { const fn = canales.get(id); if (fn) entregar(fn, mensaje); },
  }) });
})();
)JS";

Ventana* ventana_de_contenido(WebKitUserContentManager* ucm) {
  for (auto& [_, v] : esc().ventanas) {
    if (v->contenido == ucm) return v.get();
  }
  return nullptr;
}

bool es_de_la_app(const char* uri) {
  if (!uri) return false;
  const std::string u(uri);
  return u.rfind(std::string(ESQUEMA) + "://", 0) == 0;
}

void evaluar(WebKitWebView* vista, const std::string& guion) {
  webkit_web_view_evaluate_javascript(vista, guion.c_str(), static_cast<gssize>(guion.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs a script in whatever page the window shows now, if it is still open.
void evaluar_en(const std::string& etiqueta, const std::string& guion) {
  auto it = esc().ventanas.find(etiqueta);
  if (it != esc().ventanas.end()) evaluar(it->second->vista, guion);
}

// JSON text is valid JavaScript for the values it encodes; U+2028/2029 are
// escaped by dump() with ensure_ascii, so the text can sit inside a script.
std::string literal(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

// A reply goes back as a script run in whatever page the window shows when
// it is ready, addressed to the page and call that asked. WebKit's own
// message replies are not used: one answered after its page was left can
// leave the next page's web process spinning in script, never to run again.
struct Respondedor {
  std::string etiqueta;
  std::string pagina;
  std::int64_t id = 0;
};

void responder(std::shared_ptr<Respondedor> r, lib::Respuesta res) {
  const std::string guion = "window.__NUVARO__.__r([" + literal(json(r->pagina)) + "," + std::to_string(r->id) + "," +
                            (res.ok ? "true," + literal(res.valor) : "false," + literal(json(res.error))) + "])";
  evaluar_en(r->etiqueta, guion);
}

void al_recibir_llamada(WebKitUserContentManager* ucm, WebKitJavascriptResult* resultado, gpointer) {
  Ventana* v = ventana_de_contenido(ucm);
  // The bridge sends every call as its JSON text; anything else is no call.
  JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
  gchar* texto = jsc_value_is_string(valor) ? jsc_value_to_string(valor) : nullptr;
  // A text with half a character (a lone surrogate) must still reach the
  // dispatcher, which answers it, rather than fail to parse and leave the
  // page waiting.
  json msg = json::parse(lib::sin_sustitutos_sueltos(texto ? texto : "null"), nullptr, false);
  g_free(texto);
  // Without its page and call number a message cannot be answered at all.
  if (!v || !msg.is_object() || !msg.contains("pagina") || !msg["pagina"].is_string() || !msg.contains("id") ||
      !msg["id"].is_number_integer()) {
    return;
  }
  auto r = std::shared_ptr<Respondedor>(new Respondedor{v->etiqueta, msg["pagina"].get<std::string>(),
                                                        msg["id"].get<std::int64_t>()},
                                        [](Respondedor* p) {
                                          delete p;
#ifdef NUVARO_TEST_HOOKS
                                          --LLAMADAS_EN_CURSO;
#endif
                                        });
#ifdef NUVARO_TEST_HOOKS
  ++LLAMADAS_EN_CURSO;
#endif
  // Only pages served from the app's own scheme may call commands.
  if (!es_de_la_app(webkit_web_view_get_uri(v->vista))) {
    responder(r, lib::Respuesta{false, json(), "llamada rechazada: origen no permitido"});
    return;
  }
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
    responder(r, lib::Respuesta{false, json(), "llamada mal formada"});
    return;
  }
#ifdef NUVARO_TEST_HOOKS
  ++LLAMADAS_RECIBIDAS;
#endif
  lib::Llamada llamada;
  llamada.comando = msg["cmd"].get<std::string>();
  llamada.args = msg.contains("args") ? msg["args"] : json::object();
  llamada.ventana = v->etiqueta;
  llamada.responder = [r](lib::Respuesta res) {
    en_hilo_principal([r, res = std::move(res)]() mutable { responder(r, std::move(res)); });
  };
  const std::string etiqueta = v->etiqueta;
  llamada.al_canal = [etiqueta](std::int64_t id, const json& m) {
    const std::string guion = "window.__NUVARO__.__c([" + std::to_string(id) + "," + literal(m) + "])";
    en_hilo_principal([etiqueta, guion] { evaluar_en(etiqueta, guion); });
  };
  const std::string comando = llamada.comando;
  if (!esc().despachador || !esc().despachador->despachar(std::move(llamada))) {
    responder(r, lib::Respuesta{false, json(), lib::texto_no_encontrado(comando)});
  }
}

std::string tipo_mime(const fs::path& p) {
  static const std::map<std::string, std::string> tipos = {
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"}};
  auto it = tipos.find(p.extension().string());
  return it == tipos.end() ? "application/octet-stream" : it->second;
}

void fallar_peticion(WebKitURISchemeRequest* req, int codigo, const std::string& texto) {
  GError* e = g_error_new_literal(g_quark_from_static_string("nuvaro"), codigo, texto.c_str());
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

// Serves files of web/ only: the path is resolved and must stay inside it.
void al_pedir_pagina(WebKitURISchemeRequest* req, gpointer) {
  const char* ruta = webkit_uri_scheme_request_get_path(req);
  std::string r = ruta ? ruta : "/";
  if (r.empty() || r == "/") r = "/index.html";
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(esc().web, ec);
  const fs::path archivo = fs::weakly_canonical(base / fs::path(r).relative_path(), ec);
  const auto rel = archivo.lexically_relative(base);
  if (ec || rel.empty() || *rel.begin() == ".." || !fs::is_regular_file(archivo)) {
    fallar_peticion(req, 404, "no existe: " + r);
    return;
  }
  std::ifstream in(archivo, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string datos = ss.str();
  GBytes* bytes = g_bytes_new(datos.data(), datos.size());
  GInputStream* flujo = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(flujo, static_cast<gint64>(datos.size()));
  webkit_uri_scheme_response_set_content_type(resp, tipo_mime(archivo).c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(flujo);
  g_bytes_unref(bytes);
}

constexpr const char* ORIGEN_DE_LAS_PAGINAS = "nuvaro://app";
static_assert(std::string_view(ORIGEN_DE_LAS_PAGINAS).starts_with(ESQUEMA));

// Recorded audio through the kqaudio scheme: each request is answered on a
// thread of its own, and finished back on the GTK thread. The body follows
// as WebKit reads it.
void al_pedir_audio(WebKitURISchemeRequest* req, gpointer) {
  g_object_ref(req);
  std::string ruta = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
  std::optional<std::string> rango;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) rango = r;
  }
  std::thread([req, ruta, rango] {
    auto r = std::make_shared<kqaudio::Respuesta>(esc().audio(kqaudio::decodificar_ruta(ruta), rango));
    en_hilo_principal([req, r] {
      GInputStream* flujo = nullptr;
      gint64 largo = static_cast<gint64>(r->cuerpo.size());
      GBytes* bytes = nullptr;
      if (r->fuente) {
        largo = std::stoll(r->cabecera("Content-Length").value_or("0"));
        flujo = flujo_de_audio(r->fuente);
      } else {
        bytes = g_bytes_new(r->cuerpo.data(), r->cuerpo.size());
        flujo = g_memory_input_stream_new_from_bytes(bytes);
      }
      WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(flujo, largo);
      webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r->estado), nullptr);
      SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [k, v] : r->cabeceras) {
        if (k == "Content-Type") webkit_uri_scheme_response_set_content_type(resp, v.c_str());
        soup_message_headers_append(h, k.c_str(), v.c_str());
      }
      // The scheme lives only in the app's own web context; its pages, on
      // their own origin, read these answers (why a track does not play).
      soup_message_headers_append(h, "Access-Control-Allow-Origin", ORIGEN_DE_LAS_PAGINAS);
      webkit_uri_scheme_response_set_http_headers(resp, h);
      webkit_uri_scheme_request_finish_with_response(req, resp);
      g_object_unref(resp);
      g_object_unref(flujo);
      if (bytes) g_bytes_unref(bytes);
      g_object_unref(req);
    });
  }).detach();
}

// A page that cannot load leaves a blank window and nothing else: the log
// names it. The main window's first page is logged once it has loaded, so the
// log tells whether the app came up.
gboolean al_fallar_la_carga(WebKitWebView* vista, WebKitLoadEvent, gchar* uri, GError* e, gpointer) {
  // A load that another navigation replaced did not fail.
  if (g_error_matches(e, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(e, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  g_object_set_data(G_OBJECT(vista), "nuvaro-fallo", GINT_TO_POINTER(1));
  registro::escribir(std::string("[ventana] no se pudo cargar ") + (uri ? uri : "?") + ": " +
                     (e && e->message ? e->message : "?"));
  return FALSE;
}

void al_cargar_la_principal(WebKitWebView* vista, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_STARTED) g_object_set_data(G_OBJECT(vista), "nuvaro-fallo", nullptr);
  if (ev != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(vista), "nuvaro-fallo")) return;
  g_signal_handlers_disconnect_by_func(vista, reinterpret_cast<gpointer>(al_cargar_la_principal), nullptr);
  const std::string uri = webkit_web_view_get_uri(vista) ? webkit_web_view_get_uri(vista) : "";
  registro::escribir("[arranque] la ventana principal muestra " + uri.substr(uri.rfind('/') + 1));
}

// The page's own process is WebKit's: when it dies or stops answering, the
// window goes blank or freezes and nothing else says why. The log names the
// window, its page and the reason.
std::string pagina_de(WebKitWebView* vista) {
  const char* uri = webkit_web_view_get_uri(vista);
  std::string u = uri ? uri : "?";
  return u.substr(u.rfind('/') + 1);
}

std::string etiqueta_de(WebKitWebView* vista) {
  for (auto& [etiqueta, v] : esc().ventanas)
    if (v->vista == vista) return etiqueta;
  return "?";
}

void al_terminar_el_proceso_web(WebKitWebView* vista, WebKitWebProcessTerminationReason razon, gpointer) {
  const char* por = razon == WEBKIT_WEB_PROCESS_CRASHED                 ? "se cayó"
                    : razon == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "superó el límite de memoria"
                    : razon == WEBKIT_WEB_PROCESS_TERMINATED_BY_API     ? "lo terminó la app"
                                                                        : "terminó sin razón conocida";
  registro::escribir("[ventana] el proceso de la página de «" + etiqueta_de(vista) + "» (" + pagina_de(vista) +
                     ") " + por);
}

void al_cambiar_la_respuesta(WebKitWebView* vista, GParamSpec*, gpointer) {
  const bool responde = webkit_web_view_get_is_web_process_responsive(vista);
  registro::escribir("[ventana] el proceso de la página de «" + etiqueta_de(vista) + "» (" + pagina_de(vista) +
                     ") " + (responde ? "vuelve a responder" : "no responde"));
}

void vigilar_el_proceso(WebKitWebView* vista) {
  g_signal_connect(vista, "web-process-terminated", G_CALLBACK(al_terminar_el_proceso_web), nullptr);
  g_signal_connect(vista, "notify::is-web-process-responsive", G_CALLBACK(al_cambiar_la_respuesta), nullptr);
}

// Navigation stays inside the app's scheme; outside links go to the browser.
gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer) {
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* accion = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(accion);
  const char* uri = webkit_uri_request_get_uri(req);
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && es_de_la_app(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const std::string u = uri ? uri : "";
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(accion) &&
      (u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0 || u.rfind("mailto:", 0) == 0)) {
    abrir_externo(u);
  } else if (!u.empty()) {
    registro::escribir("[ventana] navegación rechazada: " + u);
  }
  return TRUE;
}

gboolean al_cerrar(GtkWidget* w, GdkEvent*, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  if (v->opciones.al_cerrar) v->opciones.al_cerrar();
  if (v->ocultar_al_cerrar) {
    gtk_widget_hide(w);
    return TRUE;
  }
  return FALSE;
}

gboolean al_configurar(GtkWidget* w, GdkEvent*, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  if (!v->opciones.al_mover) return FALSE;
  GdkWindow* gw = gtk_widget_get_window(w);
  // A maximised window is still remembered where it stands; only a minimised
  // or full-screen one would store a place the user never chose.
  if (gw && (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN))) {
    return FALSE;
  }
  int x = 0, y = 0, an = 0, al = 0;
  gtk_window_get_position(GTK_WINDOW(w), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w), &an, &al);
  if (an >= 1 && al >= 1) v->opciones.al_mover(x, y, an, al);
  return FALSE;
}

gboolean al_foco(GtkWidget*, GdkEventFocus* ev, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  if (v->opciones.al_enfocar) v->opciones.al_enfocar(ev->in != 0);
  return FALSE;
}

void al_destruir(GtkWidget*, gpointer dato) {
  auto* v = static_cast<Ventana*>(dato);
  esc().ventanas.erase(v->etiqueta);
}

#ifdef NUVARO_TEST_HOOKS
// The session's first browsing context is the main window (opened during
// start-up, before the main loop hands over the driver's connection). Windows
// the app opens later join the session by themselves, since every view is
// created under automation; the driver's own "new window" is not offered.
WebKitWebView* al_pedir_vista_para_la_sesion(WebKitAutomationSession*, gpointer) {
  auto it = esc().ventanas.find("main");
  if (it == esc().ventanas.end() || esc().vista_entregada) return nullptr;
  esc().vista_entregada = true;
  return it->second->vista;
}

void al_empezar_automatizacion(WebKitWebContext*, WebKitAutomationSession* sesion, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "mirtavolens");
  webkit_automation_session_set_application_info(sesion, info);
  webkit_application_info_unref(info);
  esc().vista_entregada = false;
  g_signal_connect(sesion, "create-web-view", G_CALLBACK(al_pedir_vista_para_la_sesion), nullptr);
  registro::escribir("[ventana] sesión de automatización iniciada");
}
#endif

}  // namespace

void en_hilo_principal(std::function<void()> fn) {
  auto* caja = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      caja, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string url_de_pagina(const std::string& pagina) {
  return std::string(ESQUEMA) + "://app/" + (pagina.empty() ? "index.html" : pagina);
}

namespace {
// A device the graphics drivers run a GPU through: without one, OpenGL is
// Mesa's software rasteriser.
bool hay_gpu() {
  if (const char* s = std::getenv("LIBGL_ALWAYS_SOFTWARE"); s && *s && std::string_view(s) != "0" &&
                                                           std::string_view(s) != "false")
    return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) == 0 && ::access(e.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return ::access("/dev/nvidiactl", R_OK | W_OK) == 0;
}
}  // namespace

// WebKit paints a page's tiles with OpenGL on painting threads of its own
// beside its CPU painters, and composites the page's layers into the window
// with OpenGL at every frame. Without a GPU (a virtual machine, a remote or
// virtual display) Mesa's software rasteriser stands in for the GPU: it
// paints no faster than the CPU painters, with several painting threads it
// has crashed the page's process under load (a fault inside the rasteriser,
// the window left blank), and it composites the whole window again for
// every change, however small: a clock and two meters alone keep more than
// half a core busy. There the pages are painted on the CPU, and every window
// but the main one (the pill, the dictation window, Ajustes) is drawn
// without a composited surface, so that a change paints only the part of
// the window it touched. The main window keeps the composited drawing
// (crear_vista): it shows the meeting page, whose player needs it; there
// the compositor is told what changed, so that it draws only that part of
// the window again. The rasteriser then draws only those few pixels a
// frame, and on as many threads of its own as the machine has processors,
// in the app and in every page's process: waking them all for each frame
// cost more than the drawing, so it draws on the thread that asks. A
// person's own choice in the environment stands.
void elegir_el_pintado() {
  if (hay_gpu()) return;
  esc().sin_gpu = true;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  ::setenv("LP_NUM_THREADS", "0", 0);
  esc().sin_componer = !std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
}

namespace {

// Once a decorated window is on screen, the frame the window manager drew is
// known: a window whose frame is larger than its monitor's work area (a
// 768-pixel screen, a file chooser at GTK's own size, side borders) is made
// smaller and moved inside it. Maximised and full-screen windows are the
// manager's to place.
gboolean encajar_el_marco(gpointer datos) {
  auto* ref = static_cast<GWeakRef*>(datos);
  auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(ref));
  g_weak_ref_clear(ref);
  delete ref;
  if (!widget) return G_SOURCE_REMOVE;
  GtkWindow* w = GTK_WINDOW(widget);
  GdkWindow* g = gtk_widget_get_window(widget);
  const bool puesta = g && gtk_widget_get_mapped(widget) &&
                      !(gdk_window_get_state(g) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
  GdkMonitor* mon = puesta ? gdk_display_get_monitor_at_window(gdk_window_get_display(g), g) : nullptr;
  if (mon) {
    GdkRectangle marco{}, area{};
    gdk_window_get_frame_extents(g, &marco);
    gdk_monitor_get_workarea(mon, &area);
    int ancho = 0, alto = 0;
    gtk_window_get_size(w, &ancho, &alto);
    const int bordes_x = std::max(0, marco.width - ancho), bordes_y = std::max(0, marco.height - alto);
    const int nuevo_ancho = std::max(1, std::min(ancho, area.width - bordes_x));
    const int nuevo_alto = std::max(1, std::min(alto, area.height - bordes_y));
    // A window that fits is left where it is: whoever placed it (the
    // person, a saved place) knows where they want it.
    if (nuevo_ancho == ancho && nuevo_alto == alto) {
      g_object_unref(widget);
      return G_SOURCE_REMOVE;
    }
    gtk_window_resize(w, nuevo_ancho, nuevo_alto);
    const int x = std::clamp(marco.x, area.x, std::max(area.x, area.x + area.width - nuevo_ancho - bordes_x));
    const int y = std::clamp(marco.y, area.y, std::max(area.y, area.y + area.height - nuevo_alto - bordes_y));
    // With the default gravity a move places the frame's top-left corner.
    if (x != marco.x || y != marco.y) gtk_window_move(w, x, y);
  }
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

// Every decorated top-level window of the app, its own and GTK's (the file
// chooser, message dialogs), is fitted a moment after it is mapped: the
// window manager sets the frame's extents as it maps the window.
gboolean al_mapear_una_ventana(GSignalInvocationHint*, guint, const GValue* valores, gpointer) {
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&valores[0]));
  if (!GTK_IS_WINDOW(widget) || !gtk_widget_is_toplevel(widget)) return TRUE;
  GtkWindow* w = GTK_WINDOW(widget);
  if (gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL || !gtk_window_get_decorated(w)) return TRUE;
  if (superficie::es_capa(w)) return TRUE;
  for (const guint ms : {150u, 600u}) {
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, widget);
    g_timeout_add(ms, encajar_el_marco, ref);
  }
  return TRUE;
}

}  // namespace

void iniciar(lib::Despachador& despachador, fs::path carpeta_web,
             std::function<kqaudio::Respuesta(const std::string&, const std::optional<std::string>&)> audio,
             std::string base_de_audio) {
  esc().despachador = &despachador;
  esc().web = std::move(carpeta_web);
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, al_mapear_una_ventana, nullptr, nullptr);
  esc().audio = std::move(audio);
  esc().base_de_audio = std::move(base_de_audio);
  // The pages' browser storage holds a few marks that must outlast a run (a
  // dismissed welcome, a two-track test that came out sound, the player's
  // speed, the interface language the unlock page shows before the library
  // opens), so WebKit keeps its website data in the app's data folder, and
  // nothing under ~/.local/share or ~/.cache outside it. No cache at all:
  // the player's audio, decrypted for playback, never lands on disk. Without
  // a data folder the context is ephemeral.
  if (auto datos = arranque::carpeta_de_datos()) {
    const std::string web = (datos.valor() / "web").string();
    const std::string cache = (datos.valor() / "web" / "cache").string();
    WebKitWebsiteDataManager* gestor = webkit_website_data_manager_new(
        "base-data-directory", web.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    esc().contexto = webkit_web_context_new_with_website_data_manager(gestor);
    g_object_unref(gestor);
  } else {
    esc().contexto = webkit_web_context_new_ephemeral();
  }
  webkit_web_context_set_cache_model(esc().contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(esc().contexto, ESQUEMA, al_pedir_pagina, nullptr, nullptr);
  WebKitSecurityManager* seg = webkit_web_context_get_security_manager(esc().contexto);
  webkit_security_manager_register_uri_scheme_as_secure(seg, ESQUEMA);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seg, ESQUEMA);
  if (esc().audio) {
    webkit_web_context_register_uri_scheme(esc().contexto, "kqaudio", al_pedir_audio, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(seg, "kqaudio");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seg, "kqaudio");
  }
#ifdef NUVARO_TEST_HOOKS
  if (esc().automatizada) {
    webkit_web_context_set_automation_allowed(esc().contexto, TRUE);
    g_signal_connect(esc().contexto, "automation-started", G_CALLBACK(al_empezar_automatizacion), nullptr);
  }
#endif
  eventos::instalar(emitir);
}

namespace {
// GTK and WebKit answer only on the main loop's thread; test builds say so in
// the log when a window is touched from another one.
void vigilar_el_hilo(const char* que) {
#ifdef NUVARO_TEST_HOOKS
  if (!g_main_context_is_owner(g_main_context_default()))
    registro::escribir(std::string("[ventana] ") + que + " fuera del hilo principal");
#else
  (void)que;
#endif
}
}  // namespace

bool hay_ventana(const std::string& etiqueta) {
  vigilar_el_hilo("hay_ventana");
  return esc().ventanas.count(etiqueta) > 0;
}

void titular_ventana(const std::string& etiqueta, const std::string& titulo) {
  vigilar_el_hilo("titular_ventana");
  if (auto it = esc().ventanas.find(etiqueta); it != esc().ventanas.end())
    gtk_window_set_title(GTK_WINDOW(it->second->ventana), titulo.c_str());
}

namespace {

// Turns on one of WebKit's switchable features by its identifier; one this
// WebKit does not know is left alone.
void activar_funcion(WebKitSettings* ajustes, const char* identificador) {
  WebKitFeatureList* lista = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(lista); ++i) {
    WebKitFeature* f = webkit_feature_list_get(lista, i);
    if (std::strcmp(webkit_feature_get_identifier(f), identificador) == 0)
      webkit_settings_set_feature_enabled(ajustes, f, TRUE);
  }
  webkit_feature_list_unref(lista);
}

// A window's web view, with the bridge every page gets and the navigation
// rules; not yet in a window.
void crear_vista(Ventana& v, const std::string& etiqueta) {
  v.contenido = webkit_user_content_manager_new();
  std::string texto_del_guion = GUION_DEL_PUENTE;
  const std::string marca = "__BASE_DE_AUDIO__";
  texto_del_guion.replace(texto_del_guion.find(marca), marca.size(),
                          esc().base_de_audio.empty() ? "null" : literal(json(esc().base_de_audio)));
  // Without a GPU every frame a page draws is drawn by the processor: the
  // recording page's meters then take each level without easing.
  const std::string sin_gpu = "__SIN_GPU__";
  texto_del_guion.replace(texto_del_guion.find(sin_gpu), sin_gpu.size(), esc().sin_gpu ? "true" : "false");
  WebKitUserScript* guion = webkit_user_script_new(
      texto_del_guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(v.contenido, guion);
  webkit_user_script_unref(guion);
  webkit_user_content_manager_register_script_message_handler(v.contenido, "nuvaro");
  g_signal_connect(v.contenido, "script-message-received::nuvaro", G_CALLBACK(al_recibir_llamada), nullptr);
  v.vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", esc().contexto,
                                         "user-content-manager", v.contenido, "is-controlled-by-automation",
                                         esc().automatizada ? TRUE : FALSE, nullptr));
  // The window owns the view once it holds it; until then, this reference.
  g_object_ref_sink(v.vista);
  // The main window keeps WebKit's own drawing for its whole life: it shows
  // the meeting page, whose audio player plays only composited, and a view
  // whose drawing mode changes while it lives stops painting its frames.
  if (esc().sin_componer && etiqueta != "main")
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(v.vista),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Composited without a GPU, a tick of the recording page's clock would
  // otherwise have the software rasteriser draw the whole window again.
  else if (esc().sin_gpu)
    activar_funcion(webkit_web_view_get_settings(v.vista), "UseDamagingInformationForCompositing");
  g_signal_connect(v.vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
  g_signal_connect(v.vista, "load-failed", G_CALLBACK(al_fallar_la_carga), nullptr);
  vigilar_el_proceso(v.vista);
  if (etiqueta == "main") g_signal_connect(v.vista, "load-changed", G_CALLBACK(al_cargar_la_principal), nullptr);
}

}  // namespace

void preparar_la_vista_principal(const std::string& pagina) {
  if (esc().vista_principal || esc().ventanas.count("main")) return;
  auto v = std::make_unique<Ventana>();
  crear_vista(*v, "main");
  // WebKit starts the page's process with its first load. Its requests to
  // the app's scheme are answered on this thread, so nothing of the page
  // runs before the start-up steps are over.
  v->pagina_adelantada = pagina;
  webkit_web_view_load_uri(v->vista, url_de_pagina(pagina).c_str());
  esc().vista_principal = std::move(v);
}

void descartar_la_vista_principal() {
  auto v = std::move(esc().vista_principal);
  if (!v) return;
  webkit_web_view_terminate_web_process(v->vista);
  gtk_widget_destroy(GTK_WIDGET(v->vista));
  g_object_unref(v->vista);
}

void abrir_ventana(const OpcionesDeVentana& o) {
  vigilar_el_hilo("abrir_ventana");
  if (auto it = esc().ventanas.find(o.etiqueta); it != esc().ventanas.end()) {
    gtk_widget_show_all(it->second->ventana);
    gtk_window_present(GTK_WINDOW(it->second->ventana));
    return;
  }
  std::unique_ptr<Ventana> v;
  bool cargando = false;
  if (o.etiqueta == "main" && esc().vista_principal) {
    v = std::move(esc().vista_principal);
    cargando = v->pagina_adelantada == o.pagina;
  } else {
    v = std::make_unique<Ventana>();
    crear_vista(*v, o.etiqueta);
  }
  v->etiqueta = o.etiqueta;
  v->ocultar_al_cerrar = o.ocultar_al_cerrar;
  v->opciones = o;
  v->ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (o.flotante) {
    GtkWindow* w = GTK_WINDOW(v->ventana);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (superficie::en_capa()) superficie::preparar(w, "nuvaro-" + o.etiqueta);
    // Transparent window and page: the page draws its own rounded surface.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(v->ventana)))
      gtk_widget_set_visual(v->ventana, rgba);
    gtk_widget_set_app_paintable(v->ventana, TRUE);
    GdkRGBA nada{0, 0, 0, 0};
    webkit_web_view_set_background_color(v->vista, &nada);
    // A web view asks for 200 × 200 by default; a floating surface is exactly its size.
    gtk_widget_set_size_request(GTK_WIDGET(v->vista), o.ancho, o.alto);
  }
  if (GApplication* app = g_application_get_default()) {
    gtk_window_set_application(GTK_WINDOW(v->ventana), GTK_APPLICATION(app));
  }
  gtk_window_set_title(GTK_WINDOW(v->ventana), o.titulo.c_str());
  gtk_window_set_default_size(GTK_WINDOW(v->ventana), o.ancho, o.alto);
  if (o.ancho_min > 0 || o.alto_min > 0) {
    GdkGeometry g{};
    g.min_width = o.ancho_min;
    g.min_height = o.alto_min;
    gtk_window_set_geometry_hints(GTK_WINDOW(v->ventana), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.x && o.y) {
    if (superficie::es_capa(GTK_WINDOW(v->ventana)))
      superficie::mover(GTK_WINDOW(v->ventana), *o.x, *o.y);
    else
      gtk_window_move(GTK_WINDOW(v->ventana), *o.x, *o.y);
  } else {
    gtk_window_set_position(GTK_WINDOW(v->ventana), GTK_WIN_POS_CENTER);
  }
  if (o.menu) {
    GtkWidget* caja = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (auto* barra = static_cast<GtkWidget*>(o.menu(v->ventana))) gtk_box_pack_start(GTK_BOX(caja), barra, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(caja), GTK_WIDGET(v->vista), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(v->ventana), caja);
  } else {
    gtk_container_add(GTK_CONTAINER(v->ventana), GTK_WIDGET(v->vista));
  }
  g_object_unref(v->vista);  // the window holds it now
  g_signal_connect(v->ventana, "delete-event", G_CALLBACK(al_cerrar), v.get());
  g_signal_connect(v->ventana, "destroy", G_CALLBACK(al_destruir), v.get());
  g_signal_connect(v->ventana, "configure-event", G_CALLBACK(al_configurar), v.get());
  g_signal_connect(v->ventana, "focus-in-event", G_CALLBACK(al_foco), v.get());
  g_signal_connect(v->ventana, "focus-out-event", G_CALLBACK(al_foco), v.get());
  if (!cargando) webkit_web_view_load_uri(v->vista, url_de_pagina(o.pagina).c_str());
  if (o.visible_al_crear) {
    gtk_widget_show_all(v->ventana);
  } else {
    gtk_widget_show(GTK_WIDGET(v->vista));
    gtk_widget_realize(v->ventana);
  }
  esc().ventanas[o.etiqueta] = std::move(v);
}

void mostrar_sin_foco(const std::string& etiqueta) {
  vigilar_el_hilo("mostrar_sin_foco");
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  gtk_widget_show_all(it->second->ventana);
  // Window managers forget the stacking and taskbar hints across unmaps.
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
}

void ocultar_ventana(const std::string& etiqueta) {
  vigilar_el_hilo("ocultar_ventana");
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  // A floating window hidden before its page loaded is not shown when it does.
  g_object_set_data(G_OBJECT(it->second->ventana), "nuvaro-mostrar-al-cargar", nullptr);
  gtk_widget_hide(it->second->ventana);
}

bool ventana_visible(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  return it != esc().ventanas.end() && gtk_widget_get_visible(it->second->ventana);
}

std::optional<std::pair<int, int>> posicion_de_ventana(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end() || !gtk_widget_get_visible(it->second->ventana)) return std::nullopt;
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  if (superficie::es_capa(w)) return superficie::posicion(w);
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  return std::make_pair(x, y);
}

void mover_ventana(const std::string& etiqueta, int x, int y) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  if (superficie::es_capa(w))
    superficie::mover(w, x, y);
  else
    gtk_window_move(w, x, y);
}

void cambiar_tamano(const std::string& etiqueta, int ancho, int alto) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  // A window that is not resizable keeps the size it was first given, so a
  // floating one whose page sets its size is resizable by us (it has no
  // frame the person could drag), and exactly as large as its view asks.
  GtkWindow* w = GTK_WINDOW(it->second->ventana);
  gtk_window_set_resizable(w, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(it->second->vista), ancho, alto);
  gtk_window_resize(w, ancho, alto);
}

void arrastrar_ventana(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GtkWidget* w = it->second->ventana;
  // A layer surface stays where it is anchored: the compositor moves none.
  if (superficie::es_capa(GTK_WINDOW(w))) return;
  GdkDisplay* d = gtk_widget_get_display(w);
  GdkSeat* asiento = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* puntero = asiento ? gdk_seat_get_pointer(asiento) : nullptr;
  if (!puntero) return;
  // A press already let go would leave a move waiting for the next click.
  GdkModifierType botones{};
  GdkWindow* raiz = gdk_screen_get_root_window(gtk_widget_get_screen(w));
  gdk_window_get_device_position(raiz, puntero, nullptr, nullptr, &botones);
  if (!(botones & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(puntero, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, GDK_CURRENT_TIME);
}

void colocar_arriba_a_la_derecha(const std::string& etiqueta, const std::string& referencia, int margen) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  GdkMonitor* mon = nullptr;
  if (auto r = esc().ventanas.find(referencia); r != esc().ventanas.end()) {
    if (GdkWindow* gw = gtk_widget_get_window(r->second->ventana)) mon = gdk_display_get_monitor_at_window(d, gw);
  }
  if (!mon) mon = gdk_display_get_primary_monitor(d);
  if (!mon && gdk_display_get_n_monitors(d) > 0) mon = gdk_display_get_monitor(d, 0);
  if (!mon) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(mon, &area);
  int ancho = 0, alto = 0;
  gtk_window_get_size(GTK_WINDOW(it->second->ventana), &ancho, &alto);
  // GTK places windows in logical points: the inset grows with the scale
  // factor in physical pixels by itself.
  mover_ventana(etiqueta, area.x + area.width - ancho - margen, area.y + margen);
}

void navegar(const std::string& etiqueta, const std::string& pagina) {
  vigilar_el_hilo("navegar");
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  webkit_web_view_load_uri(it->second->vista, url_de_pagina(pagina).c_str());
}

bool muestra_la_pagina(const std::string& etiqueta, const std::string& pagina) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return false;
  const char* uri = webkit_web_view_get_uri(it->second->vista);
  return uri && url_de_pagina(pagina) == uri;
}

void emitir(const std::string& evento, const json& payload, const std::optional<std::string>& destino) {
  const std::string guion = "window.__NUVARO__.__e([" + literal(json(evento)) + "," + literal(payload) + "])";
  en_hilo_principal([guion, destino] {
    for (auto& [etiqueta, v] : esc().ventanas) {
      if (!destino || *destino == etiqueta) evaluar(v->vista, guion);
    }
  });
}

std::vector<Monitor> monitores() {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  GdkMonitor* primario = gdk_display_get_primary_monitor(d);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle r{}, a{};
    gdk_monitor_get_geometry(m, &r);
    gdk_monitor_get_workarea(m, &a);
    Monitor uno{r.x, r.y, r.width, r.height, a.x, a.y, a.width, a.height};
    if (m == primario) out.insert(out.begin(), uno);
    else out.push_back(uno);
  }
  return out;
}

namespace {
Ventana* la_enfocada() {
  for (auto& [etiqueta, v] : esc().ventanas)
    if (v->ventana && gtk_window_is_active(GTK_WINDOW(v->ventana))) return v.get();
  return nullptr;
}
}  // namespace

bool minimizar_la_enfocada() {
  Ventana* v = la_enfocada();
  if (!v) return false;
  gtk_window_iconify(GTK_WINDOW(v->ventana));
  return true;
}

bool editar_en_la_enfocada(const std::string& orden) {
  Ventana* v = la_enfocada();
  if (!v || !v->vista) return false;
  webkit_web_view_execute_editing_command(v->vista, orden.c_str());
  return true;
}

void cerrar_la_enfocada() {
  if (Ventana* v = la_enfocada()) gtk_window_close(GTK_WINDOW(v->ventana));
}

void zoom_de_la_enfocada() {
  Ventana* v = la_enfocada();
  if (!v) return;
  GtkWindow* w = GTK_WINDOW(v->ventana);
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
}

bool tiene_el_foco(const std::string& etiqueta) {
  auto it = esc().ventanas.find(etiqueta);
  return it != esc().ventanas.end() && gtk_window_is_active(GTK_WINDOW(it->second->ventana));
}

namespace {
GtkWindow* ventana_principal() {
  auto it = esc().ventanas.find("main");
  return it == esc().ventanas.end() ? nullptr : GTK_WINDOW(it->second->ventana);
}
}  // namespace

bool confirmar(const std::string& titulo, const std::string& mensaje, const std::string& ok) {
  GtkWidget* d = gtk_message_dialog_new(ventana_principal(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_NONE, "%s", titulo.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", mensaje.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), "Cancelar", GTK_RESPONSE_CANCEL, ok.c_str(), GTK_RESPONSE_OK, nullptr);
  const int r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return r == GTK_RESPONSE_OK;
}

namespace {
GtkWidget* dialogo_de_aviso(const std::string& titulo, const std::string& mensaje, GtkDialogFlags como) {
  GtkWidget* d = gtk_message_dialog_new(ventana_principal(), como, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                        titulo.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", mensaje.c_str());
  gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
  return d;
}
}  // namespace

void avisar(const std::string& titulo, const std::string& mensaje) {
  GtkWidget* d = dialogo_de_aviso(titulo, mensaje, GTK_DIALOG_MODAL);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

void avisar_sin_esperar(const std::string& titulo, const std::string& mensaje) {
  GtkWidget* d = dialogo_de_aviso(titulo, mensaje, GTK_DIALOG_DESTROY_WITH_PARENT);
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(d);
}

void abrir_externo(const std::string& destino) {
  const gchar* argv[] = {"xdg-open", destino.c_str(), nullptr};
  GError* e = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                     nullptr, &e)) {
    registro::escribir("[ventana] no se pudo abrir " + destino + ": " + (e ? e->message : "?"));
    if (e) g_error_free(e);
  }
}

}  // namespace plataforma

#ifdef NUVARO_TEST_HOOKS
namespace plataforma {

namespace {
struct Captura {
  WebKitWebView* vista;
  std::string png;
  std::function<void()> hecho;
  int pendientes = 2;
  int intentos = 0;
  unsigned recibidas = ~0u;
  void uno_menos() {
    if (--pendientes == 0) {
      hecho();
      delete this;
    }
  }
};
}  // namespace

namespace {
void tomar_captura(Captura* c) {
  webkit_web_view_get_snapshot(
      c->vista, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer p) {
        auto* c = static_cast<Captura*>(p);
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        if (s) {
          cairo_surface_write_to_png(s, c->png.c_str());
          cairo_surface_destroy(s);
        }
        c->uno_menos();
      },
      c);
  webkit_web_view_evaluate_javascript(
      c->vista, "document.body.innerText", -1, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer p) {
        auto* c = static_cast<Captura*>(p);
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        std::ofstream(c->png + ".txt")
            << (v ? std::unique_ptr<char, decltype(&g_free)>(jsc_value_to_string(v), g_free).get() : "");
        if (v) g_object_unref(v);
        c->uno_menos();
      },
      c);
}

// A page that marks <html data-prueba="esperar"> is captured once it turns
// the mark into anything else; others once their command calls have settled
// (none waiting for its reply and none new for 250 ms), at least 1.5 s after
// loading. Either way, after 20 s at most.
gboolean mirar_si_lista(gpointer p) {
  auto* c = static_cast<Captura*>(p);
  webkit_web_view_evaluate_javascript(
      c->vista, "document.documentElement.dataset.prueba === 'esperar'", -1, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer p) {
        auto* c = static_cast<Captura*>(p);
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        const bool espera = v && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
        const unsigned recibidas = LLAMADAS_RECIBIDAS.load();
        const bool en_curso = LLAMADAS_EN_CURSO.load() > 0 || recibidas != c->recibidas;
        c->recibidas = recibidas;
        if ((espera || en_curso) && ++c->intentos < 80) {
          g_timeout_add(250, mirar_si_lista, c);
        } else {
          tomar_captura(c);
        }
      },
      c);
  return G_SOURCE_REMOVE;
}
}  // namespace

void permitir_automatizacion() { esc().automatizada = true; }

void capturar_al_cargar(const std::string& etiqueta, const std::string& png, std::function<void()> hecho) {
  auto it = esc().ventanas.find(etiqueta);
  if (it == esc().ventanas.end()) return;
  auto* c = new Captura{it->second->vista, png, std::move(hecho)};
  g_signal_connect(c->vista, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
    if (ev == WEBKIT_LOAD_FINISHED) g_timeout_add(1500, mirar_si_lista, p);
  }), c);
}

}  // namespace plataforma
#endif

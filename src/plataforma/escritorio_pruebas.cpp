// Test builds only: a WebDriver session drives the app's windows, and a
// window's page is captured once it has settled.
#ifdef NUVARO_TEST_HOOKS
#include <fstream>
#include <memory>
#include <string>

#include "base/registro.hpp"
#include "plataforma/escritorio_interno.hpp"

namespace plataforma {

namespace {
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
}  // namespace

void automatizar(WebKitWebContext* contexto) {
  webkit_web_context_set_automation_allowed(contexto, TRUE);
  g_signal_connect(contexto, "automation-started", G_CALLBACK(al_empezar_automatizacion), nullptr);
}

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

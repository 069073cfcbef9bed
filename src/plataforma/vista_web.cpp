// A window's web view: the bridge its pages get, where it may navigate, and
// the log lines that say why a page did not load or its process went away.
#include <string>

#include "base/registro.hpp"
#include "plataforma/escritorio_interno.hpp"

namespace plataforma {

namespace {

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

}  // namespace

void crear_vista(Ventana& v, const std::string& etiqueta) {
  v.contenido = webkit_user_content_manager_new();
  const std::string texto_del_guion = guion_del_puente();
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
  elegir_como_pinta(v.vista, etiqueta);
  g_signal_connect(v.vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
  g_signal_connect(v.vista, "load-failed", G_CALLBACK(al_fallar_la_carga), nullptr);
  vigilar_el_proceso(v.vista);
  if (etiqueta == "main") g_signal_connect(v.vista, "load-changed", G_CALLBACK(al_cargar_la_principal), nullptr);
}

}  // namespace plataforma

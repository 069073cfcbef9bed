// The page bridge: every page gets a global before its own scripts run
// (js/base/bridge.mjs wraps it); its calls reach the dispatcher, and their
// replies, the app's events and progress channels go back into the page.
#include <memory>
#include <string>
#include <utility>

#include "plataforma/escritorio_interno.hpp"

namespace plataforma {

using json = nlohmann::ordered_json;

#ifdef NUVARO_TEST_HOOKS
std::atomic<int> LLAMADAS_EN_CURSO{0};
std::atomic<unsigned> LLAMADAS_RECIBIDAS{0};
#endif

namespace {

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

// Runs a script in whatever page the window shows now, if it is still open.
void evaluar_en(const std::string& etiqueta, const std::string& guion) {
  auto it = esc().ventanas.find(etiqueta);
  if (it != esc().ventanas.end()) evaluar(it->second->vista, guion);
}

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

void rellenar(std::string& guion, const std::string& marca, const std::string& valor) {
  guion.replace(guion.find(marca), marca.size(), valor);
}

}  // namespace

bool es_de_la_app(const char* uri) {
  if (!uri) return false;
  const std::string u(uri);
  return u.rfind(std::string(ESQUEMA) + "://", 0) == 0;
}

void evaluar(WebKitWebView* vista, const std::string& guion) {
  webkit_web_view_evaluate_javascript(vista, guion.c_str(), static_cast<gssize>(guion.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// JSON text is valid JavaScript for the values it encodes; U+2028/2029 are
// escaped by dump() with ensure_ascii, so the text can sit inside a script.
std::string literal(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string guion_del_puente() {
  std::string guion = GUION_DEL_PUENTE;
  rellenar(guion, "__BASE_DE_AUDIO__", esc().base_de_audio.empty() ? "null" : literal(json(esc().base_de_audio)));
  // Without a GPU every frame a page draws is drawn by the processor: the
  // recording page's meters then take each level without easing.
  rellenar(guion, "__SIN_GPU__", esc().sin_gpu ? "true" : "false");
  return guion;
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

void emitir(const std::string& evento, const json& payload, const std::optional<std::string>& destino) {
  const std::string guion = "window.__NUVARO__.__e([" + literal(json(evento)) + "," + literal(payload) + "])";
  en_hilo_principal([guion, destino] {
    for (auto& [etiqueta, v] : esc().ventanas) {
      if (!destino || *destino == etiqueta) evaluar(v->vista, guion);
    }
  });
}

}  // namespace plataforma

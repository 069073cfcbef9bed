// The app's own URI schemes in its web context: "nuvaro", which serves the
// pages of web/, and "kqaudio", which serves recorded audio to the pages'
// scripts (what it serves is decided in app/kqaudio; the media player plays
// from its loopback HTTP form, plataforma/kqaudio_local).
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "plataforma/escritorio_interno.hpp"
#include "plataforma/kqaudio_local.hpp"

namespace plataforma {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

void registrar_los_esquemas(WebKitWebContext* contexto) {
  webkit_web_context_register_uri_scheme(contexto, ESQUEMA, al_pedir_pagina, nullptr, nullptr);
  WebKitSecurityManager* seg = webkit_web_context_get_security_manager(contexto);
  webkit_security_manager_register_uri_scheme_as_secure(seg, ESQUEMA);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seg, ESQUEMA);
  if (esc().audio) {
    webkit_web_context_register_uri_scheme(contexto, "kqaudio", al_pedir_audio, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(seg, "kqaudio");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seg, "kqaudio");
  }
}

std::string url_de_pagina(const std::string& pagina) {
  return std::string(ESQUEMA) + "://app/" + (pagina.empty() ? "index.html" : pagina);
}

}  // namespace plataforma

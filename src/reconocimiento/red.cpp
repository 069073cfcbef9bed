/*
 * Downloads one resource over HTTPS with libcurl, handing the body to the receiver as it arrives,
 * and sorts each way of ending into a kind of failure. Each request of a redirect chain gets a new
 * handle and a new `Vuelta`, which the header, write and progress callbacks share through their
 * user pointer. Headers must come first, since the write callback relies on the status they leave
 * to tell a wanted body from one to discard. libcurl's own redirect following is off, so every hop
 * passes through `se_sigue` before it is requested. Cancellation comes from the receiver's flag or
 * from one flag for the whole process, and both are polled during the transfer.
 */
#include "reconocimiento/red.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace red {

namespace {

void iniciar_curl() {
  // Global initialisation must not run twice at once, and `obtener` may be called from several
  // threads, so the first caller does it and the others wait.
  static std::once_flag una;
  std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string minusculas(std::string s) {
  // The cast matters: tolower on a negative char is undefined behaviour.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Header lines reach the callback with their line ending still on, so CR and LF are removed here
  // along with the blanks.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

struct Parte {
  std::optional<std::string> scheme, host, port, user, password;
};

// An address libcurl cannot parse gives a `Parte` with every field empty, which both callers
// refuse for lack of a scheme. The port is present only when the address spells it out, as no
// default is asked for.
Parte partes(const std::string& url) {
  Parte p;
  CURLU* u = curl_url();
  if (!u) return p;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto leer = [&](CURLUPart q, std::optional<std::string>& dst) {
      char* v = nullptr;
      if (curl_url_get(u, q, &v, 0) == CURLUE_OK && v) {
        // libcurl allocates the string, so it is copied and then released with curl_free.
        dst = v;
        curl_free(v);
      }
    };
    leer(CURLUPART_SCHEME, p.scheme);
    leer(CURLUPART_HOST, p.host);
    leer(CURLUPART_PORT, p.port);
    leer(CURLUPART_USER, p.user);
    leer(CURLUPART_PASSWORD, p.password);
  }
  curl_url_cleanup(u);
  return p;
}

// What one request of the chain saw.
struct Vuelta {
  Receptor* receptor = nullptr;
  Respuesta resp;
  std::optional<std::string> location;
  bool empezado = false;
  std::optional<std::string> error_del_receptor;
};

// libcurl calls this once per header line, with the size argument always 1 and n the byte count.
// Returning anything but n would abort the transfer.
std::size_t al_cabecear(char* datos, std::size_t, std::size_t n, void* u) {
  auto* v = static_cast<Vuelta*>(u);
  std::string_view linea(datos, n);
  if (linea.starts_with("HTTP/")) {
    // A new answer (after a 100 Continue, say): forget the previous one.
    v->resp = Respuesta{};
    v->location.reset();
    auto sp = linea.find(' ');
    // Takes the three characters after the first space, so "HTTP/1.1 206 Partial Content" and
    // "HTTP/2 206" both give 206.
    if (sp != std::string_view::npos) v->resp.estado = std::strtol(std::string(linea.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  auto dp = linea.find(':');
  if (dp == std::string_view::npos) return n;
  std::string nombre = minusculas(std::string(linea.substr(0, dp)));
  std::string valor = recortar(linea.substr(dp + 1));
  if (nombre == "content-range") v->resp.content_range = valor;
  else if (nombre == "content-length") {
    char* fin = nullptr;
    unsigned long long x = std::strtoull(valor.c_str(), &fin, 10);
    // The length is kept only if the number runs to the end of the value; otherwise it stays
    // unset, which is different from an announced 0.
    if (!valor.empty() && fin && *fin == '\0') v->resp.longitud = x;
  } else if (nombre == "location") v->location = valor;
  return n;
}

bool exito(long e) { return e >= 200 && e <= 299; }

// Returning fewer bytes than were given makes libcurl stop with a write error. The receiver's text
// is stored first, so that `obtener` can report it instead of that generic error.
std::size_t al_escribir(char* datos, std::size_t, std::size_t n, void* u) {
  auto* v = static_cast<Vuelta*>(u);
  if (!exito(v->resp.estado)) return n;  // a redirect's or an error's body is not ours
  // Runs `al_empezar` once, before the first chunk, so the receiver can refuse the answer without
  // having taken any of its body.
  if (!v->empezado) {
    v->empezado = true;
    if (v->receptor->al_empezar) {
      if (auto e = v->receptor->al_empezar(v->resp)) {
        v->error_del_receptor = std::move(e);
        return 0;
      }
    }
  }
  if (v->receptor->al_recibir) {
    if (auto e = v->receptor->al_recibir(std::string_view(datos, n))) {
      v->error_del_receptor = std::move(e);
      return 0;
    }
  }
  return n;
}

// Nothing sets it back to false: once raised, each later call to `obtener` returns cancelled
// before it creates a handle.
std::atomic<bool> TODAS_CANCELADAS{false};

bool cancelada(const Receptor& r) { return (r.cancelar && r.cancelar->load()) || TODAS_CANCELADAS.load(); }

// A non-zero return makes libcurl abort the transfer.
int al_avanzar(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* v = static_cast<Vuelta*>(u);
  return cancelada(*v->receptor) ? 1 : 0;
}

}  // namespace

std::optional<Destinos> destinos_de(const std::string& url, std::string sufijo) {
  Parte p = partes(url);
  if (!p.scheme || minusculas(*p.scheme) != "https" || !p.host) return std::nullopt;
  Destinos d;
  d.host = minusculas(*p.host);
  d.sufijo = std::move(sufijo);
  if (p.port) d.puerto = std::strtol(p.port->c_str(), nullptr, 10);
  return d;
}

bool se_sigue(const std::string& url, const Destinos& d) {
  Parte p = partes(url);
  if (!p.scheme || minusculas(*p.scheme) != "https" || !p.host) return false;
  // A redirect that carries a user or a password is refused, even towards an allowed host.
  if (p.user || p.password) return false;
  if (p.port) {
    // A port written in the redirect must equal the one in `d`; if `d` has none, any written port
    // is refused, 443 included.
    if (!d.puerto || std::strtol(p.port->c_str(), nullptr, 10) != *d.puerto) return false;
  }
  const std::string h = minusculas(*p.host);
  if (h == d.host) return true;
  // The leading dot makes the match fall on a label boundary: with ".b.c", "a.b.c" passes but
  // "ab.c" does not. The size test refuses a host that is nothing but the suffix.
  return !d.sufijo.empty() && d.sufijo.front() == '.' && h.size() > d.sufijo.size() && h.ends_with(d.sufijo);
}

void cancelar_todas() { TODAS_CANCELADAS.store(true); }
bool todas_canceladas() { return TODAS_CANCELADAS.load(); }

std::string estado_con_frase(long e) {
  const char* f = "";
  switch (e) {
    case 200: f = "OK"; break;
    case 206: f = "Partial Content"; break;
    case 300: f = "Multiple Choices"; break;
    case 301: f = "Moved Permanently"; break;
    case 302: f = "Found"; break;
    case 303: f = "See Other"; break;
    case 304: f = "Not Modified"; break;
    case 307: f = "Temporary Redirect"; break;
    case 308: f = "Permanent Redirect"; break;
    case 400: f = "Bad Request"; break;
    case 401: f = "Unauthorized"; break;
    case 403: f = "Forbidden"; break;
    case 404: f = "Not Found"; break;
    case 408: f = "Request Timeout"; break;
    case 410: f = "Gone"; break;
    case 416: f = "Range Not Satisfiable"; break;
    case 429: f = "Too Many Requests"; break;
    case 500: f = "Internal Server Error"; break;
    case 502: f = "Bad Gateway"; break;
    case 503: f = "Service Unavailable"; break;
    case 504: f = "Gateway Timeout"; break;
    default: break;
  }
  std::string s = std::to_string(e);
  // A status outside the table is given as its bare number.
  if (*f) s += std::string(" ") + f;
  return s;
}

Resultado obtener(const std::string& url_inicial, std::uint64_t desde, long limite_lectura_s, const Destinos& destinos,
                  Receptor& receptor) {
  if (cancelada(receptor)) return {Fallo::cancelada, "cancelada"};
  iniciar_curl();
  std::string url = url_inicial;
  int visitadas = 0;
  for (;;) {
    ++visitadas;
    CURL* c = curl_easy_init();
    if (!c) return {Fallo::preparar, "libcurl no pudo crear la conexión"};
    std::unique_ptr<CURL, void (*)(CURL*)> guarda(c, curl_easy_cleanup);
    Vuelta v;
    v.receptor = &receptor;
    char errbuf[CURL_ERROR_SIZE] = {0};
    bool bien = true;
    // Gathers the result of every option, so that one refused option, such as the limit to https,
    // stops the request before anything is sent.
    auto poner = [&](CURLcode r) { bien = bien && r == CURLE_OK; };
    poner(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    poner(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
    poner(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
    // Keeps libcurl from using signals for its timeouts, which is needed when transfers run in
    // several threads.
    poner(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    poner(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L));
    // Together with the next option, this aborts when the speed stays under 1 byte per second for
    // `limite_lectura_s` seconds. It limits silence, not the total time of a long download.
    poner(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
    poner(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limite_lectura_s));
    poner(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf));
    poner(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, al_cabecear));
    poner(curl_easy_setopt(c, CURLOPT_HEADERDATA, &v));
    poner(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_escribir));
    poner(curl_easy_setopt(c, CURLOPT_WRITEDATA, &v));
    // libcurl leaves the progress callback uncalled unless this is 0, and cancelling a transfer in
    // progress depends on that callback.
    poner(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
    poner(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, al_avanzar));
    poner(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &v));
    poner(curl_easy_setopt(c, CURLOPT_USERAGENT, "nuvaro"));
    std::string rango;
    if (desde > 0) {
      // An open range, "1000-" for example. A server may ignore it and answer 200 with the whole
      // body; `al_empezar` gets the status and the content range before any data, so the receiver
      // can tell.
      rango = std::to_string(desde) + "-";
      poner(curl_easy_setopt(c, CURLOPT_RANGE, rango.c_str()));
    }
#ifdef NUVARO_TEST_HOOKS
    // Tests serve from 127.0.0.1 with a certificate of their own.
    if (const char* ca = std::getenv("NUVARO_PRUEBA_CA"); ca && *ca) poner(curl_easy_setopt(c, CURLOPT_CAINFO, ca));
#endif
    if (!bien) return {Fallo::preparar, "libcurl rechazó una opción"};

    CURLcode r = curl_easy_perform(c);
    auto texto_de = [&](CURLcode rr) { return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rr)); };
    // The order of these checks matters: a cancellation and a receiver's error also make libcurl
    // return an error, and would be taken for a broken connection if r were looked at first.
    if (cancelada(receptor)) return {Fallo::cancelada, "cancelada"};
    if (v.error_del_receptor) return {Fallo::receptor, *v.error_del_receptor};
    if (r != CURLE_OK) {
      // Nothing answered: the request never reached the host (no network,
      // a name that does not resolve, a port nobody listens on). It reads
      // as the words the error table knows such a failure by, so that the
      // person reads that there is no connection, not libcurl's own.
      if (v.resp.estado == 0) return {Fallo::conexion, "error sending request: " + texto_de(r)};
      return {Fallo::corte, texto_de(r)};
    }
    const long e = v.resp.estado;
    if (e >= 300 && e <= 399 && v.location) {
      char* sig = nullptr;
      std::string siguiente;
      // libcurl gives the Location already resolved into an absolute address. The string belongs
      // to the handle, so it is copied before `guarda` frees it.
      if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &sig) == CURLE_OK && sig) siguiente = sig;
      if (siguiente.empty() || !se_sigue(siguiente, destinos)) return {Fallo::desvio, siguiente};
      // Answers 1 to 5 may lead to another request; a redirect in the sixth is reported as a plain
      // status, such as "302 Found".
      if (visitadas <= 5) {
        url = siguiente;
        continue;
      }
      return {Fallo::estado, estado_con_frase(e)};
    }
    if (!exito(e)) return {Fallo::estado, estado_con_frase(e)};
    // With an empty body the write callback may never run, so the receiver learns here that the
    // answer was good.
    if (!v.empezado && receptor.al_empezar) {
      if (auto err = receptor.al_empezar(v.resp)) return {Fallo::receptor, *err};
    }
    return {};
  }
}

}  // namespace red

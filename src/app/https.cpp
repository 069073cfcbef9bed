/*
 * Downloads a size-limited body over HTTPS with libcurl, and tests whether a link belongs to a
 * given host. get sets every option before the transfer starts; al_recibir then gathers the body
 * and, to stop early, leaves the reason in the shared Lectura. get reads that reason before curl's
 * own result.
 */
#include "app/https.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace https {

namespace {

struct Lectura {
  CURL* c = nullptr;
  std::string cuerpo;
  std::size_t tope = 0;
  std::optional<Error> corte;
};

// libcurl aborts the transfer when this returns a count other than the bytes it offered, so
// returning 0 for a non-empty piece is how a download is stopped.
std::size_t al_recibir(char* p, std::size_t t, std::size_t n, void* u) {
  auto* l = static_cast<Lectura*>(u);
  if (l->cuerpo.empty()) {
    // The first piece of the final answer: its status and announced length
    // decide before any byte is kept.
    long estado = 0;
    curl_easy_getinfo(l->c, CURLINFO_RESPONSE_CODE, &estado);
    if (estado < 200 || estado > 299) {
      l->corte = Error{Error::Tipo::estado, "", estado};
      return 0;
    }
    // Stays negative when the server announces no length; the running total below then enforces
    // the limit alone.
    curl_off_t largo = -1;
    curl_easy_getinfo(l->c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &largo);
    if (largo > static_cast<curl_off_t>(l->tope)) {
      l->corte = Error{Error::Tipo::grande, ""};
      return 0;
    }
  }
  // With a limit of 1000 and 900 bytes kept, a piece of 200 is refused whole, while one of 100
  // still fits.
  if (l->cuerpo.size() + t * n > l->tope) {
    l->corte = Error{Error::Tipo::grande, ""};
    return 0;
  }
  l->cuerpo.append(p, t * n);
  return t * n;
}

std::string minusculas(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

Resultado<std::string, Error> get(const std::string& url, const Opciones& o) {
  // Runs once per process, on the first call; if it fails, every later call reports the same
  // preparation error.
  static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(iniciado ? curl_easy_init() : nullptr, curl_easy_cleanup);
  if (!c) return error_de(Error{Error::Tipo::preparar, "libcurl no arrancó"});
  // No header of ours: not even curl's "Accept".
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabeceras(curl_slist_append(nullptr, "Accept:"),
                                                                        curl_slist_free_all);
  Lectura l;
  l.c = c.get();
  l.tope = o.tope;
  CURL* h = c.get();
  bool bien = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.redirecciones) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT, o.segundos) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabeceras.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, al_recibir) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &l) == CURLE_OK;
  // Replaces the default set of certificate authorities for this request; peer and host
  // verification stay on.
  if (bien && o.ca) bien = curl_easy_setopt(h, CURLOPT_CAINFO, o.ca->c_str()) == CURLE_OK;
  if (!bien) return error_de(Error{Error::Tipo::preparar, "una opción de libcurl no se aceptó"});
  const CURLcode r = curl_easy_perform(h);
  // Must come before the test of `r`: a stop by al_recibir also reaches curl as a write error, and
  // a body over the limit would be reported as cut short.
  if (l.corte) return error_de(*l.corte);
  long estado = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
  if (r != CURLE_OK) {
    // After a 2xx answer began, a failure cut the body short.
    const bool empezada = estado >= 200 && estado <= 299;
    return error_de(Error{empezada ? Error::Tipo::cortada : Error::Tipo::conexion, curl_easy_strerror(r)});
  }
  // Still needed after a successful transfer: an error answer with an empty body gives al_recibir
  // no piece to judge.
  if (estado < 200 || estado > 299) return error_de(Error{Error::Tipo::estado, "", estado});
  return std::move(l.cuerpo);
}

std::optional<std::string> ca_de_prueba() {
#ifdef NUVARO_TEST_HOOKS
  if (const char* p = std::getenv("NUVARO_PRUEBA_CA"); p && *p) return std::string(p);
#endif
  return std::nullopt;
}

// Answers the link as curl writes it back, or nothing unless it is https, names exactly this host
// (letter case aside) and carries no user or password. Subdomains do not match. Text without a
// scheme fails to parse, because no flag lets curl guess one.
std::optional<std::string> enlace_del_sitio(const std::string& texto, const std::string& host) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, texto.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto parte = [&](CURLUPart p) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string s = v;
    curl_free(v);
    return s;
  };
  if (parte(CURLUPART_SCHEME) != std::optional<std::string>("https")) return std::nullopt;
  auto h = parte(CURLUPART_HOST);
  if (!h || minusculas(*h) != minusculas(host)) return std::nullopt;
  if (parte(CURLUPART_USER) || parte(CURLUPART_PASSWORD)) return std::nullopt;
  // A port is present only if the text spells it out. 443 is accepted and then removed, so links
  // with and without it come out alike; 8443, for example, gives nothing.
  if (auto p = parte(CURLUPART_PORT)) {
    if (*p != "443") return std::nullopt;
    curl_url_set(u.get(), CURLUPART_PORT, nullptr, 0);
  }
  return parte(CURLUPART_URL);
}

}  // namespace https

/*
 * Fetches the published-version feed, checks it and compares it with the running version, either
 * on request or when the opening check is due. Both routes go through buscar, leer and
 * UltimaBusqueda::recordar, which keeps the last usable answer in memory under a mutex. The
 * commands that report the last check or open the download and notes pages read that answer
 * instead of asking the network. Without an earlier successful check the report is null, the
 * download page falls back to a fixed path and the notes are refused.
 */
#include "app/actualizaciones.hpp"

#include <cstdlib>

#include "app/barra.hpp"
#include "app/soporte.hpp"
#include "base/despachador.hpp"
#include "base/fallos.hpp"
#include "base/json_estricto.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "base/tareas.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"

#ifndef NUVARO_SITIO
#define NUVARO_SITIO "nuvaro.org"
#endif

namespace actualizaciones {

using json = nlohmann::ordered_json;

namespace {

constexpr std::size_t TOPE = 16384;

std::string origen() {
#ifdef NUVARO_TEST_HOOKS
  // Test builds: the whole origin of a local server ("https://127.0.0.1:PORT").
  if (const char* o = std::getenv("NUVARO_PRUEBA_SITIO"); o && *o) return o;
#endif
  return std::string("https://") + NUVARO_SITIO;
}

std::string texto_del_error(const https::Error& e) {
  switch (e.tipo) {
    case https::Error::Tipo::preparar: return "no se pudo preparar la consulta: " + e.texto;
    case https::Error::Tipo::conexion: return "sin conexión: " + e.texto;
    case https::Error::Tipo::estado: return "la consulta falló con estado " + std::to_string(e.estado);
    case https::Error::Tipo::grande: return "la respuesta es demasiado grande";
    case https::Error::Tipo::cortada: return "se cortó la respuesta: " + e.texto;
  }
  return e.texto;
}

// std::array compares element by element from the left, as numbers, so 1.9.5 is below 1.10.0.
bool menor(const Version& a, const Version& b) { return a < b; }

}  // namespace

std::string sitio() {
  std::string o = origen();
  const auto i = o.find("://");
  if (i != std::string::npos) o = o.substr(i + 3);
  return o.substr(0, o.find_first_of(":/"));
}

std::string url_del_feed() { return origen() + "/descargas/ultima.json"; }

std::optional<Version> partes(const std::string& t) {
  Version v{};
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    const auto fin = k < 2 ? t.find('.', i) : t.size();
    if (fin == std::string::npos) return std::nullopt;
    std::string p = t.substr(i, fin - i);
    if (!p.empty() && p[0] == '+') p.erase(0, 1);
    if (p.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so n never grows past ten times the 32-bit limit plus nine and
      // cannot wrap in 64 bits.
      if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    v[k] = static_cast<std::uint32_t>(n);
    i = fin + 1;
  }
  return v;
}

Resultado<Publicada> leer(const std::string& cuerpo, const std::string& host) {
  auto j = json_estricto::leer(cuerpo);
  if (!j) return error("respuesta ilegible: " + j.error());
  json_estricto::Campos c(j.valor(), "struct Publicada");
  if (auto o = c.es_objeto(); !o) return error("respuesta ilegible: " + o.error());
  auto version = c.texto("version");
  if (!version) return error("respuesta ilegible: " + version.error());
  Publicada p;
  p.version = version.valor();
  for (auto [clave, campo] : {std::pair{"notas", &p.notas}, {"minima", &p.minima}, {"url", &p.url}}) {
    auto v = c.texto_o_nulo(clave);
    if (!v) return error("respuesta ilegible: " + v.error());
    *campo = v.valor();
  }
  const auto pv = partes(p.version);
  if (!pv) return error("versión publicada inválida: " + p.version);
  if (p.minima) {
    const auto pm = partes(*p.minima);
    if (!pm) return error("versión mínima inválida: " + *p.minima);
    // A minimum above the published version could not be met by updating: with a minimum of 2.1.0
    // and 2.0.9 published, the app would still be urgent after the update.
    if (menor(*pv, *pm)) return error("la versión mínima " + *p.minima + " es mayor que la publicada " + p.version);
  }
  if (p.notas) p.notas = https::enlace_del_sitio(*p.notas, host);
  if (p.url) p.url = https::enlace_del_sitio(*p.url, host);
  return p;
}

Resultado<Publicada> buscar(const std::string& url, const https::Opciones& o, const std::string& host) {
  auto r = https::get(url, o);
  if (!r) return error(texto_del_error(r.error()));
  return leer(r.valor(), host);
}

// The minimum is tested before the published version, so urgency wins when both apply. With a
// minimum of 1.5.0 and 1.6.0 published, 1.4.0 gives "urgente", 1.5.2 gives "nueva" and 1.6.0 or
// later gives "al_dia". Only the presence of notes is reported, not their link.
Resultado<json> comparar(const Publicada& p, const std::string& actual) {
  const auto a = partes(actual);
  if (!a) return error("versión de la app inválida: " + actual);
  if (p.minima) {
    if (auto m = partes(*p.minima); m && menor(*a, *m))
      return json{{"estado", "urgente"}, {"version", p.version}, {"minima", *p.minima}, {"notas", p.notas.has_value()}};
  }
  if (auto v = partes(p.version); v && menor(*a, *v))
    return json{{"estado", "nueva"}, {"version", p.version}, {"notas", p.notas.has_value()}};
  return json{{"estado", "al_dia"}, {"version", actual}};
}

Resultado<json> UltimaBusqueda::recordar(const Publicada& p) {
  auto r = comparar(p);
  // A failed comparison leaves the previous answer in place. The comparison itself runs before the
  // lock is taken.
  if (r) {
    std::lock_guard l(m_);
    ultima_ = p;
  }
  return r;
}

std::optional<Publicada> UltimaBusqueda::leida() const {
  std::lock_guard l(m_);
  return ultima_;
}

// A stamp that is absent, empty or not a whole number counts as due, so a damaged setting cannot
// stop the checks for good.
bool toca(const std::optional<std::string>& s, std::int64_t ahora) {
  if (!s || s->empty()) return true;
  std::size_t i = (*s)[0] == '+' || (*s)[0] == '-' ? 1 : 0;
  if (i == s->size()) return true;
  for (std::size_t k = i; k < s->size(); ++k)
    if ((*s)[k] < '0' || (*s)[k] > '9') return true;
  std::int64_t v = 0;
  try {
    // The digit test above is needed because stoll would accept "12abc" as 12. What can still fail
    // here is a number too long for 64 bits.
    v = std::stoll(*s);
  } catch (const std::exception&) {
    return true;
  }
  // The wider type keeps the subtraction from overflowing on an extreme stamp. Both directions
  // count: 86,399 seconds apart is not due, 86,400 is, and so is a stamp a day or more in the
  // future after the clock was set back.
  const __int128 d = static_cast<__int128>(ahora) - v;
  return d >= 86400 || d <= -86400;
}

namespace {

https::Opciones opciones() {
  https::Opciones o;
  o.tope = TOPE;
  o.ca = https::ca_de_prueba();
  return o;
}

}  // namespace

// The task captures a bare pointer, so Estados must outlive it.
void al_abrir(Estados& estados) {
  Estados* e = &estados;
  // The feed may take its whole time limit to answer: on the long lane.
  tareas::largas().lanzar([e] {
    const std::int64_t hoy = std::max<std::int64_t>(0, ahora());
    auto db = e->buscar<db::Db>();
    if (!db) return;
    {
      auto g = db->conn();
      if (db::get_setting(g, "buscarActualizacionesAlAbrir") != std::optional<std::string>("true")) return;
      if (!toca(db::get_setting(g, "actualizacionesRevisadasEl"), hoy)) return;
      // The stamp is stored before the fetch: a failed fetch also uses up the day's check, and if
      // the stamp cannot be stored nothing is fetched. The block then releases the database before
      // the network is used.
      if (!db::set_setting(g, "actualizacionesRevisadasEl", std::to_string(hoy))) return;
    }
    auto p = buscar(url_del_feed(), opciones(), sitio());
    if (!p) {
      registro::escribir("[actualizaciones] al abrir: " + p.error());
      return;
    }
    auto r = e->obtener<UltimaBusqueda>().recordar(p.valor());
    if (!r) {
      registro::escribir("[actualizaciones] al abrir: " + r.error());
      return;
    }
    if (r.valor()["estado"] != "al_dia") tray::abrir_ajustes_en(*e, "actualizaciones");
  });
}

void registrar_comandos(lib::Despachador& d) {
  // A check on request neither looks at the opening setting nor updates its stamp.
  d.registrar("check_for_updates", [](lib::Contexto& ctx) -> lib::Salida {
    auto p = buscar(url_del_feed(), opciones(), sitio());
    if (!p) return lib::falla(p.error());
    auto r = ctx.estados.obtener<UltimaBusqueda>().recordar(p.valor());
    if (!r) return lib::falla(r.error());
    return lib::json(r.valor());
  });
  d.registrar("last_update_check", [](lib::Contexto& ctx) -> lib::Salida {
    auto p = ctx.estados.obtener<UltimaBusqueda>().leida();
    if (!p) return lib::json(nullptr);
    // Compared afresh from the remembered answer; a comparison that fails is reported as null,
    // like no answer at all.
    auto r = comparar(*p);
    return lib::json(r ? r.valor() : json(nullptr));
  });
  d.registrar("open_download_page", [](lib::Contexto& ctx) -> lib::Salida {
    auto p = ctx.estados.obtener<UltimaBusqueda>().leida();
    auto a = soporte::abrir(p && p->url ? *p->url : origen() + "/descargar");
    if (!a) return error_de(a.error());
    return lib::json(nullptr);
  });
  d.registrar("open_release_notes", [](lib::Contexto& ctx) -> lib::Salida {
    auto p = ctx.estados.obtener<UltimaBusqueda>().leida();
    if (!p || !p->notas) return lib::falla("esta versión no trae notas");
    auto a = soporte::abrir(*p->notas);
    if (!a) return error_de(a.error());
    return lib::json(nullptr);
  });
  d.registrar("open_legal_page", [](lib::Contexto& ctx) -> lib::Salida {
    const std::string pagina = ctx.args.texto("pagina");
    // The path comes from a fixed choice; the argument itself never becomes part of the address.
    std::string ruta;
    if (pagina == "terminos") ruta = "/terminos/";
    else if (pagina == "privacidad") ruta = "/privacidad/";
    else return lib::falla("no hay una página legal que se llame " + pagina);
    auto a = soporte::abrir(origen() + ruta);
    if (!a) return error_de(a.error());
    return lib::json(nullptr);
  });
}

}  // namespace actualizaciones

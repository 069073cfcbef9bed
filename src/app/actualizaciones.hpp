// Whether a newer version has been published: one small public JSON feed on
// the product's site, fetched on request or (when the user turned it on) at
// most once a day when the app opens. Nothing is downloaded or run: the
// settings page shows the outcome and opens the download page in the browser.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/https.hpp"
#include "base/estado.hpp"
#include "base/resultado.hpp"

namespace lib {
class Despachador;
}

namespace actualizaciones {

using Version = std::array<std::uint32_t, 3>;

struct Publicada {
  std::string version;
  std::optional<std::string> notas;
  std::optional<std::string> minima;
  std::optional<std::string> url;
};

// The site's host (a build setting; test builds may replace it).
std::string sitio();
std::string url_del_feed();

std::optional<Version> partes(const std::string& texto);
// Reads and checks a feed document; links off the site are dropped.
Resultado<Publicada> leer(const std::string& cuerpo, const std::string& host);
// Fetches and reads the feed.
Resultado<Publicada> buscar(const std::string& url, const https::Opciones& o, const std::string& host);
// {"estado": "al_dia" | "nueva" | "urgente", …} for the running version `actual`.
Resultado<nlohmann::ordered_json> comparar(const Publicada& p, const std::string& actual = NUVARO_VERSION);

class UltimaBusqueda {
 public:
  Resultado<nlohmann::ordered_json> recordar(const Publicada& p);
  std::optional<Publicada> leida() const;

 private:
  mutable std::mutex m_;
  std::optional<Publicada> ultima_;
};

// The opening check (its own task); `abrir_ajustes` shows the outcome.
void al_abrir(Estados& estados);
// Whether the opening check is due now given the stamp stored last time.
bool toca(const std::optional<std::string>& revisadas_el, std::int64_t ahora);

void registrar_comandos(lib::Despachador& d);

}  // namespace actualizaciones

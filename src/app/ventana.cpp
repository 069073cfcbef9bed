#include "app/ventana.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/archivos.hpp"
#include "base/registro.hpp"

namespace ventana {

using json = nlohmann::json;

Config principal() { return {"main", "index.html", "Nuvaro", 1280, 840, 1000, 640, std::nullopt, std::nullopt}; }

Config ajustes(const std::string& seccion) {
  return {"settings", seccion.empty() ? "settings.html" : "settings.html#" + seccion, "Ajustes", 820, 760, 520,
          420, std::nullopt, std::nullopt};
}

std::optional<Geometria> leer(const std::string& texto) {
  const json j = json::parse(texto, nullptr, false);
  auto num = [](const json& v) -> std::optional<double> {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  };
  if (j.is_object()) {
    Geometria g;
    double* campos[] = {&g.x, &g.y, &g.ancho, &g.alto};
    const char* claves[] = {"x", "y", "ancho", "alto"};
    for (int i = 0; i < 4; ++i) {
      auto it = j.find(claves[i]);
      if (it == j.end()) return std::nullopt;
      auto v = num(*it);
      if (!v) return std::nullopt;
      *campos[i] = *v;
    }
    return g;
  }
  if (j.is_array() && j.size() == 4) {
    Geometria g;
    double* campos[] = {&g.x, &g.y, &g.ancho, &g.alto};
    for (int i = 0; i < 4; ++i) {
      auto v = num(j[i]);
      if (!v) return std::nullopt;
      *campos[i] = *v;
    }
    return g;
  }
  return std::nullopt;
}

std::string serializar(const Geometria& g) {
  nlohmann::ordered_json j;
  j["x"] = g.x;
  j["y"] = g.y;
  j["ancho"] = g.ancho;
  j["alto"] = g.alto;
  return j.dump();
}

void configurar(Config& c, const std::optional<Geometria>& g, const std::vector<Rect>& monitores) {
  if (!g) return;
  for (const Rect& m : monitores) {
    const double sx = std::min(g->x + g->ancho, m.x + m.ancho) - std::max(g->x, m.x);
    const double sy = std::min(g->y + g->alto, m.y + m.alto) - std::max(g->y, m.y);
    if (sx >= 100 && sy >= 100) {
      c.x = g->x;
      c.y = g->y;
      c.ancho = std::max(g->ancho, c.ancho_min);
      c.alto = std::max(g->alto, c.alto_min);
      return;
    }
  }
}

bool seccion_valida(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
}

std::optional<Geometria> leer_archivo(const std::filesystem::path& datos) {
  std::ifstream in(datos / "ventana.json");
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return leer(ss.str());
}

void guardar(const UltimaVentana& ultima, const std::filesystem::path& datos) {
  const auto g = ultima.copia();
  if (!g) return;
  auto r = archivos::escribir_atomico(datos / "ventana.json", serializar(*g));
  if (!r) registro::escribir("[ventana] no se pudo guardar: " + r.error());
}

}  // namespace ventana

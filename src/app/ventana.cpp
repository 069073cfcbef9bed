/*
 * Shapes the configurations of the main and settings windows, and carries the main window's place
 * from one run to the next. At the start, leer_archivo reads a bounded text and leer parses it;
 * configurar then applies the place if a monitor still shows enough of it, and ajustar_al_area has
 * to come after, since it trims the size and place that configurar set. On the way out, guardar
 * takes a copy of the remembered geometry and writes what serializar makes of it.
 */
#include "app/ventana.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/archivos.hpp"
#include "base/registro.hpp"
#include "base/textos.hpp"

namespace ventana {

using json = nlohmann::json;

Config principal() { return {"main", "index.html", "Nuvaro", 1280, 840, 1000, 640, std::nullopt, std::nullopt}; }

// An empty section gives the bare page; otherwise the name is joined on unchanged as the fragment,
// as in "settings.html#audio".
Config ajustes(const std::string& seccion) {
  return {"settings", seccion.empty() ? "settings.html" : "settings.html#" + seccion, textos::de("ventana.ajustes"), 820, 760, 520,
          420, std::nullopt, std::nullopt};
}

std::optional<Geometria> leer(const std::string& texto) {
  // With exceptions off, malformed text yields a discarded value, which is neither object nor
  // array and so ends in the last return.
  const json j = json::parse(texto, nullptr, false);
  auto num = [](const json& v) -> std::optional<double> {
    // Checked first because get<double> throws on a string or null; whole numbers convert.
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
  // The array carries no names, so its order is fixed: [10, 20, 1280, 840] means x, y, width,
  // height.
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

// The keys must stay the ones leer looks up, or a saved place would be dropped at the next start.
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
    // The overlap is negative when the two do not touch. On a monitor 1920 wide at 0, a window
    // saved at x = 1850 shows 70 points and is refused; at 1800 it shows 120 and passes.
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

void ajustar_al_area(Config& c, const std::vector<Rect>& areas) {
  if (areas.empty()) return;
  const Rect* area = &areas.front();
  if (c.x && c.y) {
    // Starting below zero makes the first area win even with no overlap; on a tie the earlier one
    // stays.
    double mejor = -1;
    for (const Rect& a : areas) {
      const double sx = std::min(*c.x + c.ancho + ANCHO_DEL_MARCO, a.x + a.ancho) - std::max(*c.x, a.x);
      const double sy = std::min(*c.y + c.alto + ALTO_DEL_MARCO, a.y + a.alto) - std::max(*c.y, a.y);
      // Without the cut at zero, an area missed in both directions would multiply two negatives
      // into a large false overlap.
      const double comun = std::max(0.0, sx) * std::max(0.0, sy);
      if (comun > mejor) mejor = comun, area = &a;
    }
  }
  // A work area of 1366 by 728 leaves 1350 by 680 inside the frame, so a window of 1280 by 840
  // becomes 1280 by 680.
  const double ancho = std::max(1.0, area->ancho - ANCHO_DEL_MARCO);
  const double alto = std::max(1.0, area->alto - ALTO_DEL_MARCO);
  c.ancho_min = std::min(c.ancho_min, ancho);
  c.alto_min = std::min(c.alto_min, alto);
  c.ancho = std::min(c.ancho, ancho);
  c.alto = std::min(c.alto, alto);
  if (c.x && c.y) {
    // The size was cut first, so the upper bound cannot fall below the lower one, as std::clamp
    // requires.
    c.x = std::clamp(*c.x, area->x, area->x + ancho - c.ancho);
    c.y = std::clamp(*c.y, area->y, area->y + alto - c.alto);
  }
}

// A language other than "en" or "pt-BR" gets the Spanish text.
AvisoDeCierre aviso_de_cierre(const std::string& idioma, bool con_bandeja) {
  if (idioma == "en") {
    if (con_bandeja)
      return {"Nuvaro is still open in the system tray",
              "Closing the window hides it, so you can record and dictate without having it in view. To quit "
              "altogether, use the tray icon › Quit.",
              "Got it"};
    return {"Nuvaro stays open while you record",
            "Your desktop does not show Nuvaro's icon in the system tray, so closing the window only hides it while you "
            "record or dictate: during a recording the pill stays in view to come back or stop it, and you can always "
            "open Nuvaro again from your applications. With nothing running, closing the window quits Nuvaro.",
            "Got it"};
  }
  if (idioma == "pt-BR") {
    if (con_bandeja)
      return {"O Nuvaro continua aberto na bandeja do sistema",
              "Fechar a janela a esconde: assim você pode gravar e ditar sem tê-la à vista. Para sair de vez, use o "
              "ícone da bandeja › Sair.",
              "Entendi"};
    return {"O Nuvaro continua aberto enquanto você grava",
            "Sua área de trabalho não mostra o ícone do Nuvaro na bandeja, então fechar a janela só a esconde enquanto "
            "você grava ou dita: durante uma gravação a pílula fica à vista para voltar ou pará-la, e você sempre pode "
            "abrir o Nuvaro de novo pelos seus aplicativos. Sem nada em andamento, fechar a janela fecha o Nuvaro.",
            "Entendi"};
  }
  if (con_bandeja)
    return {"Nuvaro sigue abierta en la bandeja del sistema",
            "Cerrar la ventana la esconde: así puedes grabar y dictar sin tenerla a la vista. Para salir del todo, "
            "usa el icono de la bandeja › Salir.",
            "Entendido"};
  return {"Nuvaro sigue abierta mientras grabas",
          "Tu escritorio no muestra el icono de Nuvaro en la bandeja, así que cerrar la ventana solo la esconde "
          "mientras grabas o dictas: durante una grabación la píldora queda a la vista para volver o detenerla, y "
          "siempre puedes abrir Nuvaro otra vez desde tus aplicaciones. Sin nada en marcha, cerrar la ventana "
          "cierra Nuvaro.",
          "Entendido"};
}

bool seccion_valida(const std::string& s) {
  // Needed because all_of answers true for an empty range.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
}

// Read before the main window opens: a file this app writes is a few dozen
// bytes, and whatever else stands at its name (a pipe, a huge file) must
// not hold the start.
std::optional<Geometria> leer_archivo(const std::filesystem::path& datos) {
  auto texto = archivos::leer_el_principio(datos / "ventana.json", 4096);
  if (!texto) return std::nullopt;
  return leer(*texto);
}

void guardar(const UltimaVentana& ultima, const std::filesystem::path& datos) {
  // The copy is made under the lock and the file written after it, so a slow disk does not hold up
  // recordar.
  const auto g = ultima.copia();
  if (!g) return;
  auto r = archivos::escribir_atomico(datos / "ventana.json", serializar(*g));
  if (!r) registro::escribir("[ventana] no se pudo guardar: " + r.error());
}

}  // namespace ventana

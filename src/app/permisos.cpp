/*
 * Registers the commands that report grants, open the desktop's settings for one of them and tell
 * which terms are still to be accepted. Whatever depends on the desktop goes through the optional
 * functions of Ganchos, looked up on each call; where one is absent the code falls back to the
 * audio layer, a plain false, an empty desktop name or an error. To open a panel, abrir_ajustes
 * gets candidate programs from ordenes_del_panel and tries them in order until one starts.
 */
#include "app/permisos.hpp"

#include <cctype>

#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/dispositivos.hpp"
#include "grabacion/sesion.hpp"

namespace permisos {

namespace {

using lib::json;

// Compared as exact text with the stored setting, so changing it makes terminos_por_aceptar answer
// the new value to those who accepted the old one.
constexpr std::string_view TERMINOS_VIGENTES = "0.22";

// Without registered hooks this gives a shared empty set, so callers test just the function they
// need. It is static because a reference to it is returned.
const Ganchos& ganchos(Estados& e) {
  static const Ganchos ninguno;
  auto g = e.buscar<Ganchos>();
  return g ? *g : ninguno;
}

std::string microfono(Estados& e) {
  const auto& g = ganchos(e);
  return g.microfono ? g.microfono() : recorder::audio()->permiso_de_microfono();
}

std::string en_minusculas(std::string_view s) {
  std::string r(s);
  // The cast matters: tolower is undefined for negative values, which a char of a non-ASCII letter
  // can have.
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

enum class Panel { Sonido, Teclado };

}  // namespace

std::string palabra(int estado) {
  switch (estado) {
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "granted";
    default: return "undetermined";
  }
}

// Microphone and system-audio grants open the sound settings; the two grants
// dictation needs to type and to hear the key open the keyboard settings.
// The desktop's own program comes first; the others follow, for a session
// whose desktop is not named or whose settings program is not installed.
Resultado<std::vector<std::vector<std::string>>> ordenes_del_panel(std::string_view kind,
                                                                   std::string_view escritorio) {
  Panel panel;
  if (kind == "microphone" || kind == "audioCapture") {
    panel = Panel::Sonido;
  } else if (kind == "accessibility" || kind == "inputMonitoring") {
    panel = Panel::Teclado;
  } else {
    return error("no hay un panel de permisos llamado «" + std::string(kind) + "»");
  }
  const bool sonido = panel == Panel::Sonido;
  const std::vector<std::string> gnome{"gnome-control-center", sonido ? "sound" : "keyboard"};
  const std::vector<std::string> kde{"systemsettings", sonido ? "kcm_pulseaudio" : "kcm_keyboard"};
  const std::vector<std::string> xfce =
      sonido ? std::vector<std::string>{"pavucontrol", "--tab=4"} : std::vector<std::string>{"xfce4-keyboard-settings"};
  // The name is searched, not compared, because XDG_CURRENT_DESKTOP may list several separated by
  // colons. "ubuntu:GNOME" matches neither test and gets the GNOME order, as does an empty name.
  const std::string d = en_minusculas(escritorio);
  if (d.find("kde") != std::string::npos) return std::vector{kde, gnome, xfce};
  if (d.find("xfce") != std::string::npos) return std::vector{xfce, gnome, kde};
  return std::vector{gnome, kde, xfce};
}

Hecho abrir_ajustes(Estados& estados, std::string_view kind) {
  const auto& g = ganchos(estados);
  auto ordenes = ordenes_del_panel(kind, g.escritorio ? g.escritorio() : std::string());
  if (!ordenes) return error(ordenes.error());
  if (!g.lanzar) return error("no se pudo abrir la configuración del sistema: no hay escritorio");
  std::string programas;
  for (const auto& orden : ordenes.valor()) {
    auto causa = g.lanzar(orden);
    // lanzar answers with the cause of a failure, so an empty result means the program started.
    if (!causa) return hecho();
    registro::escribir("[permisos] no se pudo abrir " + orden.front() + ": " + *causa);
    programas += (programas.empty() ? "" : ", ") + orden.front();
  }
  return error("no se pudo abrir la configuración del sistema: no arrancó ninguno de sus programas (" + programas + ")");
}

void registrar_comandos_de_permisos(lib::Despachador& d) {
  d.registrar("permissions", [](lib::Contexto& c) -> lib::Salida {
    const std::string m = microfono(c.estados);
    // Derived from the same word that is sent as "microphone", so the two fields cannot disagree.
    const auto p = recorder::problema_de_permiso(m);
    return json{{"microphone", m}, {"microphoneProblem", p ? json(*p) : json(nullptr)}, {"systemAudio", "unknown"}};
  });
  d.registrar("accessibility_granted", [](lib::Contexto& c) -> lib::Salida {
    const auto& g = ganchos(c.estados);
    return json(g.accesibilidad ? g.accesibilidad() : false);
  });
  d.registrar("open_permission_settings", [](lib::Contexto& c) -> lib::Salida {
    auto r = abrir_ajustes(c.estados, c.args.texto("kind"));
    if (!r) return lib::falla(r.error());
    return json(nullptr);
  });
  // The result is dropped: the answer is null whether or not a program started, while
  // open_permission_settings passes the error on.
  d.registrar("open_accessibility_settings", [](lib::Contexto& c) -> lib::Salida {
    (void)abrir_ajustes(c.estados, "accessibility");
    return json(nullptr);
  });
  d.registrar("terminos_por_aceptar", [](lib::Contexto& c) -> lib::Salida {
    // With no database registered nothing counts as accepted, and the current terms are returned.
    auto base = c.estados.buscar<db::Db>();
    std::optional<std::string> aceptados;
    if (base) {
      auto g = base->conn();
      aceptados = db::get_setting(g, "terminosAceptados");
    }
    // Null means nothing is left to accept. A missing setting or another value, such as "0.21",
    // answers "0.22".
    if (aceptados == std::optional<std::string>(TERMINOS_VIGENTES)) return json(nullptr);
    return json(std::string(TERMINOS_VIGENTES));
  });
}

}  // namespace permisos

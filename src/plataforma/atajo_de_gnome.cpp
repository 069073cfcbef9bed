/*
 * Finds, writes and reads back the GNOME custom keybinding whose command equals ORDEN_DE_DICTAR.
 * Creating and reading both look up the two schemas first, then walk the listed paths comparing
 * commands, so a shortcut is recognised by what it runs and not by its path or name. A new path
 * joins the list only after its keys were accepted. Nothing is cached between calls. The macro has
 * to come before gsettingsbackend.h, which refuses to compile without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "plataforma/atajo_de_gnome.hpp"

#include <gio/gsettingsbackend.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace plataforma::gnome {

namespace {

constexpr const char* LISTA = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* ATAJO = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr std::string_view RAIZ = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// GSettings aborts on a malformed path: a list edited by hand is checked
// before any of its paths is opened.
bool ruta_valida(std::string_view r) {
  // The size test also keeps front() and back() off an empty string, and turns away a lone "/".
  if (r.size() < 2 || r.front() != '/' || r.back() != '/') return false;
  if (r.find("//") != std::string_view::npos) return false;
  for (char c : r)
    if (!(c == '/' || c == '-' || c == '_' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9')))
      return false;
  return true;
}

// Owns one reference to the schema. A copy would release it twice, so it is built in place and
// passed by reference.
struct Esquema {
  GSettingsSchema* s = nullptr;
  ~Esquema() {
    if (s) g_settings_schema_unref(s);
  }
};

struct Ajustes {
  GSettings* s = nullptr;
  ~Ajustes() {
    if (s) g_object_unref(s);
  }
};

std::string leer_texto(GSettings* s, const char* clave) {
  gchar* v = g_settings_get_string(s, clave);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

// GNOME's keyboard settings: the list of custom shortcuts and one shortcut's
// schema, with the keys this file reads and writes; empty when a schema or
// a key is missing.
struct Esquemas {
  Esquema lista;
  Esquema atajo;
  // GSettings aborts when asked for a key its schema lacks, so this must hold before any settings
  // object is opened. The pointers are tested first because the key queries need a schema.
  bool completos() const {
    return lista.s && atajo.s && g_settings_schema_has_key(lista.s, "custom-keybindings") &&
           g_settings_schema_has_key(atajo.s, "command") && g_settings_schema_has_key(atajo.s, "binding") &&
           g_settings_schema_has_key(atajo.s, "name");
  }
};

// Looking a schema up answers null when it is not installed, where opening settings by its id
// would abort. TRUE searches the parent sources too.
Esquemas esquemas() {
  GSettingsSchemaSource* fuente = g_settings_schema_source_get_default();
  return {{fuente ? g_settings_schema_source_lookup(fuente, LISTA, TRUE) : nullptr},
          {fuente ? g_settings_schema_source_lookup(fuente, ATAJO, TRUE) : nullptr}};
}

std::vector<std::string> rutas_de(GSettings* lista) {
  std::vector<std::string> rutas;
  gchar** v = g_settings_get_strv(lista, "custom-keybindings");
  for (gchar** p = v; p && *p; ++p) rutas.emplace_back(*p);
  g_strfreev(v);
  return rutas;
}

// The listed shortcut that runs the command, whoever made it; empty when none.
std::string ruta_de_la_orden(const Esquemas& e, GSettingsBackend* backend, const std::vector<std::string>& rutas) {
  for (const auto& r : rutas) {
    if (!ruta_valida(r)) continue;
    Ajustes uno{g_settings_new_full(e.atajo.s, backend, r.c_str())};
    if (leer_texto(uno.s, "command") == ORDEN_DE_DICTAR) return r;
  }
  return {};
}

}  // namespace

bool es_gnome(const char* escritorio_actual) {
  if (!escritorio_actual) return false;
  std::string_view l = escritorio_actual;
  while (!l.empty()) {
    // "ubuntu:GNOME" yields "ubuntu", then "GNOME". Whole pieces are compared, so "GNOME-Classic"
    // alone does not match. On the last piece fin is npos, and the loop must stop there: fin + 1
    // would wrap to 0 and remove nothing.
    const auto fin = l.find(':');
    const auto pieza = l.substr(0, fin);
    if (pieza == "GNOME") return true;
    if (fin == std::string_view::npos) break;
    l.remove_prefix(fin + 1);
  }
  return false;
}

Hecho crear_atajo(const std::string& acelerador, GSettingsBackend* backend) {
  const Esquemas e = esquemas();
  if (!e.completos())
    return error(
        "en este sistema no están los atajos de teclado de GNOME (los instala el paquete "
        "gnome-settings-daemon-common)");

  // Without dconf GSettings keeps what it is given in memory only: GNOME
  // would never see the shortcut, which is not "made".
  if (!backend) {
    GSettingsBackend* d = g_settings_backend_get_default();
    // The name belongs to the type system, not to the object, so it outlives the unref.
    const std::string_view tipo = G_OBJECT_TYPE_NAME(d);
    g_object_unref(d);
    if (tipo == "GMemorySettingsBackend" || tipo == "GNullSettingsBackend")
      return error("GNOME no guarda sus ajustes en este sistema (falta dconf): asigna el atajo en sus ajustes de teclado");
  }

  Ajustes lista{g_settings_new_full(e.lista.s, backend, nullptr)};
  const std::vector<std::string> rutas = rutas_de(lista.s);

  // The shortcut that already runs the command is updated, whoever made it.
  std::string ruta = ruta_de_la_orden(e, backend, rutas);
  const bool nueva = ruta.empty();
  if (nueva) {
    // Tries "nuvaro-dictar/", then "nuvaro-dictar1/", "nuvaro-dictar2/" and so on until one is not
    // listed, so another shortcut's path is not overwritten.
    for (int n = 0; ruta.empty(); ++n) {
      std::string r = std::string(RAIZ) + "nuvaro-dictar" + (n ? std::to_string(n) : "") + "/";
      bool usada = false;
      for (const auto& x : rutas) usada = usada || x == r;
      if (!usada) ruta = std::move(r);
    }
  }

  Ajustes uno{g_settings_new_full(e.atajo.s, backend, ruta.c_str())};
  // The chain stops at the first key that refuses the write, and a new path is then left unlisted.
  const bool escrito = g_settings_set_string(uno.s, "name", NOMBRE_DEL_ATAJO) &&
                       g_settings_set_string(uno.s, "command", ORDEN_DE_DICTAR) &&
                       g_settings_set_string(uno.s, "binding", acelerador.c_str());
  bool listado = true;
  if (escrito && nueva) {
    // The list is replaced whole, so the existing entries go back in their order, malformed ones
    // included. The pointers borrow from rutas and ruta, and the array must end in null.
    std::vector<const gchar*> v;
    for (const auto& r : rutas) v.push_back(r.c_str());
    v.push_back(ruta.c_str());
    v.push_back(nullptr);
    listado = g_settings_set_strv(lista.s, "custom-keybindings", v.data());
  }
  // Writes are queued; this waits for them, so they are not lost if the process exits soon after.
  g_settings_sync();
  if (!escrito || !listado) return error("GNOME no dejó guardar el atajo en sus ajustes de teclado");
  return hecho();
}

std::optional<std::string> atajo_creado(GSettingsBackend* backend) {
  const Esquemas e = esquemas();
  if (!e.completos()) return std::nullopt;
  Ajustes lista{g_settings_new_full(e.lista.s, backend, nullptr)};
  const std::string ruta = ruta_de_la_orden(e, backend, rutas_de(lista.s));
  if (ruta.empty()) return std::nullopt;
  Ajustes uno{g_settings_new_full(e.atajo.s, backend, ruta.c_str())};
  // A shortcut with no keys assigned gives an empty string, distinct from the nullopt of no
  // shortcut.
  return leer_texto(uno.s, "binding");
}

}  // namespace plataforma::gnome

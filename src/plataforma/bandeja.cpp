#include "plataforma/bandeja.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/barra.hpp"
#include "app/soporte.hpp"
#include "base/registro.hpp"
#include "base/textos.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/selector_de_audio.hpp"
#include "plataforma/ventanas.hpp"

// X11 last: its headers define short macro names.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace plataforma {

namespace fs = std::filesystem;

namespace {

Estados* estados_de_la_bandeja = nullptr;
AppIndicator* indicador = nullptr;
// A StatusNotifierItem host owns the watcher's name on the session bus now.
std::atomic<bool> hay_vigia{false};

// The three images, written once into a private folder of the user's runtime
// folder: a microphone (idle), a dot (recording, dictating), two bars
// (paused). Panels differ in colour (dark in GNOME's top bar, waybar and most
// Plasma themes, light in others) and in how they draw an icon, so each image
// is there in the two forms of an icon theme, chosen by the panel through the
// icon's name: "nuvaro-reposo" is a light glyph inside a dark outline, which
// reads on a light panel and a dark one drawn as it is (waybar); its
// "-symbolic" twin is the glyph alone, for the panels that ask for the
// symbolic form and paint it in their own text colour. Plasma paints the
// outlined one in its colours too: the glyph in its text colour
// ("ColorScheme-Text"), the outline in its background's.
const char* const ICONO_REPOSO = "nuvaro-reposo";
const char* const ICONO_PUNTO = "nuvaro-punto";
const char* const ICONO_PAUSA = "nuvaro-pausa";

// Filled shapes only: GTK recolours a symbolic icon's fills, not its strokes.
// The microphone is drawn a little smaller, to leave its outline room.
const char* const DIBUJO_REPOSO =
    R"svg(<g transform="translate(8 8) scale(0.85) translate(-8 -8)">)svg"
    R"(<rect x="5.5" y="1" width="5" height="8.5" rx="2.5"/>)"
    R"(<path d="M2.75 7.5A5.25 5.25 0 0 0 13.25 7.5H11.75A3.75 3.75 0 0 1 4.25 7.5Z"/>)"
    R"(<rect x="7.25" y="12.5" width="1.5" height="2"/><rect x="4.5" y="14" width="7" height="1.5" rx="0.75"/></g>)";
const char* const DIBUJO_PUNTO = R"(<circle cx="8" cy="8" r="5"/>)";
const char* const DIBUJO_PAUSA =
    R"(<rect x="3.5" y="2.5" width="3" height="11" rx="0.75"/><rect x="9.5" y="2.5" width="3" height="11" rx="0.75"/>)";

const char* const SVG = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                        R"(width="16" height="16" viewBox="0 0 16 16">)";

void escribir_icono(const fs::path& svg, const std::string& texto) {
  if (!g_file_set_contents(svg.c_str(), texto.c_str(), static_cast<gssize>(texto.size()), nullptr))
    registro::escribir("[barra] no se pudo escribir el icono " + svg.filename().string());
}

void escribir_iconos(const fs::path& carpeta, const char* nombre, const char* dibujo) {
  // The glyph in the text colour; a host that recolours nothing shows the
  // light grey it is drawn in here.
  escribir_icono(carpeta / (std::string(nombre) + "-symbolic.svg"),
                 std::string(SVG) +
                     R"(<style type="text/css" id="current-color-scheme">.ColorScheme-Text { color: #bebebe; }</style>)" +
                     R"(<g class="ColorScheme-Text" fill="currentColor" style="fill: currentColor">)" + dibujo +
                     "</g></svg>\n");
  // The same glyph, light, over its own shape drawn wider in a dark colour.
  escribir_icono(carpeta / (std::string(nombre) + ".svg"),
                 std::string(SVG) +
                     R"(<style type="text/css" id="current-color-scheme">.ColorScheme-Text { color: #fcfcfc; } )" +
                     R"(.ColorScheme-Background { color: #232629; }</style><defs><g id="dibujo">)" + dibujo +
                     R"(</g></defs><use xlink:href="#dibujo" class="ColorScheme-Background" fill="currentColor" )"
                     R"(stroke="currentColor" stroke-width="3" stroke-linejoin="round"/>)"
                     R"(<use xlink:href="#dibujo" class="ColorScheme-Text" fill="currentColor"/></svg>)"
                     "\n");
}

fs::path carpeta_de_iconos() {
  fs::path d = fs::path(g_get_user_runtime_dir()) / "nuvaro-iconos";
  std::error_code ec;
  fs::create_directories(d, ec);
  escribir_iconos(d, ICONO_REPOSO, DIBUJO_REPOSO);
  escribir_iconos(d, ICONO_PUNTO, DIBUJO_PUNTO);
  escribir_iconos(d, ICONO_PAUSA, DIBUJO_PAUSA);
  return d;
}

void al_activar_entrada(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nuvaro-id"));
  if (id && estados_de_la_bandeja) tray::al_elegir(*estados_de_la_bandeja, id);
}

GtkWidget* item_con_id(const std::string& id, const std::string& etiqueta) {
  GtkWidget* w = gtk_menu_item_new_with_label(etiqueta.c_str());
  g_object_set_data_full(G_OBJECT(w), "nuvaro-id", g_strdup(id.c_str()), g_free);
  g_signal_connect(w, "activate", G_CALLBACK(al_activar_entrada), nullptr);
  return w;
}

void pintar(const tray::Vista& v) {
  if (!indicador) return;
  const char* icono = v.estado == 0 ? ICONO_REPOSO : v.estado == 2 ? ICONO_PAUSA : ICONO_PUNTO;
  app_indicator_set_icon_full(indicador, icono, v.tooltip.c_str());
  app_indicator_set_title(indicador, v.tooltip.c_str());
  GtkWidget* m = gtk_menu_new();
  for (const auto& e : v.menu) {
    GtkWidget* w = e.separador() ? gtk_separator_menu_item_new() : item_con_id(e.id, e.etiqueta);
    gtk_widget_set_sensitive(w, e.activa);
    gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
  }
  gtk_widget_show_all(m);
  app_indicator_set_menu(indicador, GTK_MENU(m));
}

// The main window's menu bar: its own items by id, with their accelerators,
// and every menu and item by id.
struct Barra {
  GtkAccelGroup* atajos = nullptr;
  std::map<std::string, GtkWidget*> items;
  std::map<std::string, std::pair<guint, GdkModifierType>> puestos;
  std::map<std::string, GtkWidget*> rotulados;
};
Barra barra;

void poner_atajo(const std::string& id, GtkWidget* w, const std::string& atajo) {
  if (auto it = barra.puestos.find(id); it != barra.puestos.end()) {
    gtk_widget_remove_accelerator(w, barra.atajos, it->second.first, it->second.second);
    barra.puestos.erase(it);
  }
  if (atajo.empty() || !barra.atajos) return;
  std::string gtk = atajo;
  const std::string cmd = "CmdOrCtrl+";
  if (gtk.rfind(cmd, 0) == 0) gtk = "<Primary>" + gtk.substr(cmd.size());
  for (std::size_t i; (i = gtk.find("Shift+")) != std::string::npos;) gtk.replace(i, 6, "<Shift>");
  // GTK names punctuation keys ("comma" for ","): a lone character after the
  // modifiers is turned into its key name.
  if (const auto fin = gtk.rfind('>'); gtk.size() == (fin == std::string::npos ? 0 : fin + 1) + 1) {
    const unsigned char c = static_cast<unsigned char>(gtk.back());
    if (const gchar* nombre = gdk_keyval_name(gdk_unicode_to_keyval(c)); nombre && !std::isalnum(c)) {
      gtk.pop_back();
      gtk += nombre;
    }
  }
  guint tecla = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk.c_str(), &tecla, &mods);
  if (tecla == 0) return;
  gtk_widget_add_accelerator(w, "activate", barra.atajos, tecla, mods, GTK_ACCEL_VISIBLE);
  barra.puestos[id] = {tecla, mods};
}

// Another interface language: every menu and item of the menu bar takes its
// new label, and the windows the app titles their new title.
void traducir() {
  for (const auto& sec : menu::secciones(tray::estado_actual())) {
    if (auto c = barra.rotulados.find(sec.id); c != barra.rotulados.end())
      gtk_menu_item_set_label(GTK_MENU_ITEM(c->second), sec.etiqueta.c_str());
    for (const auto& it : sec.items) {
      if (auto w = barra.rotulados.find(it.id); it.tipo != menu::Tipo::separador && w != barra.rotulados.end())
        gtk_menu_item_set_label(GTK_MENU_ITEM(w->second), it.etiqueta.c_str());
    }
  }
  titular_ventana("settings", textos::de("ventana.ajustes"));
  titular_ventana("pildora", textos::de("ventana.pildora"));
  titular_ventana("hud", textos::de("ventana.hud"));
  titular_ventana("dictation", textos::de("ventana.dictado"));
}

void refrescar(int s) {
  const auto secciones = menu::secciones(s);
  for (const auto& sec : secciones) {
    if (sec.id != "menu:grabacion" && sec.id != "menu:ventana") continue;
    for (const auto& it : sec.items) {
      if (it.tipo != menu::Tipo::propia) continue;
      auto w = barra.items.find(it.id);
      if (w == barra.items.end()) continue;
      gtk_menu_item_set_label(GTK_MENU_ITEM(w->second), it.etiqueta.c_str());
      gtk_widget_set_sensitive(w->second, it.activa);
      poner_atajo(it.id, w->second, it.atajo);
    }
  }
}

void acerca_de() {
  GtkWidget* d = gtk_about_dialog_new();
  GtkAboutDialog* a = GTK_ABOUT_DIALOG(d);
  gtk_about_dialog_set_program_name(a, "Nuvaro");
  gtk_about_dialog_set_version(a, (std::string(NUVARO_VERSION) + " · " + soporte::build()).c_str());
  gtk_about_dialog_set_comments(a, textos::de("acerca.comentario").c_str());
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(d);
}

// Standard items carried out here.
void al_activar_estandar(GtkMenuItem* item, gpointer) {
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nuvaro-id"));
  if (id == "close") {
    cerrar_la_enfocada();
  } else if (id == "zoom") {
    zoom_de_la_enfocada();
  } else if (estados_de_la_bandeja) {
    tray::al_elegir(*estados_de_la_bandeja, id);
  }
}

// GTK's usual shortcuts of the standard items.
const std::map<std::string, std::string> ATAJOS_ESTANDAR = {
    {"quit", "<Primary>q"}, {"close", "<Primary>w"},  {"undo", "<Primary>z"}, {"redo", "<Primary><Shift>z"},
    {"cut", "<Primary>x"},  {"copy", "<Primary>c"},   {"paste", "<Primary>v"}, {"select-all", "<Primary>a"},
};

void comando_de_salida() {
  if (GApplication* app = g_application_get_default()) g_application_quit(app);
}

}  // namespace

void* construir_menu(void* ventana) {
  barra = Barra{};
  barra.atajos = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(ventana), barra.atajos);
  GtkWidget* mb = gtk_menu_bar_new();
  for (const auto& sec : menu::secciones(tray::estado_actual())) {
    GtkWidget* cabeza = gtk_menu_item_new_with_label(sec.etiqueta.c_str());
    gtk_widget_set_name(cabeza, sec.id.c_str());
    barra.rotulados[sec.id] = cabeza;
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), barra.atajos);
    for (const auto& it : sec.items) {
      GtkWidget* w = nullptr;
      if (it.tipo == menu::Tipo::separador) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(it.etiqueta.c_str());
        barra.rotulados[it.id] = w;
        g_object_set_data_full(G_OBJECT(w), "nuvaro-id", g_strdup(it.id.c_str()), g_free);
        gtk_widget_set_sensitive(w, it.activa);
        if (it.tipo == menu::Tipo::propia) {
          g_signal_connect(w, "activate", G_CALLBACK(al_activar_entrada), nullptr);
          barra.items[it.id] = w;
          poner_atajo(it.id, w, it.atajo);
        } else {
          g_signal_connect(w, "activate", G_CALLBACK(al_activar_estandar), nullptr);
          if (auto a = ATAJOS_ESTANDAR.find(it.id); a != ATAJOS_ESTANDAR.end()) {
            guint tecla = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(a->second.c_str(), &tecla, &mods);
            gtk_widget_add_accelerator(w, "activate", barra.atajos, tecla, mods, GTK_ACCEL_VISIBLE);
          }
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(cabeza), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(mb), cabeza);
  }
  g_signal_connect(mb, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     barra.items.clear();
                     barra.puestos.clear();
                     barra.rotulados.clear();
                   }),
                   nullptr);
  return mb;
}

void iniciar_bandeja(Estados& estados) {
  estados_de_la_bandeja = &estados;
  tray::Escritorio e;
  e.pintar_bandeja = [](const tray::Vista& v) { en_hilo_principal([v] { pintar(v); }); };
  e.refrescar_menu = [](int s) { en_hilo_principal([s] { refrescar(s); }); };
  e.focus_window = [](const std::string& p) { en_hilo_principal([p] { focus_window(p); }); };
  e.abrir_ajustes = [](const std::string& s) { en_hilo_principal([s] { abrir_ajustes(s); }); };
  e.notify_if_unfocused = [](const std::string& t, const std::string& c) {
    en_hilo_principal([t, c] { notify_if_unfocused(t, c); });
  };
  e.salir = [] { en_hilo_principal(comando_de_salida); };
  e.minimizar = [] { en_hilo_principal([] { minimizar_la_enfocada(); }); };
  e.acerca_de = [] { en_hilo_principal(acerca_de); };
  e.editar = [](const std::string& id) {
    static const std::map<std::string, std::string> ordenes = {
        {"undo", "Undo"}, {"redo", "Redo"},
        {"cut", "Cut"},   {"copy", "Copy"},
        {"paste", "Paste"}, {"select-all", "SelectAll"}};
    if (auto it = ordenes.find(id); it != ordenes.end())
      en_hilo_principal([o = it->second] { editar_en_la_enfocada(o); });
  };
  e.elegir_audio = [] { return elegir_audio(); };
  e.traducir = [] { en_hilo_principal(traducir); };
  tray::instalar(std::move(e));

  const fs::path iconos = carpeta_de_iconos();
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    // The indicator's fallback without a tray host is an icon in the older
    // X tray, which only an X11 display has: elsewhere it only fails.
    auto* clase = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    clase->fallback = nullptr;
    clase->unfallback = nullptr;
  }
  indicador = app_indicator_new("main-tray", ICONO_REPOSO, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicador, iconos.c_str());
  app_indicator_set_status(indicador, APP_INDICATOR_STATUS_ACTIVE);
  tray::set_state(estados, 0);

  // Without a tray host the icon is not seen: closing the main window then
  // takes another road (see hay_bandeja). Hosts come and go with the panel.
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) { hay_vigia.store(true); },
      [](GDBusConnection* bus, const gchar*, gpointer) {
        const bool habia = hay_vigia.exchange(false);
        if (!bus) {
          registro::escribir("[barra] no hay bus de sesión: el icono de la barra no se verá");
        } else if (!habia && !hay_bandeja()) {
          registro::escribir("[barra] no hay bandeja del sistema: el icono de la barra no se verá");
        }
      },
      nullptr, nullptr);
}

bool hay_bandeja() {
  if (hay_vigia.load()) return true;
  // The indicator falls back to the older X tray (an icon embedded in the
  // panel's tray window) where the panel owns its selection
  // (only on an X11 display: a Wayland session has no such tray).
  GdkScreen* pantalla = gdk_screen_get_default();
  if (!pantalla) return false;
  GdkDisplay* d = gdk_screen_get_display(pantalla);
  if (!GDK_IS_X11_DISPLAY(d)) return false;
  const std::string nombre = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(pantalla));
  return XGetSelectionOwner(gdk_x11_display_get_xdisplay(d), gdk_x11_get_xatom_by_name_for_display(d, nombre.c_str())) !=
         None;
}

}  // namespace plataforma

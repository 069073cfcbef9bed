// A stand-in tray host for the end-to-end tests, on the test's own session
// bus (GDBus, no other dependency):
//   vigia escuchar <archivo>        owns org.kde.StatusNotifierWatcher and
//                                   appends one JSON line per registered item
//                                   ({"servicio": ":1.5", "ruta": "/…"})
//   vigia menu <servicio> <ruta>    prints the item's title, icon and menu as
//                                   JSON: {"titulo", "icono", "entradas":
//                                   [{"id", "etiqueta", "activa", "tipo"}]}
//   vigia clic <servicio> <ruta> <id>   clicks a menu entry (dbusmenu Event)
//   vigia pintar <servicio> <ruta> <texto> <fondo> <png> [tal-cual]
//                                   draws the item's icon as a GTK panel does:
//                                   looked up by its IconName in its
//                                   IconThemePath at 22 px. A panel that
//                                   paints icons in its own text colour asks
//                                   for the name's symbolic form and paints
//                                   it in <texto>; with tal-cual, a panel
//                                   that draws icons as they are (waybar)
//                                   takes the name as it is and draws what
//                                   the file draws. Writes it over the
//                                   panel's background <fondo>, four times
//                                   larger, to <png> and prints {"icono",
//                                   "simbolico", "cobertura" (share of the
//                                   square drawn), "contraste" (1 to 21)}.
//                                   Painted in the text colour, the contrast
//                                   is the drawn colour's against the
//                                   background; drawn as it is, an icon may
//                                   hold two tones (a glyph and its outline),
//                                   and what reads is the shape one tone
//                                   makes on the other: the square is split
//                                   into the two tones it shows, and the
//                                   contrast is theirs, the coverage the
//                                   share of the tone that is not the
//                                   panel's.
//   vigia portapapeles              prints the X clipboard's text
//   vigia objetivos                 prints the X clipboard's targets, one a line
//   vigia sondear <ms> <archivo>    reads the X clipboard's text every <ms>
//                                   through a window of its own, as a
//                                   clipboard manager's timer does whatever
//                                   was copied, and appends each text read,
//                                   one a line; prints "listo" once it reads
//   vigia gestor <archivo>          owns org.freedesktop.FileManager1 and
//                                   appends one line per ShowItems call: the
//                                   URIs it was given, separated by blanks
//   vigia avisos <archivo>          owns org.freedesktop.Notifications (a
//                                   notification daemon) and appends one JSON
//                                   line per notification shown:
//                                   {"app", "titulo", "cuerpo"}
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::string archivo;
GPtrArray* items = nullptr;

std::string json_texto(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
    else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", c); o += b; }
    else o += static_cast<char>(c);
  }
  return o + "\"";
}

void al_llamar(GDBusConnection* bus, const gchar* remitente, const gchar*, const gchar*, const gchar* metodo,
               GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(metodo, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    std::string servicio = remitente, ruta = arg;
    if (arg[0] != '/') servicio = arg, ruta = "/StatusNotifierItem";
    g_ptr_array_add(items, g_strdup((servicio + ruta).c_str()));
    if (FILE* f = std::fopen(archivo.c_str(), "a")) {
      std::fprintf(f, "{\"servicio\":%s,\"ruta\":%s}\n", json_texto(servicio).c_str(), json_texto(ruta).c_str());
      std::fclose(f);
    }
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", (servicio + ruta).c_str()),
                                  nullptr);
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* al_leer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**, gpointer) {
  if (std::strcmp(prop, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&b, "s", g_ptr_array_index(items, i));
    return g_variant_builder_end(&b);
  }
  if (std::strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

// Takes the well-known name and answers calls until killed.
int servir(GDBusConnection* bus, const char* nombre) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", nombre, 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
  if (!r) return std::fprintf(stderr, "sin nombre: %s\n", e->message), 1;
  g_variant_unref(r);
  std::printf("listo\n");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

int escuchar(const char* destino) {
  archivo = destino;
  items = g_ptr_array_new_with_free_func(g_free);
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) return std::fprintf(stderr, "sin bus: %s\n", e->message), 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
  static const GDBusInterfaceVTable tabla = {al_llamar, al_leer, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &tabla, nullptr, nullptr,
                                    nullptr);
  return servir(bus, "org.kde.StatusNotifierWatcher");
}

GVariant* llamar(GDBusConnection* bus, const char* servicio, const char* ruta, const char* interfaz,
                 const char* metodo, GVariant* args, const char* tipo) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, servicio, ruta, interfaz, metodo, args,
                                            tipo ? G_VARIANT_TYPE(tipo) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                            nullptr, &e);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", metodo, e->message);
    std::exit(1);
  }
  return r;
}

std::string propiedad(GDBusConnection* bus, const char* servicio, const char* ruta, const char* nombre) {
  GVariant* r = llamar(bus, servicio, ruta, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", nombre), "(v)");
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                      ? g_variant_get_string(v, nullptr)
                      : "";
  g_variant_unref(v);
  g_variant_unref(r);
  return s;
}

int menu(const char* servicio, const char* ruta, const char* clic) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  const std::string ruta_menu = propiedad(bus, servicio, ruta, "Menu");
  if (clic) {
    GVariant* r = llamar(bus, servicio, ruta_menu.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", std::atoi(clic), "clicked", g_variant_new_int32(0), 0u), nullptr);
    g_variant_unref(r);
    return 0;
  }
  GVariant* r = llamar(bus, servicio, ruta_menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  guint revision = 0;
  GVariant* raiz = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &raiz);
  GVariant* hijos = g_variant_get_child_value(raiz, 2);
  std::string out = "{\"titulo\":" + json_texto(propiedad(bus, servicio, ruta, "Title")) +
                    ",\"icono\":" + json_texto(propiedad(bus, servicio, ruta, "IconName")) + ",\"entradas\":[";
  for (gsize i = 0; i < g_variant_n_children(hijos); ++i) {
    GVariant* caja = g_variant_get_child_value(hijos, i);
    GVariant* h = g_variant_get_variant(caja);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(h, 0, "i", &id);
    props = g_variant_get_child_value(h, 1);
    const gchar* etiqueta = "";
    const gchar* tipo = "standard";
    gboolean activa = TRUE, visible = TRUE;
    g_variant_lookup(props, "label", "&s", &etiqueta);
    g_variant_lookup(props, "type", "&s", &tipo);
    g_variant_lookup(props, "enabled", "b", &activa);
    g_variant_lookup(props, "visible", "b", &visible);
    if (visible) {
      if (out.back() == '}') out += ",";
      out += "{\"id\":" + std::to_string(id) + ",\"etiqueta\":" + json_texto(etiqueta) +
             ",\"activa\":" + (activa ? "true" : "false") + ",\"tipo\":" + json_texto(tipo) + "}";
    }
    g_variant_unref(props);
    g_variant_unref(h);
    g_variant_unref(caja);
  }
  out += "]}";
  std::printf("%s\n", out.c_str());
  return 0;
}

// Relative luminance of an sRGB colour (0..1 channels).
double luminancia(double r, double g, double b) {
  auto lineal = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * lineal(r) + 0.7152 * lineal(g) + 0.0722 * lineal(b);
}

struct Tono {
  double r = 0, g = 0, b = 0;
  int n = 0;
  double luz() const { return n ? luminancia(r / n, g / n, b / n) : 0; }
};

double contraste_entre(double l1, double l2) { return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05); }

// The two tones of the square as drawn (BGRA): the split of the pixels by
// their luminance that keeps the two groups furthest apart (Otsu's).
std::pair<Tono, Tono> dos_tonos(const unsigned char* vista, int paso, int lado) {
  std::vector<std::array<double, 4>> px;  // luminance, r, g, b
  for (int y = 0; y < lado; ++y)
    for (int x = 0; x < lado; ++x) {
      const unsigned char* q = vista + y * paso + x * 4;
      const double r = q[2] / 255.0, g = q[1] / 255.0, b = q[0] / 255.0;
      px.push_back({luminancia(r, g, b), r, g, b});
    }
  std::sort(px.begin(), px.end());
  double total = 0;
  for (const auto& p : px) total += p[0];
  double suma = 0, mejor = -1;
  std::size_t corte = px.size();
  for (std::size_t i = 1; i < px.size(); ++i) {
    suma += px[i - 1][0];
    if (px[i][0] == px[i - 1][0]) continue;
    const double na = double(i), nb = double(px.size() - i);
    const double ma = suma / na, mb = (total - suma) / nb;
    const double entre = na * nb * (ma - mb) * (ma - mb);
    if (entre > mejor) mejor = entre, corte = i;
  }
  Tono a, b;
  for (std::size_t i = 0; i < px.size(); ++i) {
    Tono& t = i < corte ? a : b;
    t.r += px[i][1], t.g += px[i][2], t.b += px[i][3], ++t.n;
  }
  return {a, b};
}

int pintar(const char* servicio, const char* ruta, const char* texto, const char* fondo, const char* png, bool tal_cual) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  const std::string nombre = propiedad(bus, servicio, ruta, "IconName");
  const std::string temas = propiedad(bus, servicio, ruta, "IconThemePath");
  GtkIconTheme* tema = gtk_icon_theme_new();
  if (!temas.empty()) gtk_icon_theme_append_search_path(tema, temas.c_str());
  constexpr int LADO = 22;
  const auto forma = tal_cual ? GtkIconLookupFlags(0) : GTK_ICON_LOOKUP_FORCE_SYMBOLIC;
  GtkIconInfo* info =
      gtk_icon_theme_lookup_icon(tema, nombre.c_str(), LADO, GtkIconLookupFlags(GTK_ICON_LOOKUP_FORCE_SIZE | forma));
  if (!info) return std::fprintf(stderr, "sin icono «%s» en «%s»\n", nombre.c_str(), temas.c_str()), 1;
  GdkRGBA tinta{}, papel{};
  gdk_rgba_parse(&tinta, texto);
  gdk_rgba_parse(&papel, fondo);
  gboolean simbolico = gtk_icon_info_is_symbolic(info);
  GError* e = nullptr;
  GdkPixbuf* pb = tal_cual ? gtk_icon_info_load_icon(info, &e)
                           : gtk_icon_info_load_symbolic(info, &tinta, nullptr, nullptr, nullptr, &simbolico, &e);
  if (!pb) return std::fprintf(stderr, "no se pudo cargar: %s\n", e->message), 1;
  // Over the panel, as it is seen.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, LADO, LADO);
  cairo_t* cr = cairo_create(s);
  gdk_cairo_set_source_rgba(cr, &papel);
  cairo_paint(cr);
  gdk_cairo_set_source_pixbuf(cr, pb, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* vista = cairo_image_surface_get_data(s);
  const int paso = cairo_image_surface_get_stride(s);
  double contraste = 1, cobertura = 0;
  const double luz_del_panel = luminancia(papel.red, papel.green, papel.blue);
  if (tal_cual) {
    const auto [a, b] = dos_tonos(vista, paso, LADO);
    if (a.n && b.n) {
      contraste = contraste_entre(a.luz(), b.luz());
      // The panel's tone is the one nearer its colour.
      const bool a_es_el_panel = std::abs(a.luz() - luz_del_panel) < std::abs(b.luz() - luz_del_panel);
      cobertura = double(a_es_el_panel ? b.n : a.n) / (LADO * LADO);
    }
  } else {
    // The drawn colour: the mean of the pixels the icon covers.
    const int ancho = gdk_pixbuf_get_width(pb), alto = gdk_pixbuf_get_height(pb);
    const int canales = gdk_pixbuf_get_n_channels(pb), fila = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    Tono dibujo;
    for (int y = 0; y < std::min(alto, LADO); ++y)
      for (int x = 0; x < std::min(ancho, LADO); ++x) {
        const int alfa = canales == 4 ? px[y * fila + x * canales + 3] : 255;
        if (alfa < 128) continue;
        const unsigned char* q = vista + y * paso + x * 4;  // BGRA
        dibujo.b += q[0] / 255.0, dibujo.g += q[1] / 255.0, dibujo.r += q[2] / 255.0;
        ++dibujo.n;
      }
    if (dibujo.n) contraste = contraste_entre(dibujo.luz(), luz_del_panel);
    cobertura = double(dibujo.n) / (LADO * LADO);
  }
  cairo_surface_t* grande = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, LADO * 4, LADO * 4);
  cairo_t* cg = cairo_create(grande);
  cairo_scale(cg, 4, 4);
  cairo_set_source_surface(cg, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cg), CAIRO_FILTER_NEAREST);
  cairo_paint(cg);
  cairo_destroy(cg);
  cairo_surface_write_to_png(grande, png);
  std::printf("{\"icono\":%s,\"simbolico\":%s,\"cobertura\":%.3f,\"contraste\":%.2f}\n", json_texto(nombre).c_str(),
              simbolico ? "true" : "false", cobertura, contraste);
  return 0;
}

}  // namespace

// A stand-in file manager: records what it was asked to show.
int gestor(const char* destino) {
  static const char* const XML_GESTOR = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";
  static std::string donde;
  donde = destino;
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) return std::fprintf(stderr, "sin bus: %s\n", e->message), 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML_GESTOR, nullptr);
  static const GDBusInterfaceVTable tabla = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo, GVariant* params,
          GDBusMethodInvocation* inv, gpointer) {
        if (std::string(metodo) != "ShowItems") return;
        GVariantIter* it = nullptr;
        const gchar* arranque = nullptr;
        g_variant_get(params, "(as&s)", &it, &arranque);
        std::string linea;
        const gchar* uri = nullptr;
        while (g_variant_iter_next(it, "&s", &uri)) linea += (linea.empty() ? "" : " ") + std::string(uri);
        g_variant_iter_free(it);
        if (FILE* f = std::fopen(donde.c_str(), "a")) {
          std::fprintf(f, "%s\n", linea.c_str());
          std::fclose(f);
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
      },
      nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &tabla, nullptr,
                                    nullptr, nullptr);
  return servir(bus, "org.freedesktop.FileManager1");
}

// A stand-in notification daemon: records what each notification says.
int avisos(const char* destino) {
  static const char* const XML_AVISOS = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";
  static std::string donde;
  static guint32 siguiente = 0;
  donde = destino;
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) return std::fprintf(stderr, "sin bus: %s\n", e->message), 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML_AVISOS, nullptr);
  static const GDBusInterfaceVTable tabla = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo, GVariant* params,
          GDBusMethodInvocation* inv, gpointer) {
        const std::string m = metodo;
        if (m == "Notify") {
          const gchar *app = nullptr, *titulo = nullptr, *cuerpo = nullptr;
          g_variant_get_child(params, 0, "&s", &app);
          g_variant_get_child(params, 3, "&s", &titulo);
          g_variant_get_child(params, 4, "&s", &cuerpo);
          if (FILE* f = std::fopen(donde.c_str(), "a")) {
            std::fprintf(f, "{\"app\":%s,\"titulo\":%s,\"cuerpo\":%s}\n", json_texto(app).c_str(),
                         json_texto(titulo).c_str(), json_texto(cuerpo).c_str());
            std::fclose(f);
          }
          g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", ++siguiente));
        } else if (m == "GetCapabilities") {
          const gchar* const capacidades[] = {"body", nullptr};
          g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", capacidades));
        } else if (m == "GetServerInformation") {
          g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "vigia", "nuvaro", "1", "1.2"));
        } else {
          g_dbus_method_invocation_return_value(inv, nullptr);
        }
      },
      nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &tabla, nullptr,
                                    nullptr, nullptr);
  return servir(bus, "org.freedesktop.Notifications");
}

int sondear(int ms, const char* destino) {
  archivo = destino;
  g_timeout_add(static_cast<guint>(ms), [](gpointer) -> gboolean {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* t, gpointer) {
          if (FILE* f = std::fopen(archivo.c_str(), "a")) {
            std::fprintf(f, "%s\n", t ? t : "");
            std::fclose(f);
          }
        },
        nullptr);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  std::printf("listo\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  const std::string orden = argc > 1 ? argv[1] : "";
  if (orden == "sondear" && argc == 4) {
    gtk_init(&argc, &argv);
    return sondear(std::atoi(argv[2]), argv[3]);
  }
  if (orden == "portapapeles") {
    gtk_init(&argc, &argv);
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!t) return 1;
    std::fputs(t, stdout);
    g_free(t);
    return 0;
  }
  if (orden == "objetivos") {
    gtk_init(&argc, &argv);
    GdkAtom* objetivos = nullptr;
    gint n = 0;
    if (!gtk_clipboard_wait_for_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &objetivos, &n)) return 1;
    for (gint i = 0; i < n; ++i) {
      gchar* nombre = gdk_atom_name(objetivos[i]);
      std::printf("%s\n", nombre);
      g_free(nombre);
    }
    g_free(objetivos);
    return 0;
  }
  if (orden == "escuchar" && argc == 3) return escuchar(argv[2]);
  if (orden == "gestor" && argc == 3) return gestor(argv[2]);
  if (orden == "avisos" && argc == 3) return avisos(argv[2]);
  if (orden == "menu" && argc == 4) return menu(argv[2], argv[3], nullptr);
  if (orden == "clic" && argc == 5) return menu(argv[2], argv[3], argv[4]);
  if (orden == "pintar" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "tal-cual"))) {
    gtk_init(&argc, &argv);
    return pintar(argv[2], argv[3], argv[4], argv[5], argv[6], argc == 8);
  }
  std::fprintf(stderr, "uso: vigia escuchar <archivo> | menu <servicio> <ruta> | clic <servicio> <ruta> <id>\n");
  return 2;
}

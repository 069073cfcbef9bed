// A stand-in tray host for the end-to-end tests, on the test's own session
// bus (GDBus, no other dependency):
//   vigia escuchar <archivo>        owns org.kde.StatusNotifierWatcher and
//                                   appends one JSON line per registered item
//                                   ({"servicio": ":1.5", "ruta": "/…"})
//   vigia menu <servicio> <ruta>    prints the item's title, icon and menu as
//                                   JSON: {"titulo", "icono", "entradas":
//                                   [{"id", "etiqueta", "activa", "tipo"}]}
//   vigia clic <servicio> <ruta> <id>   clicks a menu entry (dbusmenu Event)
//   vigia portapapeles              prints the X clipboard's text
//   vigia objetivos                 prints the X clipboard's targets, one a line
//   vigia gestor <archivo>          owns org.freedesktop.FileManager1 and
//                                   appends one line per ShowItems call: the
//                                   URIs it was given, separated by blanks
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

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

int main(int argc, char** argv) {
  const std::string orden = argc > 1 ? argv[1] : "";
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
  if (orden == "menu" && argc == 4) return menu(argv[2], argv[3], nullptr);
  if (orden == "clic" && argc == 5) return menu(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "uso: vigia escuchar <archivo> | menu <servicio> <ruta> | clic <servicio> <ruta> <id>\n");
  return 2;
}

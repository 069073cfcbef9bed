/*
 * Turns blocking calls from the export code into work on the GTK main loop and back into plain
 * return values. Dialogs and the share menu are posted there with a promise, and the calling
 * thread sleeps until a signal handler fulfils it, so those calls must come from another thread.
 * Showing a file, writing a mail and opening a folder skip the loop: they start a desktop program
 * or make a D-Bus call from the caller's thread. instalar_salida hands all these functions to
 * exportar as one table.
 */
#include "plataforma/salida.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fallos.hpp"
#include "base/texto.hpp"
#include "base/textos.hpp"
#include "exportar/escritorio.hpp"
#include "plataforma/escritorio.hpp"

namespace plataforma {

namespace {

using exportar::Eleccion;
using exportar::Filtro;

// The window that dialogs and the share menu attach to. Null when there is no default GTK
// application or it has no active window, so callers must cope with null.
GtkWindow* ventana_activa() {
  GApplication* app = g_application_get_default();
  return app && GTK_IS_APPLICATION(app) ? gtk_application_get_active_window(GTK_APPLICATION(app)) : nullptr;
}

// Runs `fn` on the main loop and waits for what it hands to the promise.
template <class T, class F>
T en_principal_y_esperar(F fn) {
  // Shared because the answer may come long after fn has returned: a signal handler can hold its
  // own copy of the promise while this thread waits.
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  en_hilo_principal([p, fn = std::move(fn)]() mutable { fn(p); });
  // Blocks until the promise is answered; on the main loop's own thread it would hold up the very
  // loop that has to run fn.
  return f.get();
}

// Turns a dialog's response into one of three outcomes: a path, an empty optional for a cancel, or
// an error when the chosen item has no local path.
Eleccion respuesta(GtkNativeDialog* dlg, gint r) {
  if (r != GTK_RESPONSE_ACCEPT) return Eleccion(std::nullopt);
  GFile* archivo = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dlg));
  // The path is null for something without a local one, such as a remote location. File and path
  // are both owned here and released at the end.
  char* ruta = archivo ? g_file_get_path(archivo) : nullptr;
  Eleccion e = Eleccion(std::nullopt);
  if (ruta) {
    e = Eleccion(std::optional<std::string>(ruta));  // the bytes as they are: a file path
  } else {
    // The URI serves the message alone, so it is made valid UTF-8, unlike the path above.
    char* uri = archivo ? g_file_get_uri(archivo) : nullptr;
    e = Eleccion(error(std::string("ruta inválida: ") + (uri ? texto::utf8_valido(uri) : std::string("sin archivo"))));
    g_free(uri);
  }
  g_free(ruta);
  if (archivo) g_object_unref(archivo);
  return e;
}

using PromesaDeEleccion = std::shared_ptr<std::promise<Eleccion>>;

// Shows the dialog on the main loop; answers the promise once.
void mostrar_dialogo(const Dialogo& dd, PromesaDeEleccion p) {
  const GtkFileChooserAction accion = dd.tipo == Dialogo::guardar   ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : dd.tipo == Dialogo::carpeta ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The accept button says what it does: a folder chooser takes the folder.
  const std::string boton = textos::de(dd.tipo == Dialogo::guardar   ? "dialogo.guardar"
                                       : dd.tipo == Dialogo::carpeta ? "dialogo.elegir-esta-carpeta"
                                                                      : "dialogo.abrir");
  const std::string cancelar = textos::de("dialogo.cancelar");
  GtkFileChooserNative* d = gtk_file_chooser_native_new(dd.titulo.empty() ? nullptr : dd.titulo.c_str(),
                                                        ventana_activa(), accion, boton.c_str(), cancelar.c_str());
  if (dd.tipo == Dialogo::guardar) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    if (dd.sugerido) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), dd.sugerido->c_str());
  }
  if (!dd.filtro.empty()) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, dd.filtro.c_str());
    for (const auto& patron : dd.patrones) gtk_file_filter_add_pattern(f, patron.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), f);
  }
  // Asks for local files, since respuesta can return nothing but a local path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
  // A signal's data is a bare pointer, so the shared promise is boxed on the heap; the closure's
  // destroy function below frees the box.
  auto* caja = new PromesaDeEleccion(std::move(p));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkNativeDialog* dlg, gint r, gpointer datos) {
        auto& pr = *static_cast<PromesaDeEleccion*>(datos);
        // An empty box means the answer was already given; a second set_value would throw.
        if (!pr) return;
        pr->set_value(respuesta(dlg, r));
        // Emptied before the unref: dropping the dialog can run the destroy function, which would
        // otherwise answer again.
        pr.reset();
        // Drops the reference from gtk_file_chooser_native_new, which has kept the dialog alive
        // until now.
        g_object_unref(dlg);
      }),
      caja,
      [](gpointer datos, GClosure*) {
        auto* pr = static_cast<PromesaDeEleccion*>(datos);
        // A dialog that goes away without a response counts as a cancel, so the waiting thread is
        // not left blocked.
        if (*pr) (*pr)->set_value(Eleccion(std::nullopt));
        delete pr;
      },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  // Returns at once; the answer arrives later through the response signal.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

// The pattern comes from the bare extension: "md" gives "*.md". The title is left empty for the
// caller to fill.
Dialogo con_filtro(Dialogo::Tipo tipo, const std::optional<std::string>& sugerido, const Filtro& f) {
  return Dialogo{tipo, "", sugerido, f.nombre, {"*." + f.extension}};
}

// A save dialog's title bar says what it saves, as the open dialog's says
// what it opens; without one the window manager shows the app's id.
Eleccion guardar(const std::string& sugerido, const Filtro& filtro) {
#ifdef NUVARO_TEST_HOOKS
  if (auto e = respuesta_de_prueba("NUVARO_PRUEBA_GUARDAR")) return *e;
#endif
  Dialogo d = con_filtro(Dialogo::guardar, sugerido, filtro);
  // The title takes valid UTF-8, while the suggested name goes to the dialog unchanged.
  d.titulo = textos::de("dialogo.guardar-archivo", {{"nombre", texto::utf8_valido(sugerido)}});
  return dialogo_de_archivo(d);
}

Eleccion abrir(const std::string& titulo, const Filtro& filtro) {
#ifdef NUVARO_TEST_HOOKS
  if (auto e = respuesta_de_prueba("NUVARO_PRUEBA_ARCHIVO")) return *e;
#endif
  Dialogo d = con_filtro(Dialogo::abrir, std::nullopt, filtro);
  d.titulo = titulo;
  return dialogo_de_archivo(d);
}

Eleccion carpeta() {
#ifdef NUVARO_TEST_HOOKS
  // Reads the same variable as guardar, so a test answers both with one file.
  if (auto e = respuesta_de_prueba("NUVARO_PRUEBA_GUARDAR")) return *e;
#endif
  return dialogo_de_archivo(Dialogo{Dialogo::carpeta, textos::de("dialogo.guardar-una-copia-en"), std::nullopt, "", {}});
}

}  // namespace

// The clipboard lives on the main thread; sync commands already run there.
// A copy counts once the display has answered and still holds it: a
// compositor that takes a copy only from the window with the keyboard focus
// (GNOME's) refuses the others at once, and GTK would have said nothing.
bool copiar_al_portapapeles(const std::string& t) {
  auto poner = [t] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!cb) return false;
    gtk_clipboard_set_text(cb, t.data(), static_cast<gint>(t.size()));
    GdkDisplay* d = gtk_clipboard_get_display(cb);
    // Waits until the display has handled the ownership request; asked sooner, the next line could
    // miss a refusal.
    gdk_display_sync(d);
    if (!gdk_selection_owner_get_for_display(d, GDK_SELECTION_CLIPBOARD)) return false;
    gtk_clipboard_store(cb);
    return true;
  };
  // On the main thread the copy is made directly, because posting it and waiting would block the
  // loop it needs.
  if (g_main_context_is_owner(g_main_context_default())) return poner();
  return en_principal_y_esperar<bool>([poner](std::shared_ptr<std::promise<bool>> p) { p->set_value(poner()); });
}

namespace {

// Starts a program without waiting for it: success means it was launched, not that it did its
// work. Arguments go straight to the program with no shell between, so a path with spaces stays
// one argument.
Hecho lanzar(std::vector<std::string> args) {
  std::vector<gchar*> argv;
  // These pointers lead into args, a by-value copy that lives through the call; the list must end
  // in null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* e = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &e)) {
    std::string t = e ? e->message : "error desconocido";
    if (e) g_error_free(e);
    return error(t);
  }
  return hecho();
}

// The file manager's ShowItems over the session bus; the parent folder
// through xdg-open when no file manager answers it.
Hecho mostrar(const std::string& ruta) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus) {
    GFile* f = g_file_new_for_path(ruta.c_str());
    char* uri = g_file_get_uri(f);
    g_object_unref(f);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    // ShowItems takes an array of URIs and a startup id. The call waits up to 5000 ms; a failure
    // or timeout gives null and falls through to xdg-open.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(ass)", &uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return hecho();
    }
  } else if (e) {
    g_error_free(e);
  }
  // For /tmp/notas/acta.md this opens /tmp/notas.
  const std::string carpeta = std::filesystem::path(ruta).parent_path().string();
  if (auto h = lanzar({"xdg-open", carpeta}); !h) return error("no se pudo abrir el gestor de archivos: " + h.error());
  return hecho();
}

// The window's web view: the page measures its buttons in the view, which
// sits below the main window's menu bar.
GtkWidget* vista_en(GtkWidget* w) {
  // Searches depth first and stops at the first web view; null when the tree holds none.
  if (WEBKIT_IS_WEB_VIEW(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  // The list is ours to free, the widgets in it are not.
  GList* hijos = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* vista = nullptr;
  for (GList* h = hijos; h && !vista; h = h->next) vista = vista_en(GTK_WIDGET(h->data));
  g_list_free(hijos);
  return vista;
}

// Our own share menu, below the share button.
Resultado<exportar::Destino> menu_de_compartir(const exportar::Anclaje& a) {
  using exportar::Destino;
  return en_principal_y_esperar<Resultado<Destino>>([a](std::shared_ptr<std::promise<Resultado<Destino>>> p) {
    GtkWindow* w = ventana_activa();
    // Null until the window is realized; the menu needs a GDK window to be placed against.
    GdkWindow* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    if (!gw) {
      p->set_value(error("No se pudo abrir la hoja de compartir: abre la ventana de Nuvaro y vuelve a intentarlo."));
      return;
    }
    struct Estado {
      std::shared_ptr<std::promise<Resultado<Destino>>> p;
      Destino elegido = Destino::ninguno;
      GtkWidget* menu = nullptr;
    };
    // Lives until the idle callback below deletes it, after the answer is given. Its elegido
    // starts as ninguno, which is what a dismissed menu returns.
    auto* estado = new Estado{p};
    GtkWidget* menu = gtk_menu_new();
    estado->menu = menu;
    auto item = [&](std::string_view clave, Destino d) {
      GtkWidget* i = gtk_menu_item_new_with_label(textos::de(clave).c_str());
      // The choice travels as an integer on the item, so one handler serves the three entries.
      g_object_set_data(G_OBJECT(i), "destino", GINT_TO_POINTER(static_cast<int>(d)));
      g_signal_connect(i, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer e) {
                         static_cast<Estado*>(e)->elegido =
                             static_cast<Destino>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "destino")));
                       }),
                       estado);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), i);
    };
    item("compartir.guardar-una-copia", Destino::guardar_copia);
    item("compartir.enviar-por-correo", Destino::correo);
    item("compartir.abrir-la-carpeta", Destino::carpeta);
    gtk_widget_show_all(menu);
    // "deactivate" comes before "activate" of the chosen item: answer on
    // idle, and only then destroy the menu (each share makes a new one).
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer e) {
                       // Choosing mail, for example, queues this call, then "activate" stores
                       // Destino::correo, then this call answers with it.
                       g_idle_add(
                           +[](gpointer e2) -> gboolean {
                             auto* s = static_cast<Estado*>(e2);
                             s->p->set_value(s->elegido);
                             gtk_widget_destroy(s->menu);
                             delete s;
                             return G_SOURCE_REMOVE;
                           },
                           e);
                       // One answer per menu: a second "deactivate" would queue another idle call
                       // on a freed Estado.
                       g_signal_handlers_disconnect_by_data(m, e);
                     }),
                     estado);
    // The button's rectangle is in the page's coordinates: kept within the
    // view, then moved by where the view lies in the window.
    int ancho = gdk_window_get_width(gw), alto = gdk_window_get_height(gw), dx = 0, dy = 0;
    if (GtkWidget* vista = vista_en(GTK_WIDGET(w));
        vista && gtk_widget_translate_coordinates(vista, GTK_WIDGET(w), 0, 0, &dx, &dy)) {
      ancho = gtk_widget_get_allocated_width(vista);
      alto = gtk_widget_get_allocated_height(vista);
    } else {
      // With no usable view the whole window bounds the rectangle and nothing is shifted.
      dx = dy = 0;
    }
    const exportar::Rectangulo en = exportar::en_la_ventana(a, ancho, alto);
    // A button at y 10 in a view that starts 30 below the window's top gives y 40.
    GdkRectangle r{en.x + dx, en.y + dy, en.w, en.h};
    // The menu's top-left corner meets the rectangle's bottom-left one.
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &r, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  });
}

Hecho correo(const std::vector<std::string>& archivos) {
  // Each file gets its own flag: files a and b give xdg-email --attach a --attach b.
  std::vector<std::string> args{"xdg-email"};
  for (const auto& a : archivos) {
    args.push_back("--attach");
    args.push_back(a);
  }
  if (auto h = lanzar(args); !h) return error("no se pudo abrir el correo: " + h.error());
  return hecho();
}

// An error here means xdg-open could not be started; a later failure of its own is not reported.
Hecho abrir_carpeta(const std::string& c) {
  if (auto h = lanzar({"xdg-open", c}); !h) return error("no se pudo abrir la carpeta: " + h.error());
  return hecho();
}

}  // namespace

exportar::Eleccion dialogo_de_archivo(const Dialogo& d) {
  // mostrar_dialogo returns as soon as the dialog is up, while this call waits for the person's
  // answer.
  return en_principal_y_esperar<Eleccion>([d](PromesaDeEleccion p) { mostrar_dialogo(d, std::move(p)); });
}

#ifdef NUVARO_TEST_HOOKS
// The outer optional says whether a test answers at all, the inner one whether it chose a path. A
// file that cannot be opened reads as empty and so counts as a cancel.
std::optional<Eleccion> respuesta_de_prueba(const char* variable) {
  const char* archivo = std::getenv(variable);
  if (!archivo || !*archivo) return std::nullopt;
  std::ifstream in(archivo, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  // Trailing newlines are not part of the path: "/tmp/a.wav" followed by a newline becomes
  // "/tmp/a.wav".
  std::string ruta = s.str();
  while (!ruta.empty() && ruta.back() == '\n') ruta.pop_back();
  if (ruta.empty()) return Eleccion(std::nullopt);
  return Eleccion(std::optional<std::string>(ruta));
}
#endif

// Of the functions installed here, guardar, abrir, carpeta and menu_de_compartir wait for the main
// loop, so they belong on a worker thread; copiar works from either.
void instalar_salida(const std::filesystem::path& fuentes) {
  exportar::Escritorio e;
  e.fuentes = fuentes.string();
  e.guardar = guardar;
  e.abrir = abrir;
  e.carpeta = carpeta;
  e.copiar = copiar_al_portapapeles;
  e.mostrar = mostrar;
  e.menu_de_compartir = menu_de_compartir;
  e.correo = correo;
  e.abrir_carpeta = abrir_carpeta;
  exportar::instalar_escritorio(std::move(e));
}

}  // namespace plataforma

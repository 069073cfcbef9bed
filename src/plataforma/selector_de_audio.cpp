#include "plataforma/selector_de_audio.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "base/texto.hpp"
#include "plataforma/escritorio.hpp"

namespace plataforma {

namespace {

GtkWindow* ventana_activa() {
  GApplication* app = g_application_get_default();
  return app && GTK_IS_APPLICATION(app) ? gtk_application_get_active_window(GTK_APPLICATION(app)) : nullptr;
}

// The kinds the import takes. Patterns are case-sensitive: both cases go in.
constexpr const char* EXTENSIONES[] = {"wav", "mp3", "m4a", "aac", "flac", "mp4", "mov", "caf", "aiff", "aif",
                                       "ogg", "opus"};

struct Eleccion {
  std::optional<std::string> ruta;
  std::optional<std::string> error;
};

using Promesa = std::shared_ptr<std::promise<Eleccion>>;

void mostrar(Promesa promesa) {
  // Native: through the desktop portal where one runs, GTK's own dialog otherwise.
  GtkFileChooserNative* d = gtk_file_chooser_native_new("Transcribir un archivo", ventana_activa(),
                                                        GTK_FILE_CHOOSER_ACTION_OPEN, "Abrir", "Cancelar");
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, "Audio o video");
  for (const char* e : EXTENSIONES) {
    gtk_file_filter_add_pattern(f, (std::string("*.") + e).c_str());
    gtk_file_filter_add_pattern(f, (std::string("*.") + texto::mayusculas(e)).c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), f);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
  auto* caja = new Promesa(std::move(promesa));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkNativeDialog* dlg, gint respuesta, gpointer p) {
        auto& pr = *static_cast<Promesa*>(p);
        if (!pr) return;
        Eleccion e;
        if (respuesta == GTK_RESPONSE_ACCEPT) {
          GFile* archivo = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dlg));
          char* ruta = archivo ? g_file_get_path(archivo) : nullptr;
          if (ruta) {
            e.ruta = texto::utf8_valido(ruta);
          } else {
            char* uri = archivo ? g_file_get_uri(archivo) : nullptr;
            e.error = std::string("ruta inválida: ") + (uri ? texto::utf8_valido(uri) : std::string("sin archivo"));
            g_free(uri);
          }
          g_free(ruta);
          if (archivo) g_object_unref(archivo);
        }
        pr->set_value(std::move(e));
        pr.reset();
        g_object_unref(dlg);
      }),
      caja,
      [](gpointer p, GClosure*) {
        auto* pr = static_cast<Promesa*>(p);
        if (*pr) (*pr)->set_value(Eleccion{});
        delete pr;
      },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

#ifdef NUVARO_TEST_HOOKS
// Tests answer the dialog through a file: its text is the chosen path, an
// empty file is a cancel. Read at every pick, so one run can pick several.
std::optional<Eleccion> respuesta_de_prueba() {
  const char* archivo = std::getenv("NUVARO_PRUEBA_ARCHIVO");
  if (!archivo || !*archivo) return std::nullopt;
  std::ifstream in(archivo, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  std::string ruta = s.str();
  while (!ruta.empty() && ruta.back() == '\n') ruta.pop_back();
  Eleccion e;
  if (!ruta.empty()) e.ruta = texto::utf8_valido(ruta);
  return e;
}
#endif

}  // namespace

void registrar_selector_de_audio(lib::Despachador& d) {
  // Runs on the pool: the dialog lives on the main loop and this task waits
  // for its answer alone.
  d.registrar("pick_audio_file", [](lib::Contexto&) -> lib::Salida {
#ifdef NUVARO_TEST_HOOKS
    if (auto e = respuesta_de_prueba()) return e->ruta ? lib::json(*e->ruta) : lib::json(nullptr);
#endif
    auto promesa = std::make_shared<std::promise<Eleccion>>();
    auto futuro = promesa->get_future();
    en_hilo_principal([promesa] { mostrar(promesa); });
    Eleccion e = futuro.get();
    if (e.error) return lib::falla(*e.error);
    if (!e.ruta) return lib::json(nullptr);
    return lib::json(*e.ruta);
  });
}

}  // namespace plataforma

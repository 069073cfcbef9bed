// The native dialogs over the main window, and the desktop's opener for web
// pages, mail links and folders.
#include <string>

#include "base/registro.hpp"
#include "base/textos.hpp"
#include "plataforma/escritorio_interno.hpp"

namespace plataforma {

namespace {
// Null until a window is registered under "main"; a dialog then opens without a parent.
GtkWindow* ventana_principal() {
  auto it = esc().ventanas.find("main");
  return it == esc().ventanas.end() ? nullptr : GTK_WINDOW(it->second->ventana);
}
}  // namespace

// Blocks in a nested main loop, so other GTK events are still handled meanwhile. Escape or closing
// the window gives a response other than OK and counts as a no.
bool confirmar(const std::string& titulo, const std::string& mensaje, const std::string& ok) {
  // The title goes through "%s" so that a percent sign in it is shown as it is, not read as a
  // format.
  GtkWidget* d = gtk_message_dialog_new(ventana_principal(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_NONE, "%s", titulo.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", mensaje.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), textos::de("dialogo.cancelar").c_str(), GTK_RESPONSE_CANCEL, ok.c_str(),
                         GTK_RESPONSE_OK, nullptr);
  const int r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return r == GTK_RESPONSE_OK;
}

namespace {
// Builds the dialog without showing it; `como` decides whether it blocks the main window or merely
// closes with it.
GtkWidget* dialogo_de_aviso(const std::string& titulo, const std::string& mensaje, GtkDialogFlags como) {
  GtkWidget* d = gtk_message_dialog_new(ventana_principal(), como, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                        titulo.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", mensaje.c_str());
  gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
  return d;
}
}  // namespace

void avisar(const std::string& titulo, const std::string& mensaje) {
  GtkWidget* d = dialogo_de_aviso(titulo, mensaje, GTK_DIALOG_MODAL);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

void avisar_sin_esperar(const std::string& titulo, const std::string& mensaje) {
  GtkWidget* d = dialogo_de_aviso(titulo, mensaje, GTK_DIALOG_DESTROY_WITH_PARENT);
  // The dialog outlives this call, so its own response, from the button or from closing it,
  // destroys it.
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(d);
}

// Returns once the opener has started; the log line covers a failed start, such as xdg-open not
// being on the path, not an opener that fails later. The destination is passed as one argument
// with no shell, so spaces and quotes need no escaping.
void abrir_externo(const std::string& destino) {
  const gchar* argv[] = {"xdg-open", destino.c_str(), nullptr};
  GError* e = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                     nullptr, &e)) {
    registro::escribir("[ventana] no se pudo abrir " + destino + ": " + (e ? e->message : "?"));
    if (e) g_error_free(e);
  }
}

}  // namespace plataforma

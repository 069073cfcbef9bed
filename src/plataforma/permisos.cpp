#include "plataforma/permisos.hpp"

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/permisos.hpp"
#include "base/texto.hpp"
#include "base/textos.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/portal.hpp"
#include "plataforma/wayland.hpp"

// X11 last: its headers define short macro names.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace plataforma {

namespace {

std::mutex g_m;
std::optional<bool> g_conectado;
std::string g_error;

// Capture works once the server accepted us; a server that refused the
// connection for lack of access counts as denied; no server yet leaves the
// question open.
std::string microfono() {
  std::lock_guard l(g_m);
  if (!g_conectado) return "undetermined";
  if (*g_conectado) return "granted";
  if (g_error.find("Access denied") != std::string::npos || g_error.find("denegado") != std::string::npos)
    return "denied";
  return "undetermined";
}

// Dictation types with XTest and hears the held key through XInput2; both
// must be offered by the X server this process talks to.
bool extensiones_de_dictado() {
  // On Wayland: the compositor's clipboard protocol, and its keyboard
  // protocol or the desktop's RemoteDesktop portal for the keystroke.
  if (wayland::en_wayland())
    return wayland::hay_portapapeles() && (wayland::hay_teclado() || portal::version_de_teclado_remoto() > 0);
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return false;
  Display* d = gdk_x11_display_get_xdisplay(gd);
  int ev = 0, err = 0, maj = 0, min = 0;
  if (!XTestQueryExtension(d, &ev, &err, &maj, &min)) return false;
  int opcode = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &ev, &err)) return false;
  // GTK has already announced its own XInput2 version on this connection; a
  // lower request would be an X error, so ask for a recent one under a trap.
  int xi_maj = 2, xi_min = 4;
  gdk_x11_display_error_trap_push(gd);
  const Status r = XIQueryVersion(d, &xi_maj, &xi_min);
  const bool fallo = gdk_x11_display_error_trap_pop(gd) != 0;
  return !fallo && r == Success && xi_maj >= 2;
}

std::optional<std::string> lanzar(const std::vector<std::string>& argv) {
  std::vector<gchar*> v;
  for (const auto& a : argv) v.push_back(const_cast<gchar*>(a.c_str()));
  v.push_back(nullptr);
  GError* e = nullptr;
  const auto banderas = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (g_spawn_async(nullptr, v.data(), nullptr, banderas, nullptr, nullptr, nullptr, &e)) return std::nullopt;
  std::string causa = e ? e->message : "causa desconocida";
  if (e) g_error_free(e);
  return causa;
}

// A confirmation's texts, at most: far more than any question the pages ask.
constexpr std::size_t TITULO_MAXIMO = 200;
constexpr std::size_t MENSAJE_MAXIMO = 2000;
constexpr std::size_t LINEAS_MAXIMAS = 30;
constexpr std::size_t BOTON_MAXIMO = 40;

GtkWindow* ventana_activa() {
  GList* lista = gtk_window_list_toplevels();
  GtkWindow* elegida = nullptr;
  for (GList* l = lista; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_is_active(w)) elegida = w;
  }
  g_list_free(lista);
  return elegida;
}

}  // namespace

void anotar_servidor_de_sonido(bool conectado, const std::string& error) {
  std::lock_guard l(g_m);
  g_conectado = conectado;
  g_error = error;
}

void instalar_permisos(Estados& estados) {
  auto g = estados.crear<permisos::Ganchos>();
  g->microfono = microfono;
  g->accesibilidad = extensiones_de_dictado;
  g->lanzar = lanzar;
  g->escritorio = [] {
    const char* d = std::getenv("XDG_CURRENT_DESKTOP");
    return std::string(d ? d : "");
  };
}

void registrar_confirmacion(lib::Despachador& d) {
  // Runs on the long lane: the dialog lives on the main loop, answered
  // through its response signal, and this task waits for that answer alone.
  // The page's texts are bounded first: GTK lays out all it is given on the
  // main thread, and a megabyte of title would hold every window there.
  d.registrar("confirm", [](lib::Contexto& c) -> lib::Salida {
    auto promesa = std::make_shared<std::promise<bool>>();
    auto futuro = promesa->get_future();
    const std::string titulo = texto::acotar(c.args.texto("title"), TITULO_MAXIMO, 1);
    const std::string mensaje = texto::acotar(c.args.texto("message"), MENSAJE_MAXIMO, LINEAS_MAXIMAS);
    const std::string ok = texto::acotar(c.args.texto("ok"), BOTON_MAXIMO, 1);
    // The way out beside the page's button, in the interface language the
    // page speaks: a destructive choice is never between two words of
    // which one may not be read.
    const std::string cancelar = textos::de("dialogo.cancelar");
    en_hilo_principal([titulo, mensaje, ok, cancelar, promesa] {
      GtkWidget* d = gtk_message_dialog_new(ventana_activa(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "%s", titulo.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", mensaje.c_str());
      gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
      gtk_dialog_add_buttons(GTK_DIALOG(d), cancelar.c_str(), GTK_RESPONSE_CANCEL, ok.c_str(), GTK_RESPONSE_OK, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      auto* caja = new std::shared_ptr<std::promise<bool>>(promesa);
      g_signal_connect_data(
          d, "response",
          G_CALLBACK(+[](GtkDialog* dlg, gint respuesta, gpointer p) {
            auto& pr = *static_cast<std::shared_ptr<std::promise<bool>>*>(p);
            if (pr) {
              pr->set_value(respuesta == GTK_RESPONSE_OK);
              pr.reset();
            }
            gtk_widget_destroy(GTK_WIDGET(dlg));
          }),
          caja,
          [](gpointer p, GClosure*) {
            auto* pr = static_cast<std::shared_ptr<std::promise<bool>>*>(p);
            if (*pr) (*pr)->set_value(false);
            delete pr;
          },
          GConnectFlags(0));
      gtk_widget_show(d);
    });
    return lib::json(futuro.get());
  });
}

}  // namespace plataforma

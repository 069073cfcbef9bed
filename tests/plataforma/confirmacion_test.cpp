// The confirmation a page asks for, shown by the desktop layer on a virtual
// display of its own: a page's megabyte of title or message reaches GTK cut
// to a dialog's size (GTK lays out all it is given on the main thread, where
// every window waits for it), and the chosen button answers the call.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "apoyo/pantalla.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/texto.hpp"
#include "plataforma/permisos.hpp"

namespace {

using namespace std::chrono_literals;

GtkWidget* dialogo_a_la_vista() {
  GtkWidget* hallado = nullptr;
  GList* l = gtk_window_list_toplevels();
  for (GList* i = l; i; i = i->next)
    if (GTK_IS_MESSAGE_DIALOG(i->data) && gtk_widget_get_visible(GTK_WIDGET(i->data))) hallado = GTK_WIDGET(i->data);
  g_list_free(l);
  return hallado;
}

// Runs the main loop until `listo` or the time is up.
template <class F>
bool girar_hasta(F listo, std::chrono::seconds limite = 60s) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!listo()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::size_t lineas(const std::string& t) { return 1 + static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')); }

TEST(Confirmacion, LosTextosDeLaPaginaLleganAcotados) {
  prueba::Pantalla pantalla;
  ASSERT_TRUE(pantalla.lista());
  ::setenv("DISPLAY", pantalla.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The main loop's thread, as in the app: work handed to it from the
  // command's thread waits for it instead of running where it was handed.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  Estados estados;
  lib::Despachador d(estados);
  plataforma::registrar_confirmacion(d);

  std::string mensaje;
  while (mensaje.size() < (1u << 20)) mensaje += "Una línea más de un mensaje que no acaba.\n";
  auto promesa = std::make_shared<std::promise<lib::Respuesta>>();
  auto respuesta = promesa->get_future();
  lib::Llamada l;
  l.comando = "confirm";
  l.args = {{"title", std::string(1u << 20, 'T')}, {"message", mensaje}, {"ok", std::string(1000, 'O')}};
  l.responder = [promesa](lib::Respuesta r) { promesa->set_value(std::move(r)); };
  ASSERT_TRUE(d.despachar(std::move(l)));

  GtkWidget* dialogo = nullptr;
  ASSERT_TRUE(girar_hasta([&] { return (dialogo = dialogo_a_la_vista()) != nullptr; })) << "the dialog never showed";
  gchar* principal = nullptr;
  gchar* secundario = nullptr;
  g_object_get(dialogo, "text", &principal, "secondary-text", &secundario, nullptr);
  const std::string titulo = gtk_window_get_title(GTK_WINDOW(dialogo)) ? gtk_window_get_title(GTK_WINDOW(dialogo)) : "";
  const std::string texto = principal ? principal : "";
  const std::string cuerpo = secundario ? secundario : "";
  g_free(principal);
  g_free(secundario);
  GtkWidget* boton = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialogo), GTK_RESPONSE_OK);
  ASSERT_NE(boton, nullptr);
  const std::string etiqueta = gtk_button_get_label(GTK_BUTTON(boton));

  EXPECT_EQ(titulo, std::string(199, 'T') + "…");
  EXPECT_EQ(texto, titulo);
  EXPECT_LE(texto::longitud(cuerpo), 2000u);
  EXPECT_LE(lineas(cuerpo), 30u);
  EXPECT_TRUE(cuerpo.starts_with("Una línea más de un mensaje que no acaba.\nUna línea más")) << cuerpo.substr(0, 100);
  EXPECT_TRUE(cuerpo.ends_with("…")) << cuerpo.substr(cuerpo.size() - std::min<std::size_t>(cuerpo.size(), 60));
  EXPECT_EQ(etiqueta, std::string(39, 'O') + "…");

  // The person picks the button the page named.
  gtk_dialog_response(GTK_DIALOG(dialogo), GTK_RESPONSE_OK);
  ASSERT_TRUE(girar_hasta([&] { return respuesta.wait_for(0s) == std::future_status::ready; }));
  const lib::Respuesta r = respuesta.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, true);
  g_main_context_release(nullptr);
}

}  // namespace

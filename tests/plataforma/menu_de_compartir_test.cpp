// The share button's menu, shown by the desktop layer on a virtual display
// of its own: each share makes a menu, and once it closes (a choice, or a
// click elsewhere) it is destroyed, so shares leave nothing behind.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "apoyo/pantalla.hpp"
#include "exportar/escritorio.hpp"
#include "plataforma/salida.hpp"

namespace {

using namespace std::chrono_literals;

// The menus alive now (each sits in a pop-up window of its own); with
// `visible`, the first one on screen.
GtkWidget* menus(int& n, bool visible) {
  n = 0;
  GtkWidget* a_la_vista = nullptr;
  GList* l = gtk_window_list_toplevels();
  for (GList* i = l; i; i = i->next) {
    GtkWidget* w = GTK_WIDGET(i->data);
    GtkWidget* hijo = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    if (!hijo || !GTK_IS_MENU(hijo)) continue;
    ++n;
    if (visible && !a_la_vista && gtk_widget_get_visible(w)) a_la_vista = hijo;
  }
  g_list_free(l);
  return a_la_vista;
}

int vivos() {
  int n = 0;
  menus(n, false);
  return n;
}

// Runs the main loop until `listo` or 10 s.
template <class F>
bool girar_hasta(F listo) {
  const auto fin = std::chrono::steady_clock::now() + 10s;
  while (!listo()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(MenuDeCompartir, CadaMenuSeDestruyeAlCerrarse) {
  prueba::Pantalla pantalla;
  ASSERT_TRUE(pantalla.lista());
  ::setenv("DISPLAY", pantalla.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkApplication* app = gtk_application_new("org.nuvaro.PruebaDelMenu", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
  g_application_set_default(G_APPLICATION(app));
  GtkWidget* ventana = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(ventana), 400, 300);
  gtk_widget_show_all(ventana);
  ASSERT_TRUE(girar_hasta([&] { return gtk_widget_get_mapped(ventana); }));
  plataforma::instalar_salida("/");

  const int antes = vivos();
  for (int vez = 0; vez < 3; ++vez) {
    SCOPED_TRACE(vez);
    // The command's worker asks and waits; the main loop shows the menu.
    auto prom = std::make_shared<std::promise<Resultado<exportar::Destino>>>();
    auto fut = prom->get_future();
    std::thread([prom] { prom->set_value(exportar::escritorio().menu_de_compartir({10, 10, 40, 20})); }).detach();
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(girar_hasta([&] {
      int n = 0;
      return (menu = menus(n, true)) != nullptr;
    })) << "the menu never showed";
    // A click elsewhere closes it without a choice.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    ASSERT_TRUE(girar_hasta([&] { return fut.wait_for(0s) == std::future_status::ready; }));
    auto r = fut.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.valor(), exportar::Destino::ninguno);
    girar_hasta([&] { return vivos() == antes; });
    EXPECT_EQ(vivos(), antes) << "a closed share menu is left alive";
  }
  gtk_widget_destroy(ventana);
  g_object_unref(app);
}

}  // namespace

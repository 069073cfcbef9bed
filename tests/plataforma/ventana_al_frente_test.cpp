// The window in front on a real (virtual) X display: what the window
// manager announces as active, its WM_CLASS and its title, and the style
// dictation gives it.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "apoyo/pantalla.hpp"
#include "dictado/estilo_por_app.hpp"
#include "plataforma/ventana_al_frente.hpp"

namespace {

// Plays the window manager's part: one window with the given WM_CLASS and
// title, announced as active on the root window.
class Escritorio {
 public:
  explicit Escritorio(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    raiz_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Escritorio() { xcb_disconnect(c_); }

  xcb_window_t ventana(const std::string& instancia, const std::string& clase, const std::string& titulo) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, raiz_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string wm_class = instancia + '\0' + clase + '\0';
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wm_class.size()), wm_class.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atomo("_NET_WM_NAME"), atomo("UTF8_STRING"), 8,
                        static_cast<uint32_t>(titulo.size()), titulo.data());
    xcb_flush(c_);
    return w;
  }
  void activar(xcb_window_t w) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, raiz_, atomo("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
    xcb_flush(c_);
    xcb_aux_sync();
  }
  void cerrar(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    xcb_aux_sync();
  }

 private:
  xcb_atom_t atomo(const char* n) {
    auto r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(n)), n), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
  }
  // A round trip, so the changes are on the server before the reader asks.
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_window_t raiz_;
};

}  // namespace

TEST(VentanaAlFrente, LeeLaClaseYElTituloDeLaVentanaActiva) {
  prueba::Pantalla pantalla;
  ASSERT_TRUE(pantalla.lista());
  setenv("DISPLAY", pantalla.display().c_str(), 1);
  Escritorio e(pantalla.display());

  EXPECT_FALSE(plataforma::ventana_al_frente());  // nobody announced a window yet

  const auto slack = e.ventana("slack", "Slack", "Slack | general");
  e.activar(slack);
  auto v = plataforma::ventana_al_frente();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->instancia, "slack");
  EXPECT_EQ(v->clase, "Slack");
  EXPECT_EQ(v->nombre, "Slack | general");
  EXPECT_EQ(estilo_por_app::estilo_de(v), estilo_por_app::Estilo::Chat);

  const auto gmail = e.ventana("crx_fmgjjmmmlfnkbppncabfkddbjimcfncm", "Google-chrome", "Gmail");
  e.activar(gmail);
  EXPECT_EQ(estilo_por_app::estilo_de(plataforma::ventana_al_frente()), estilo_por_app::Estilo::Correo);

  // A window that closed while still announced: no window, no failure.
  e.cerrar(gmail);
  auto ida = plataforma::ventana_al_frente();
  EXPECT_TRUE(!ida || (ida->instancia.empty() && ida->clase.empty()));
  EXPECT_EQ(estilo_por_app::estilo_de(ida), estilo_por_app::Estilo::Normal);
  unsetenv("DISPLAY");
}

/*
 * Checks how acelerador_de_gnome rewrites a stored key combination in GNOME's accelerator syntax,
 * and what it answers when it can't. One test walks a table of translations; the other feeds it a
 * combination that doesn't parse and one whose key has no GNOME name, and pins both error texts
 * word for word.
 */
#include <gtest/gtest.h>

#include "dictado/atajo.hpp"

// The shortcut as Ajustes stores it, written as GNOME's keyboard settings
// write a combination.
TEST(AceleradorDeGnome, TraduceLaCombinacion) {
  // Modifiers come out in a fixed order whatever order they were typed in: Alt+Shift+Ctrl+Super+1
  // gives Control, Shift, Alt, Super.
  struct {
    const char* combinacion;
    const char* acelerador;
  } casos[] = {
      {"Ctrl+Shift+Space", "<Control><Shift>space"},
      {"  ctrl+alt+d ", "<Control><Alt>d"},
      {"Super+F5", "<Super>F5"},
      {"F9", "F9"},
      {"Alt+Shift+Ctrl+Super+1", "<Control><Shift><Alt><Super>1"},
      {"CmdOrCtrl+Num0", "<Control>KP_0"},
      {"Ctrl+`", "<Control>grave"},
      {"Ctrl+'", "<Control>apostrophe"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"Alt+Up", "<Alt>Up"},
      {"Ctrl+Enter", "<Control>Return"},
      {"Ctrl+Backspace", "<Control>BackSpace"},
      {"Ctrl+VolumeUp", "<Control>XF86AudioRaiseVolume"},
      {"Ctrl+NumpadAdd", "<Control>KP_Add"},
  };
  for (const auto& c : casos) {
    auto r = dictation::acelerador_de_gnome(c.combinacion);
    ASSERT_TRUE(r) << c.combinacion << ": " << r.error();
    EXPECT_EQ(r.valor(), c.acelerador) << c.combinacion;
  }
}

TEST(AceleradorDeGnome, LoQueNoSePuedeEscribir) {
  auto invalida = dictation::acelerador_de_gnome("Ctrl+");
  ASSERT_FALSE(invalida);
  EXPECT_EQ(invalida.error(), "atajo inválido «Ctrl+»: sobra un «+»");
  auto sin_nombre = dictation::acelerador_de_gnome("Ctrl+IntlRo");
  ASSERT_FALSE(sin_nombre);
  EXPECT_EQ(sin_nombre.error(), "GNOME no tiene nombre para la tecla de «Ctrl+IntlRo»: elige otra combinación");
}

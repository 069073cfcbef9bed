// Bounding a page's text before the desktop lays it out: whole characters,
// at most so many of them and so many lines, the cut marked with "…".
#include "base/texto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Acotar, CaracteresYLineas) {
  struct Caso {
    std::string entra;
    std::size_t caracteres, lineas;
    std::string sale;
  };
  const std::string mega(1 << 20, 'x');
  const Caso casos[] = {
      {"¿Borrar la carpeta?", 19, 1, "¿Borrar la carpeta?"},
      {"¿Borrar la carpeta?", 18, 1, "¿Borrar la carpet…"},
      // The ellipsis takes the last place; no blank is left before it.
      {"Borrar la carpeta", 11, 1, "Borrar la…"},
      // Whole characters, never half of one.
      {"ñññññ", 3, 1, "ññ…"},
      {"😀😀😀", 2, 1, "😀…"},
      {"uno\ndos\ntres", 100, 2, "uno\ndos…"},
      {"uno\ndos\ntres", 100, 3, "uno\ndos\ntres"},
      {"uno\n\n\n\n", 100, 2, "uno…"},
      {"", 10, 1, ""},
      {"abc", 0, 1, ""},
      {mega, 200, 1, std::string(199, 'x') + "…"},
      {std::string(200, 'x'), 200, 1, std::string(200, 'x')},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto::acotar(c.entra, c.caracteres, c.lineas), c.sale) << c.entra.substr(0, 40);
    EXPECT_LE(texto::longitud(texto::acotar(c.entra, c.caracteres, c.lineas)), c.caracteres);
  }
}

}  // namespace

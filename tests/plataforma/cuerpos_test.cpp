// Every command a page may call answers in the app as it starts: the
// dispatcher's table against the bodies the app registers. A command left
// without a body would only answer that it is not available yet.
#include <gtest/gtest.h>

#include "base/comandos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "plataforma/aplicacion.hpp"

namespace {

TEST(Cuerpos, CadaComandoDeLaTablaTieneSuCuerpoEnLaApp) {
  Estados estados;
  lib::Despachador d(estados);
  plataforma::registrar_todos_los_cuerpos(d);
  std::vector<std::string> sin_cuerpo;
  for (const auto& f : comandos::tabla())
    if (!d.tiene_cuerpo(f.nombre)) sin_cuerpo.emplace_back(f.nombre);
  EXPECT_TRUE(sin_cuerpo.empty()) << "sin cuerpo: " << ::testing::PrintToString(sin_cuerpo);
}

}  // namespace

/*
 * Checks that con_el_estado registers EnProceso and Cancelacion, and that obtener throws for an
 * unregistered type.
 */
#include "app/estados.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Estados, RegistroYEstadoSinRegistrar) {
  Estados e;
  con_el_estado(e);
  EXPECT_NO_THROW(e.obtener<EnProceso>());
  EXPECT_NO_THROW(e.obtener<Cancelacion>());
  EXPECT_THROW(e.obtener<int>(), EstadoNoRegistrado);
}

}  // namespace

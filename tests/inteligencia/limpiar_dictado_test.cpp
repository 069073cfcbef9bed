// The local model's pass over dictated text: what it asks, and that it never
// waits for a busy model.
#include <gtest/gtest.h>

#include "apoyo_inteligencia.hpp"
#include "inteligencia/limpiar_dictado.hpp"

using namespace inteligencia;
using prueba::ConModelo;

// The dictated text has six words, so the reply may take 3 × 6 + 16 = 34 tokens. The request goes
// out at temperature 0 and without JSON, and the answer is used as plain text.
TEST_F(ConModelo, ElDictadoPideSinJsonConTresTokensPorPalabraMasDieciseis) {
  con_ayudante();
  responde("{\"ok\":true,\"texto\":\"compra café\"}");
  auto r = limpiar_dictado(datos / "m.gguf", "compra leche, no, mejor dicho, café");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.valor(), "compra café");
  Pedido p{std::string(SISTEMA_DEL_DICTADO), "compra leche, no, mejor dicho, café", 3 * 6 + 16, 0.0f, false};
  EXPECT_EQ(pedido(0), peticion(datos / "m.gguf", p));
  EXPECT_EQ(SISTEMA_DEL_DICTADO.size(), 364u);
}

TEST_F(ConModelo, ConElModeloOcupadoFallaEnSeguidaSinPedirNada) {
  con_ayudante();
  responde("{\"ok\":true,\"texto\":\"x\"}");
  // Held until the test ends, so a call that waited for the lock would hang here instead of
  // failing at once.
  std::lock_guard ocupado(EN_USO);
  auto r = limpiar_dictado(datos / "m.gguf", "hola");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "el modelo local está ocupado con otra tarea");
  EXPECT_FALSE(hay_pedido(0));
}

// con_ayudante is not called, so the helper is missing; the message names the dictation as its
// use.
TEST_F(ConModelo, SinElAyudanteDiceParaQueSeUsa) {
  auto r = limpiar_dictado(datos / "m.gguf", "hola");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("falta el componente «kqqwen», que se usa para limpiar el dictado"), std::string::npos)
      << r.error();
}

// The local model's check of leftover self-corrections: when it is asked,
// what it is sent, and which answers are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictado/dictado_limpio.hpp"

using namespace dictado_limpio;

namespace {

// Stands in for the local model: records every text it is sent and answers
// with a fixed reply or failure.
struct Grabadora {
  std::vector<std::string> pedidos;
  Resultado<std::string> respuesta = std::string();
  Revisor revisor() {
    return [this](const std::string& t) {
      pedidos.push_back(t);
      return respuesta;
    };
  }
};

}  // namespace

TEST(RevisionQwen, CadaRespuesta) {
  const std::string dicho = "compra leche, no, mejor dicho, café";
  struct {
    Resultado<std::string> respuesta;
    ResultadoDeQwen esperado;
    std::string texto;
  } casos[] = {
      {std::string("  compra café \n"), {ResultadoDeQwen::Aceptado, {}}, "compra café"},
      {std::string("Compra café, por favor"), {ResultadoDeQwen::Rechazado, {}}, dicho},
      {std::string("Compra leche. No. Mejor dicho: café"), {ResultadoDeQwen::SinCambios, {}}, dicho},
      {std::string("café"), {ResultadoDeQwen::Rechazado, {}}, dicho},  // fewer than a third
      {std::string(""), {ResultadoDeQwen::Rechazado, {}}, dicho},
      {error("el modelo local está ocupado con otra tarea"),
       {ResultadoDeQwen::Fallo, "el modelo local está ocupado con otra tarea"}, dicho},
  };
  for (auto& c : casos) {
    auto [p, r] = revisar_lo_de_qwen(trocear(dicho), c.respuesta);
    EXPECT_EQ(r, c.esperado) << depurado(r);
    EXPECT_EQ(unir(p), c.texto);
  }
}

TEST(RevisionQwen, MenosDeUnTercioDeLasPalabrasSeRechaza) {
  const std::string doce = "uno dos tres cuatro cinco seis siete ocho nueve diez once doce";
  auto [p, r] = revisar_lo_de_qwen(trocear(doce), std::string("uno"));
  EXPECT_EQ(r.tipo, ResultadoDeQwen::Rechazado);
  auto [q, s] = revisar_lo_de_qwen(trocear(doce), std::string("uno dos tres cuatro"));
  EXPECT_EQ(s.tipo, ResultadoDeQwen::Aceptado);
  // A word said once may come back once only.
  auto [t, u] = revisar_lo_de_qwen(trocear("a b c"), std::string("a a"));
  EXPECT_EQ(u.tipo, ResultadoDeQwen::Rechazado);
}

TEST(RevisionQwen, ElModeloSeUsaUnaVezYSoloConUnMarcadorSobrante) {
  Grabadora g;
  g.respuesta = std::string("Compra café, té.");
  auto l = limpiar("compra leche, no, mejor dicho, café, perdón, té", g.revisor());
  ASSERT_EQ(g.pedidos.size(), 1u);
  EXPECT_EQ(g.pedidos[0], "compra leche, no, mejor dicho, café, perdón, té");
  ASSERT_TRUE(l.qwen);
  EXPECT_EQ(l.qwen->tipo, ResultadoDeQwen::Aceptado);
  EXPECT_EQ(l.texto, "Compra café, té.");
  EXPECT_EQ(linea_de_registro(l, 0.04),
            "[dictado] limpieza: órdenes 0 · muletillas 0 · correcciones 0 · elementos de lista 0 · qwen "
            "Some(Aceptado) · 0.0 ms");

  const char* sin_pedido[] = {
      "el lunes, no, el martes",  // the rules already did it
      ", no, café",               // a marker at the very start
      "hola. , no, café",         // right after a sentence end
      "compra leche, no, 3",      // no anchor for "3": the model is asked
  };
  Grabadora h;
  h.respuesta = error("el modelo local está ocupado con otra tarea");
  for (const char* t : {sin_pedido[0], sin_pedido[1], sin_pedido[2]}) {
    auto m = limpiar(t, h.revisor());
    EXPECT_FALSE(m.qwen) << t;
  }
  EXPECT_TRUE(h.pedidos.empty());
  auto m = limpiar(sin_pedido[3], h.revisor());
  ASSERT_TRUE(m.qwen);
  EXPECT_EQ(m.qwen->tipo, ResultadoDeQwen::Fallo);
  EXPECT_EQ(m.texto, "compra leche, no, 3");
  EXPECT_EQ(linea_de_registro(m, 2.0),
            "[dictado] limpieza: órdenes 0 · muletillas 0 · correcciones 0 · elementos de lista 0 · qwen "
            "Some(Fallo(\"el modelo local está ocupado con otra tarea\")) · 2.0 ms");
}

TEST(RevisionQwen, SinCambiosSeQuedaConElTextoDeLasReglas) {
  Grabadora g;
  g.respuesta = std::string("Compra leche; no; mejor dicho; café!");
  const std::string t = "compra leche, no, mejor dicho, café";
  auto l = limpiar(t, g.revisor());
  ASSERT_TRUE(l.qwen);
  EXPECT_EQ(l.qwen->tipo, ResultadoDeQwen::SinCambios);
  EXPECT_EQ(l.texto, t);
}

TEST(RevisionQwen, LaInstruccionMide364Bytes) { EXPECT_EQ(INSTRUCCION_DE_LIMPIEZA.size(), 364u); }

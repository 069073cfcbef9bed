// Applying polish to a locked meeting with the real lock: refused while the
// lock is closed; with its door open the change lands in a new bundle as a
// correction and the meeting is sealed again, nothing left in plain tables.
#include <gtest/gtest.h>

#include "base/despachador.hpp"
#include "candados/apoyo_candados.hpp"
#include "inteligencia/comandos.hpp"

namespace {

class PulidoConCandado : public prueba::Candados {
 protected:
  lib::Despachador despachador{estados};
  void SetUp() override {
    Candados::SetUp();
    inteligencia::registrar_comandos_de_inteligencia(despachador);
  }
  lib::Respuesta llamar(const std::string& cmd, lib::json args) {
    lib::Respuesta out;
    lib::Llamada l;
    l.comando = cmd;
    l.args = std::move(args);
    l.ventana = "main";
    l.responder = [&](lib::Respuesta r) { out = std::move(r); };
    EXPECT_TRUE(despachador.despachar(std::move(l)));
    return out;
  }
};

TEST_F(PulidoConCandado, SoloConLaPuertaAbiertaYVuelveASellarse) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  const lib::json cambios = lib::json::array({{{"turnId", ~std::int64_t{0}}, {"de", "secreta"}, {"a", "discreta"}}});
  auto r = llamar("apply_polish", {{"id", id}, {"cambios", cambios}});
  EXPECT_EQ(r.error, "Ábrela para editar: tiene candado y está cerrada");

  puertas().abrir_grabacion(id);
  r = llamar("apply_polish", {{"id", id}, {"cambios", cambios}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, 1u);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM corrections"), 0);
  auto p = abrir(id);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.valor().turnos.at(0).text, "la frase secreta del presupuesto");
  EXPECT_EQ(p.valor().turnos.at(0).corrected, "la frase discreta del presupuesto");
  ASSERT_EQ(p.valor().correcciones.size(), 2u);
  EXPECT_EQ(p.valor().correcciones.at(1).before, "la frase secreta del presupuesto");
  EXPECT_EQ(p.valor().correcciones.at(1).after, "la frase discreta del presupuesto");
}

}  // namespace

/*
 * Exercises path claims, the cancel flag and the startup report entirely in memory. Claims come
 * from one EnProceso, end through soltar or destruction, and the set of paths in use is then read
 * back with copia or contiene.
 */
#include "base/estado.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EnProceso, ReclamosQueSeSolapanEnAmbosOrdenes) {
  for (bool primero_el_primero : {true, false}) {
    EnProceso en;
    // Held by pointer so the test can destroy the claims in either order; plain locals would
    // always go in reverse order of declaration.
    auto a = std::make_unique<Reclamo>(en.reclamar({"/n/a.wav", "/n/b.wav"}));
    auto b = std::make_unique<Reclamo>(en.reclamar({"/n/a.wav"}));
    EXPECT_EQ(en.copia(), (std::set<std::string>{"/n/a.wav", "/n/b.wav"}));
    if (primero_el_primero) {
      a.reset();
      // b still holds a.wav: the first release must not free it.
      EXPECT_EQ(en.copia(), (std::set<std::string>{"/n/a.wav"}));
      b.reset();
    } else {
      b.reset();
      // The claim in a still covers both paths, so a.wav leaves the set only after its second
      // release.
      EXPECT_EQ(en.copia(), (std::set<std::string>{"/n/a.wav", "/n/b.wav"}));
      a.reset();
    }
    EXPECT_TRUE(en.copia().empty());
  }
}

TEST(EnProceso, ReclamoVacioYSoltarUnaSolaVez) {
  EnProceso en;
  { Reclamo r = en.reclamar({}); }
  EXPECT_TRUE(en.copia().empty());
  Reclamo r = en.reclamar({"/n/a.wav"});
  Reclamo movido = std::move(r);
  r.soltar();  // the moved-from claim holds nothing
  EXPECT_TRUE(en.contiene("/n/a.wav"));
  movido.soltar();
  movido.soltar();
  EXPECT_FALSE(en.contiene("/n/a.wav"));
}

// A conditional claim takes all of its paths or none of them.
TEST(EnProceso, ReclamarSiLibresNoTomaNadaSiUnaEstaEnUso) {
  EnProceso en;
  Reclamo otro = en.reclamar({"/n/b.wav"});
  EXPECT_FALSE(en.reclamar_si_libres({"/n/a.wav", "/n/b.wav"}).has_value());
  // a.wav was free, yet the refusal caused by b.wav must leave it unclaimed.
  EXPECT_FALSE(en.contiene("/n/a.wav"));
  auto libre = en.reclamar_si_libres({"/n/a.wav", "/n/a.wav.kqv"});
  ASSERT_TRUE(libre.has_value());
  EXPECT_TRUE(en.contiene("/n/a.wav") && en.contiene("/n/a.wav.kqv"));
  otro.soltar();
  libre->soltar();
  EXPECT_TRUE(en.copia().empty());
}

TEST(Cancelacion, SeQuedaPuestaHastaQueLaSiguienteTareaLaLimpia) {
  Cancelacion c;
  auto ref = c.referencia();
  c.pedir();
  // The reference was taken before the request and still sees it, so both share one flag.
  EXPECT_TRUE(ref->load());
  c.limpiar();
  EXPECT_FALSE(c.pedida());
}

TEST(Arranque, JsonEnSuOrden) {
  // Comparing the dumped text checks the key order too, and that a missing error is written as
  // null.
  EXPECT_EQ(Arranque{}.json().dump(), R"({"system":false,"systemStarting":false,"systemError":null})");
  EXPECT_EQ((Arranque{"sin permiso", true, true}.json().dump()),
            R"({"system":true,"systemStarting":true,"systemError":"sin permiso"})");
}

}  // namespace

#include <gtest/gtest.h>

#include <thread>

#include "grabacion/canal.hpp"

using recorder::Canal;

namespace {

// The audio callback never waits: once 64 packets wait, further offers are
// refused (and counted as dropped by the caller); only a sender that may wait
// (a format announcement) blocks until the writer makes room.
TEST(Canal, LlenoRechazaSinEsperarYEnviarEsperaSitio) {
  auto [tx, rx] = Canal<int>::crear(64);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(tx.intentar(i));
  EXPECT_FALSE(tx.intentar(64));
  std::atomic<bool> enviado{false};
  std::thread t([&, tx2 = tx]() mutable {
    enviado = tx2.enviar(99);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(enviado);
  int v;
  ASSERT_EQ(rx.recibir_durante(std::chrono::milliseconds(10), v), Canal<int>::Recibo::Mensaje);
  EXPECT_EQ(v, 0);
  t.join();
  EXPECT_TRUE(enviado);
}

TEST(Canal, SeDesconectaAlIrseElUltimoEmisorTrasVaciarse) {
  auto [tx, rx] = Canal<int>::crear(4);
  ASSERT_TRUE(tx.intentar(1));
  tx.soltar();
  int v;
  EXPECT_EQ(rx.recibir_durante(std::chrono::milliseconds(10), v), Canal<int>::Recibo::Mensaje);
  EXPECT_EQ(rx.recibir_durante(std::chrono::seconds(5), v), Canal<int>::Recibo::Desconectado);
}

TEST(Canal, SinReceptorNadaSeEntrega) {
  auto par = Canal<int>::crear(4);
  auto tx = par.first;
  { auto rx = std::move(par.second); }
  EXPECT_FALSE(tx.intentar(1));
  EXPECT_FALSE(tx.enviar(1));
}

}  // namespace

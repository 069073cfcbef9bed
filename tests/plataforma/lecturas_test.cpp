// A paste's reads: a clipboard manager reads every new copy at once, and
// that read is not the paste; the read that comes after the keystroke is.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plataforma/lecturas.hpp"

namespace {

using namespace std::chrono_literals;
using plataforma::Lecturas;

// The paste's steps as insertar takes them, with `gestor` reading the copy
// `retraso` after it took the clipboard and `app` (if any) after the
// keystroke; answers whether the paste counted as read.
bool pegar(Lecturas& l, std::uint64_t copia, std::chrono::milliseconds retraso, bool app) {
  const auto desde = Lecturas::Reloj::now();
  std::thread gestor([&] {
    std::this_thread::sleep_for(retraso);
    l.anotar(copia);
  });
  l.esperar_quietud(copia, desde, plataforma::QUIETUD_ANTES_DE_PEGAR, plataforma::TOPE_ANTES_DE_PEGAR);
  gestor.join();
  const auto vistas = l.cuantas(copia);
  std::thread pegado;
  if (app) pegado = std::thread([&] { l.anotar(copia); });
  const bool leida = l.esperar_otra(copia, vistas, 300ms);
  if (pegado.joinable()) pegado.join();
  return leida;
}

TEST(Lecturas, LaLecturaDeUnGestorDelPortapapelesNoEsElPegado) {
  Lecturas l;
  EXPECT_FALSE(pegar(l, 1, 5ms, false)) << "sin campo de texto delante, solo leyó el gestor";
  EXPECT_TRUE(pegar(l, 2, 5ms, true)) << "el gestor leyó y después pegó la app";
  EXPECT_FALSE(pegar(l, 3, 60ms, false)) << "un gestor algo lento";
}

TEST(Lecturas, SinGestorLaEsperaEsCortaYCuentaElPegado) {
  Lecturas l;
  const auto antes = Lecturas::Reloj::now();
  l.esperar_quietud(7, antes, 100ms, 400ms);
  const auto espero = Lecturas::Reloj::now() - antes;
  EXPECT_GE(espero, 100ms);
  EXPECT_LT(espero, 350ms);
  std::thread app([&] { l.anotar(7); });
  EXPECT_TRUE(l.esperar_otra(7, 0, 1s));
  app.join();
  // A reader that never stops holds the paste back no longer than the cap.
  const auto desde = Lecturas::Reloj::now();
  std::atomic<bool> seguir{true};
  std::thread insistente([&] {
    while (seguir) {
      l.anotar(8);
      std::this_thread::sleep_for(20ms);
    }
  });
  l.esperar_quietud(8, desde, 100ms, 400ms);
  seguir = false;
  insistente.join();
  EXPECT_LT(Lecturas::Reloj::now() - desde, 600ms);
}

}  // namespace

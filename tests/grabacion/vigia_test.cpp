/*
 * Checks how a running recording reacts when microphones come, go or change, using fake audio
 * devices in place of real ones. Each test registers devices and a system default, starts the
 * recording, then changes the devices and waits for the watcher thread to respond. The outcome is
 * read in three places: the stream open in the fake, the notice, and the problem text kept in the
 * recording's shared state. Devices have to be registered before arrancar(), since the start opens
 * one of them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fakes/audio_falso.hpp"
#include "grabacion/apoyo_wav.hpp"
#include "grabacion/microfono.hpp"

using namespace recorder;

namespace {

// Ids start at 1 because abierto() returns 0 when no stream is open.
constexpr DeviceId INTEGRADO = 1, USB = 2, AURICULAR = 3, ELEGIDO = 4;

using falso::mic;

// A recording whose watcher ticks every 20 ms over the fake devices.
struct Escena {
  // Declared before r, so it is destroyed after it: the recording and its watcher go first, while
  // the fake still exists.
  std::shared_ptr<falso::AudioFalso> a = falso::instalar();
  std::optional<Recording> r;

  // A failed assertion here leaves just this function, with r still empty, and sh() needs r to
  // hold a recording.
  void arrancar(std::optional<std::string> nombre = std::nullopt) {
    Opciones op;
    op.periodo_del_vigia = 0.02;
    auto x = start_inner(std::nullopt, std::move(nombre), std::nullopt, op);
    ASSERT_TRUE(x.ok()) << x.error();
    r.emplace(std::move(x.valor()));
  }
  Shared& sh() { return *r->shared(); }
  // Copies the text while holding the lock, because the watcher may replace the notice from its
  // own thread.
  std::optional<std::string> aviso() {
    std::lock_guard l(sh().m_notice);
    if (!sh().notice) return std::nullopt;
    return sh().notice->first;
  }
  std::optional<std::string> problema() {
    std::lock_guard l(sh().m_problem);
    return sh().problem;
  }
  DeviceId abierto() {
    auto u = a->ultimo();
    return u ? u->id : 0;
  }
  // Waits about seven 20 ms ticks. Used before checking that nothing changed, which cannot be
  // polled for.
  void quieto() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
};

TEST(Vigia, SigueElCambioDeEntradaDelSistema) {
  Escena e;
  e.a->poner(INTEGRADO, mic("MacBook Pro Microphone", TRANSPORTE_INTEGRADO));
  e.a->poner(USB, mic("Yeti"));
  e.a->entrada_por_defecto_es(INTEGRADO);
  e.arrancar();
  e.a->entrada_por_defecto_es(USB);
  ASSERT_TRUE(prueba::esperar_que([&] { return e.abierto() == USB; }));
  // Waited for separately: the new stream can be open before the shared state carries its name.
  ASSERT_TRUE(prueba::esperar_que([&] { return e.sh().dispositivo() == std::optional<std::string>("Yeti"); }));
  EXPECT_EQ(e.aviso(), std::optional<std::string>("cambiaste a «Yeti»: se sigue grabando tu voz desde ahí"));
  EXPECT_EQ(e.r->health().notice, e.aviso());
  // One open stream means the old microphone was closed, not left running beside the new one.
  EXPECT_EQ(e.a->abiertos().size(), 1u);
}

TEST(Vigia, ConMicrofonoElegidoNoSigueAlSistema) {
  Escena e;
  e.a->poner(INTEGRADO, mic("MacBook Pro Microphone", TRANSPORTE_INTEGRADO));
  e.a->poner(ELEGIDO, mic("Elegido"));
  e.a->entrada_por_defecto_es(INTEGRADO);
  e.arrancar(std::string("Elegido"));
  EXPECT_EQ(e.abierto(), ELEGIDO);
  e.a->poner(USB, mic("Yeti"));
  e.a->entrada_por_defecto_es(USB);
  e.quieto();
  EXPECT_EQ(e.abierto(), ELEGIDO);
  EXPECT_FALSE(e.aviso());

  // The chosen one is unplugged: the default takes over and stays.
  e.a->quitar(ELEGIDO);
  // USB was already the system default, ignored until now because a microphone had been chosen by
  // name.
  ASSERT_TRUE(prueba::esperar_que([&] { return e.abierto() == USB; }));
  ASSERT_TRUE(prueba::esperar_que([&] { return e.aviso().has_value(); }));
  EXPECT_EQ(*e.aviso(),
            "se desconectó «Elegido», el micrófono que elegiste en Ajustes: se sigue grabando tu voz desde «Yeti», el "
            "del sistema");
  e.a->poner(ELEGIDO, mic("Elegido"));
  e.quieto();
  EXPECT_EQ(e.abierto(), USB);
  // Once the chosen microphone is lost, the recording follows the system default as if none had
  // been chosen.
  e.a->entrada_por_defecto_es(INTEGRADO);
  ASSERT_TRUE(prueba::esperar_que([&] { return e.abierto() == INTEGRADO; }));
}

TEST(Vigia, NoSigueAUnAuricularBluetoothYLoAvisa) {
  Escena e;
  e.a->poner(INTEGRADO, mic("MacBook Pro Microphone", TRANSPORTE_INTEGRADO));
  e.a->entrada_por_defecto_es(INTEGRADO);
  e.arrancar();
  auto bt = mic("AirPods", TRANSPORTE_BLUETOOTH);
  bt.salida = true;
  e.a->poner(AURICULAR, bt);
  e.a->entrada_por_defecto_es(AURICULAR);
  ASSERT_TRUE(prueba::esperar_que([&] { return e.aviso().has_value(); }));
  EXPECT_EQ(*e.aviso(),
            "se conectó «AirPods»: se sigue grabando tu voz con «MacBook Pro Microphone» para que los audífonos no "
            "pasen a modo llamada");
  // The notice alone does not prove the stream stayed, so several more ticks pass before looking
  // at it.
  e.quieto();
  EXPECT_EQ(e.abierto(), INTEGRADO);
}

TEST(Vigia, SinMicrofonoLoDiceYVuelveCuandoHayUno) {
  Escena e;
  e.a->poner(USB, mic("Yeti"));
  e.a->entrada_por_defecto_es(USB);
  e.arrancar();
  e.a->quitar(USB);
  const std::string sin = "se desconectó «Yeti» y no hay otro micrófono: tu voz no se está grabando hasta que conectes uno";
  ASSERT_TRUE(prueba::esperar_que([&] { return e.problema() == sin; }));
  EXPECT_EQ(e.r->health().problem, std::optional<std::string>(sin));
  EXPECT_TRUE(e.a->abiertos().empty());

  e.a->poner(INTEGRADO, mic("MacBook Pro Microphone", TRANSPORTE_INTEGRADO));
  e.a->entrada_por_defecto_es(INTEGRADO);
  ASSERT_TRUE(prueba::esperar_que([&] { return e.abierto() == INTEGRADO; }));
  // The problem has to clear once a microphone is open again; from then on the loss of «Yeti» is
  // told as a notice.
  ASSERT_TRUE(prueba::esperar_que([&] { return !e.problema(); }));
  EXPECT_EQ(e.aviso(), std::optional<std::string>(
                           "se desconectó «Yeti»: se sigue grabando tu voz desde «MacBook Pro Microphone»"));
}

TEST(Vigia, UnDispositivoQueSePierdeSinNombre) {
  Escena e;
  auto anon = mic("x");
  anon.nombre.reset();
  e.a->poner(USB, anon);
  e.a->entrada_por_defecto_es(USB);
  e.arrancar();
  // The device is still registered here, so its loss is known through the stream's own error. With
  // no default left there is nothing to move to, and the text says "el micrófono" for want of a
  // name.
  e.a->ultimo()->ll.error(ErrorDeFlujo{true, "no disponible"});
  e.a->entrada_por_defecto_es(std::nullopt);
  const std::string sin =
      "se desconectó el micrófono y no hay otro micrófono: tu voz no se está grabando hasta que conectes uno";
  ASSERT_TRUE(prueba::esperar_que([&] { return e.problema() == sin; }));
}

TEST(Vigia, CambioDeFrecuenciaReabreElMismo) {
  Escena e;
  e.a->poner(USB, mic("Yeti", TRANSPORTE_USB, 48000));
  e.a->entrada_por_defecto_es(USB);
  e.arrancar();
  EXPECT_EQ(e.a->ultimo()->conf.rate, 48000u);
  // Registering the same id again replaces its rate, 48000 by 16000, without any change of
  // default.
  e.a->poner(USB, mic("Yeti", TRANSPORTE_USB, 16000));
  // Between closing the old stream and opening the new one nothing is open.
  ASSERT_TRUE(prueba::esperar_que([&] {
    auto u = e.a->ultimo();
    return u && u->conf.rate == 16000u;
  }));
  EXPECT_EQ(e.abierto(), USB);
  EXPECT_EQ(e.sh().input_rate.load(), 16000u);
  // The microphone is still the same one, so the user is told nothing.
  EXPECT_FALSE(e.aviso());
  EXPECT_EQ(e.a->abiertos().size(), 1u);
}

}  // namespace

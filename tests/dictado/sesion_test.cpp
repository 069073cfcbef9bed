// Dictation sessions over the scripted microphone: the commands' states and
// refusals, and a meeting recording and a dictation started at the same
// instant, in both orders, never both running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dictado/comandos.hpp"
#include "dictado/enganches.hpp"
#include "dictado/overlay.hpp"
#include "dictado/sesion.hpp"
#include "grabacion/apoyo_grabacion.hpp"

namespace {

using prueba::json;

class SesionDeDictado : public prueba::Grabadora {
 protected:
  std::vector<std::pair<std::string, json>> avisos;
  std::mutex m_avisos;

  void SetUp() override {
    prueba::Grabadora::SetUp();
    sin_sistema();
    dictado::enlazar(estados);
    dictado::registrar_comandos_de_dictado(despachador);
  }
  void TearDown() override {
    soltar_el_dictado();
    prueba::Grabadora::TearDown();
  }
  std::size_t microfonos_abiertos() { return audio->abiertos().size(); }
  bool dictando() { return dictation::dictando(estados); }
  bool grabando() { return static_cast<bool>(estados.obtener<Sessions>().bloquear()); }
  void soltar_el_dictado() {
    std::optional<recorder::Recording> r;
    auto& e = estados.obtener<dictation::DictationState>();
    auto l = e.bloquear();
    r.swap(e.recording);
  }
  void soltar_la_grabacion() { estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>()); }
};

TEST_F(SesionDeDictado, PararSinDictadoFallaYNoCambiaNada) {
  EXPECT_EQ(falla("stop_dictation"), "no hay dictado en curso");
  EXPECT_EQ(ok("dictation_status").dump(), R"({"dictating":false,"seconds":0.0})");
}

// The overlay's page, loaded after the event that made its window, asks
// what it last showed.
TEST_F(SesionDeDictado, ElEstadoDiceLoUltimoQueMostroElOverlay) {
  dictado::avisar_overlay(estados, "dictation://error", "no hay micrófono disponible");
  EXPECT_EQ(ok("dictation_status").dump(),
            R"({"dictating":false,"seconds":0.0,"lastEvent":{"event":"dictation://error","payload":"no hay micrófono disponible"}})");
}

TEST_F(SesionDeDictado, DosInicioSeguidosDejanUnaSolaGrabacion) {
  EXPECT_TRUE(ok("start_dictation").is_null());
  EXPECT_TRUE(ok("start_dictation").is_null());
  EXPECT_EQ(microfonos_abiertos(), 1u);
  esperar(1.0);
  const json s = ok("dictation_status");
  EXPECT_TRUE(s["dictating"].get<bool>());
  EXPECT_GT(s["seconds"].get<double>(), 0.5);
  EXPECT_LT(s["seconds"].get<double>(), 3.0);
}

TEST_F(SesionDeDictado, ConUnaGrabacionEnCursoNoSeDictaNiSeAbreElMicrofono) {
  ok("start_recording");
  ASSERT_TRUE(grabando());
  const auto antes = microfonos_abiertos();
  EXPECT_EQ(falla("start_dictation"), "hay una grabación en curso; no se puede dictar a la vez");
  EXPECT_EQ(microfonos_abiertos(), antes);
  EXPECT_FALSE(dictando());
}

TEST_F(SesionDeDictado, MientrasSeDictaNoSeGraba) {
  ok("start_dictation");
  EXPECT_EQ(falla("start_recording"), "estás dictando: termina el dictado (presiona el atajo otra vez) antes de grabar");
  EXPECT_FALSE(grabando());
}

TEST_F(SesionDeDictado, AlPararSinModeloElEstadoQuedaVacioYSePuedeEmpezarOtro) {
  ok("start_dictation");
  esperar(0.6);
  EXPECT_EQ(falla("stop_dictation"), "no hay modelo para dictado; descarga uno en Ajustes");
  EXPECT_FALSE(dictando());
  EXPECT_EQ(microfonos_abiertos(), 0u);
  ok("start_dictation");
  EXPECT_TRUE(dictando());
}

TEST_F(SesionDeDictado, UnDictadoParadoAntesDeQueLlegueAudioNoCapturaNada) {
  microfono.parar();
  ok("start_dictation");
  EXPECT_EQ(falla("stop_dictation"), "no se capturó audio — ¿está concedido el permiso de micrófono?");
  EXPECT_FALSE(dictando());
}

TEST_F(SesionDeDictado, ApagarElDictadoCancelaElQueGraba) {
  ok("start_dictation");
  dictado::cancelar_dictado(estados);
  EXPECT_FALSE(dictando());
  EXPECT_EQ(microfonos_abiertos(), 0u);
  EXPECT_EQ(estados.obtener<dictado::UltimoAvisoDelOverlay>().ver()->first, "dictation://cancelled");
  EXPECT_EQ(estados.obtener<dictado::UltimoAvisoDelOverlay>().ver()->second,
            json("Dictado cancelado: se apagó el atajo de dictado"));
}

// Both starts released at the same instant, each order first: exactly one of
// them wins every time and the other answers its refusal. The microphone
// check, which both starts make between looking at the other and storing
// their own, takes a while here, so that without one lock around both the
// second start would look while the first is still opening.
TEST_F(SesionDeDictado, GrabarYDictarALaVezNuncaArrancanLosDos) {
  enganches->exigir_microfono = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return std::optional<std::string>();
  };
  for (int orden = 0; orden < 2; ++orden) {
    for (int vuelta = 0; vuelta < 6; ++vuelta) {
      std::atomic<int> listos{0};
      lib::Respuesta dictado, grabacion;
      auto salida = [&] {
        listos.fetch_add(1);
        while (listos.load() < 2) {
        }
      };
      std::thread a([&] {
        salida();
        if (orden == 1) std::this_thread::yield();
        dictado = llamar("start_dictation");
      });
      std::thread b([&] {
        salida();
        if (orden == 0) std::this_thread::yield();
        grabacion = llamar("start_recording");
      });
      a.join();
      b.join();
      SCOPED_TRACE("orden " + std::to_string(orden) + " vuelta " + std::to_string(vuelta));
      ASSERT_NE(dictado.ok, grabacion.ok);
      EXPECT_EQ(dictando(), dictado.ok);
      EXPECT_EQ(grabando(), grabacion.ok);
      if (dictado.ok)
        EXPECT_EQ(grabacion.error, "estás dictando: termina el dictado (presiona el atajo otra vez) antes de grabar");
      else
        EXPECT_EQ(dictado.error, "hay una grabación en curso; no se puede dictar a la vez");
      soltar_el_dictado();
      soltar_la_grabacion();
      ASSERT_FALSE(dictando());
      ASSERT_FALSE(grabando());
    }
  }
}

// The narrow window: a dictation has looked at the recordings, found none,
// and not yet stored its own (its state is held here, as a status read
// would). A recording that starts now must not get as far as looking at the
// recordings and dictations, or both would run: it waits for the whole
// dictation start, the recordings stay free meanwhile, and it is refused.
TEST_F(SesionDeDictado, UnaGrabacionEsperaAQueTermineDeEmpezarElDictado) {
  lib::Respuesta dictado, grabacion;
  std::thread a, b;
  std::atomic<bool> libres{false};
  {
    auto& estado = estados.obtener<dictation::DictationState>();
    auto l = estado.bloquear();
    a = std::thread([&] { dictado = llamar("start_dictation"); });
    esperar(0.1);
    b = std::thread([&] { grabacion = llamar("start_recording"); });
    esperar(0.2);
    std::thread c([&] {
      auto g = estados.obtener<Sessions>().bloquear();
      libres = true;
    });
    esperar(0.2);
    EXPECT_TRUE(libres.load()) << "the recording start looked while the dictation was starting";
    l.unlock();
    c.join();
  }
  a.join();
  b.join();
  EXPECT_TRUE(dictado.ok) << dictado.error;
  EXPECT_FALSE(grabacion.ok);
  EXPECT_EQ(grabacion.error, "estás dictando: termina el dictado (presiona el atajo otra vez) antes de grabar");
}

}  // namespace

// The recogniser end to end with the generated tiny model: real whisper.cpp
// runs over spoken sentences, with progress, cancellation and the pool.
#include <gtest/gtest.h>

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/pool.hpp"
#include "base/estado.hpp"

namespace {

class Reconocedor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); }
  asr::Contexto contexto() {
    static asr::ModelPool pool;
    auto c = pool.get(apoyo::modelo_whisper_diminuto());
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return c.valor();
  }
  static std::vector<float> pista() { return apoyo::dos_frases(); }
};

TEST_F(Reconocedor, UnaPistaSeTranscribeConAvanceCrecienteHasta99) {
  auto x = pista();
  std::vector<int> avances;
  asr::Seguimiento seg;
  seg.avisar = [&](std::uint8_t p) { avances.push_back(p); };
  auto r = asr::transcribe_samples_seguido(contexto(), x, "es", std::string("Reunión semanal."), std::move(seg));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& t = r.valor();
  EXPECT_NEAR(t.segundos_de_audio, static_cast<double>(x.size()) / 16000.0, 1e-9);
  EXPECT_GT(t.segundos_de_proceso, 0.0);
  EXPECT_GT(t.velocidad, 0.0);
  ASSERT_FALSE(avances.empty());
  for (std::size_t i = 1; i < avances.size(); ++i) EXPECT_GT(avances[i], avances[i - 1]);
  EXPECT_LE(avances.back(), 99);
  EXPECT_EQ(avances.back(), 99);
  const double fin = static_cast<double>(x.size()) / 16000.0;
  // The garbage text still lands where the voice was, not in the leading second of silence.
  ASSERT_FALSE(t.segments.empty());
  EXPECT_GE(t.segments.front().start, 0.5);
  for (const auto& s : t.segments) {
    EXPECT_GE(s.start, 0.0);
    EXPECT_LE(s.end, fin);
    EXPECT_LE(s.start, s.end);
    EXPECT_FALSE(s.speaker.has_value());
    for (const auto& w : s.words) {
      EXPECT_GE(w.p, 0.0);
      EXPECT_LE(w.p, 1.0);
      EXPECT_GE(w.t, 0.0);
      EXPECT_LE(w.t, s.end - s.start + 1e-9);
    }
  }
}

TEST_F(Reconocedor, CuatroPaquetesAvanzanSinRepetirYSinLlegarA100) {
  // Four voiced regions of 20 s: two never fit one 28-second package.
  auto frase = apoyo::muestras_habladas("seguimos con el siguiente punto del orden del día", "es");
  vad::Recorte r;
  const std::size_t region = 20 * 16000;
  for (int i = 0; i < 4; ++i) {
    std::size_t inicio = static_cast<std::size_t>(i) * (region + 16000);
    r.regiones.push_back({inicio, inicio + region});
    for (std::size_t k = 0; k < region; ++k) r.muestras.push_back(frase[k % frase.size()]);
  }
  std::vector<int> avances;
  asr::Seguimiento seg;
  seg.avisar = [&](std::uint8_t p) { avances.push_back(p); };
  auto t = asr::transcribir_recortado(contexto(), r, r.regiones.back().second, "es", std::nullopt,
                                      std::chrono::steady_clock::now(), std::move(seg));
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_GE(avances.size(), 4u);
  for (std::size_t i = 1; i < avances.size(); ++i) EXPECT_GT(avances[i], avances[i - 1]);
  EXPECT_EQ(avances.back(), 99);
  // Each package ends with its own share: 25 %, 50 % and 75 % are reached on the way.
  for (int hito : {25, 50, 75}) EXPECT_NE(std::find(avances.begin(), avances.end(), hito), avances.end()) << hito;
}

TEST_F(Reconocedor, LaMismaPistaDaLosMismosTurnos) {
  auto x = pista();
  auto a = asr::transcribe_samples_seguido(contexto(), x, "es+en", std::nullopt, {});
  auto b = asr::transcribe_samples_seguido(contexto(), x, "es+en", std::nullopt, {});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.valor().segments, b.valor().segments);
}

// whisper.cpp's OpenMP team stays alive with the thread that computed; teams
// left behind by threads that once transcribed make the OpenMP runtime stop
// spinning at the barriers of every later run, which then takes two to three
// times as long. A track leaves no thread behind on the thread that asked.
TEST_F(Reconocedor, UnaPistaNoDejaHilosVivosDetras) {
  const auto hilos_del_proceso = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator{});
  };
  auto c = contexto();
  auto x = pista();
  // A thread that stays alive while its threads are counted, as a pool's does.
  std::thread([&] {
    const auto antes = hilos_del_proceso();
    auto r = asr::transcribe_samples_seguido(c, x, "es", std::nullopt, {});
    ASSERT_TRUE(r.ok()) << r.error();
    // The team's threads end right after the thread that led it.
    auto despues = hilos_del_proceso();
    for (int i = 0; i < 100 && despues > antes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      despues = hilos_del_proceso();
    }
    EXPECT_EQ(despues, antes);
  }).join();
}

TEST_F(Reconocedor, CancelarAntesNoMiraLasMuestras) {
  Cancelacion cancelacion;
  cancelacion.pedir();
  asr::Seguimiento seg;
  seg.cancelacion = cancelacion.referencia();
  bool avisado = false;
  seg.avisar = [&](std::uint8_t) { avisado = true; };
  auto r = asr::transcribe_samples_seguido(contexto(), pista(), "es", std::nullopt, std::move(seg));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), asr::CANCELADA);
  EXPECT_FALSE(avisado);
}

TEST_F(Reconocedor, CancelarDuranteLaPrimeraPasadaLaDetiene) {
  Cancelacion cancelacion;
  asr::Seguimiento seg;
  seg.cancelacion = cancelacion.referencia();
  int avisos = 0;
  // The user cancels as soon as the first percentage shows.
  seg.avisar = [&](std::uint8_t) {
    ++avisos;
    cancelacion.pedir();
  };
  auto r = asr::transcribe_samples_seguido(contexto(), pista(), "es", std::nullopt, std::move(seg));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), asr::CANCELADA);
  EXPECT_GE(avisos, 1);
}

TEST_F(Reconocedor, UnaPistaSinVozQueNoDebeMandarseFallaSinEstado) {
  vad::Recorte sin_voz;
  sin_voz.muestras = apoyo::silencio(2.0);
  sin_voz.regiones = {{0, sin_voz.muestras.size()}};
  sin_voz.sin_voz = true;
  asr::Seguimiento seg;
  seg.omitir_sin_voz = true;
  auto r = asr::transcribir_recortado(contexto(), sin_voz, sin_voz.muestras.size(), "es", std::nullopt,
                                      std::chrono::steady_clock::now(), std::move(seg));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), asr::SIN_VOZ);

  // Without the flag the whole track is recognised as one region.
  auto entera = asr::transcribir_recortado(contexto(), sin_voz, sin_voz.muestras.size(), "es", std::nullopt,
                                           std::chrono::steady_clock::now(), {});
  EXPECT_TRUE(entera.ok());
}

TEST_F(Reconocedor, UnaFraseCortaSeRellenaYLlegaAWhisper) {
  // 0.6 s of speech: whisper.cpp alone would skip it without a word.
  auto frase = apoyo::muestras_habladas("sí", "es");
  frase.resize(std::min<std::size_t>(frase.size(), 9600));
  ASSERT_LT(frase.size(), 16000u);
  asr::Pasada pasada;
  pasada.muestras = frase;
  pasada.contexto = contexto().get();
  pasada.avance = std::make_shared<asr::Avance>();
  std::vector<int> avances;
  pasada.avance->aviso = [&](std::uint8_t p) { avances.push_back(p); };
  whisper_state* st = whisper_init_state(pasada.contexto);
  auto r = pasada.transcribir(st, {"es", 0, frase.size()});
  whisper_free_state(st);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(r.valor().segmentos, 1);
  EXPECT_EQ(avances.back(), 99);
}

TEST_F(Reconocedor, UnPaqueteVacioFallaComoUnaPasadaFallida) {
  std::vector<float> x(32000, 0.0f);
  asr::Pasada pasada;
  pasada.muestras = x;
  pasada.contexto = contexto().get();
  whisper_state* st = whisper_init_state(pasada.contexto);
  auto r = pasada.transcribir(st, {"es", 100, 100});
  whisper_free_state(st);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "falló la transcripción: Input sample buffer was empty.");
}

TEST(TextoDeFallo, CadaCodigoTieneSuTexto) {
  EXPECT_EQ(asr::texto_de_fallo(-1), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(asr::texto_de_fallo(7), "Failed to run the encoder.");
  EXPECT_EQ(asr::texto_de_fallo(8), "Failed to run the decoder.");
  EXPECT_EQ(asr::texto_de_fallo(-6), "Generic whisper error. Varies depending on the function. Error code: -6");
}

TEST(AvisarAvance, SoloMandaPorcentajesQueCrecen) {
  asr::Avance a;
  std::vector<int> vistos;
  a.aviso = [&](std::uint8_t p) { vistos.push_back(p); };
  // A package [16000, 48000) of a 64,000-sample buffer at whisper.cpp's 0, 37 and 100.
  for (double pos : {16000.0, 27840.0, 48000.0, 48000.0, 10.0, 64000.0, 1e9}) asr::avisar_avance(a, 64000, pos);
  EXPECT_EQ(vistos, (std::vector<int>{25, 43, 75, 99}));
  asr::Avance vacio;
  std::vector<int> otros;
  vacio.aviso = [&](std::uint8_t p) { otros.push_back(p); };
  asr::avisar_avance(vacio, 0, 0.5);
  asr::avisar_avance(vacio, 0, 1.0);
  EXPECT_EQ(otros, (std::vector<int>{50, 99}));
}

}  // namespace

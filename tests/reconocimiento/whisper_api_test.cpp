// The generated tiny model against whisper.cpp's own C API: it must load and
// transcribe, so every recogniser test below stands on a model that works.
#include <gtest/gtest.h>

#include <whisper.h>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "audio/audio.hpp"

namespace {

// Loads the model on the CPU and without a state. The caller makes its states with
// whisper_init_state and frees them before the context.
whisper_context* cargar(const std::filesystem::path& ruta) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  return whisper_init_from_file_with_params_no_state(ruta.c_str(), cp);
}

TEST(WhisperApi, ElModeloDiminutoCargaYTranscribeVozGenerada) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto modelo = apoyo::modelo_whisper_diminuto();
  whisper_context* ctx = cargar(modelo);
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(whisper_is_multilingual(ctx));
  whisper_state* st = whisper_init_state(ctx);
  ASSERT_NE(st, nullptr);

  auto voz = apoyo::muestras_habladas("hola, esto es una prueba de la reunión de hoy", "es");
  // More than 16000 samples means over one second of audio at 16 kHz.
  ASSERT_GT(voz.size(), 16000u);

  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = 2;
  p.language = "es";
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.token_timestamps = true;
  int progresos = 0;
  // The C API takes a plain function pointer, so the lambda captures nothing and reaches the
  // counter through the user data pointer. The counter must outlive each run that uses p, the
  // second one included.
  p.progress_callback = [](whisper_context*, whisper_state*, int, void* d) { ++*static_cast<int*>(d); };
  p.progress_callback_user_data = &progresos;
  EXPECT_EQ(whisper_full_with_state(ctx, st, p, voz.data(), static_cast<int>(voz.size())), 0);
  EXPECT_GE(progresos, 1);
  // Zero segments is accepted: this asks that the run works, not that the tiny model recognises
  // words.
  EXPECT_GE(whisper_full_n_segments_from_state(st), 0);

  // A fresh state on the same samples gives the same text: the model and
  // whisper.cpp's sampling seed are fixed.
  auto texto = [&](whisper_state* s) {
    std::string t;
    for (int i = 0; i < whisper_full_n_segments_from_state(s); ++i)
      t += whisper_full_get_segment_text_from_state(s, i);
    return t;
  };
  std::string primero = texto(st);
  // The second state shares the context but none of the first run's results, so equal texts cannot
  // come from leftovers.
  whisper_state* otro = whisper_init_state(ctx);
  ASSERT_EQ(whisper_full_with_state(ctx, otro, p, voz.data(), static_cast<int>(voz.size())), 0);
  EXPECT_EQ(primero, texto(otro));
  whisper_free_state(otro);

  // States go before the context they were made from.
  whisper_free_state(st);
  whisper_free(ctx);
}

TEST(WhisperApi, ElModeloDeVozSeCargaYSegmenta) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto voz = apoyo::muestras_habladas("good morning everyone", "en");
  struct Caso {
    apoyo::Voz voz;
    bool con_segmentos;
  };
  // The two models differ only in their answer, so the same speech must give segments with one and
  // none with the other.
  for (Caso c : {Caso{apoyo::Voz::siempre, true}, Caso{apoyo::Voz::nunca, false}}) {
    whisper_vad_context_params cp = whisper_vad_default_context_params();
    cp.n_threads = 1;
    cp.use_gpu = false;
    whisper_vad_context* v = whisper_vad_init_from_file_with_params(apoyo::modelo_vad(c.voz).c_str(), cp);
    ASSERT_NE(v, nullptr);
    whisper_vad_segments* s = whisper_vad_segments_from_samples(
        v, whisper_vad_default_params(), voz.data(), static_cast<int>(voz.size()));
    // Finding no voice is still a result: the list must exist and be empty, since null would mean
    // that the detection failed.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(whisper_vad_segments_n_segments(s) > 0, c.con_segmentos);
    whisper_vad_free_segments(s);
    whisper_vad_free(v);
  }
}

TEST(WhisperApi, ElEjemploDeLaBibliotecaSeDecodificaEntero) {
  auto r = audio::decode_to_mono_16k(std::string(NUVARO_WHISPER_DIR) + "/samples/jfk.mp3");
  ASSERT_TRUE(r.ok()) << r.error();
  // 176000 samples at 16 kHz are 11 seconds. The exact count shows that decoding neither drops the
  // tail nor pads it.
  EXPECT_EQ(r.valor().size(), 176000u);
}

}  // namespace

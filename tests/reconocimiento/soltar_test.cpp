// Freeing the loaded speech models before the local language model runs.
#include <gtest/gtest.h>

#include <whisper.h>

#include "apoyo/biblioteca.hpp"
#include "apoyo/modelos.hpp"
#include "base/estado.hpp"
#include "biblioteca/db.hpp"
#include "reconocimiento/pool.hpp"
#include "reconocimiento/soltar.hpp"

TEST(SoltarWhisper, ConLaColaVaciaSeVaciaElPoolYSinModelosNoHaceNada) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  Estados estados;
  auto pool = estados.crear<asr::ModelPool>();
  // Without a library nothing is touched.
  ASSERT_TRUE(pool->get(apoyo::modelo_whisper_diminuto()).ok());
  // No library is registered yet, so the call returns with the model still in the pool.
  soltar_whisper_antes_de_qwen(estados);
  EXPECT_EQ(pool->cargados(), 1u);

  const auto carpeta = apoyo::carpeta_nueva("soltar");
  ASSERT_NO_FATAL_FAILURE(prueba::abrir_biblioteca(estados, carpeta, std::nullopt));
  // Now there is a library with no jobs waiting, so nothing needs the speech model and the pool is
  // emptied.
  soltar_whisper_antes_de_qwen(estados);
  EXPECT_EQ(pool->cargados(), 0u);
  // A second call finds an empty pool and must do no harm.
  soltar_whisper_antes_de_qwen(estados);
  EXPECT_EQ(pool->cargados(), 0u);
}

// The pool of loaded models: one load per file, eviction of another path to
// the same file, and the user's texts for files that do not load.
#include <gtest/gtest.h>

#include <ggml-backend.h>
#include <unistd.h>
#include <whisper.h>

#include <fstream>

#include "apoyo/modelos.hpp"
#include "reconocimiento/pool.hpp"

namespace fs = std::filesystem;

namespace {

class Pool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); }
};

TEST_F(Pool, DosPeticionesDelMismoArchivoCompartenElContexto) {
  asr::ModelPool pool;
  auto ruta = apoyo::modelo_whisper_diminuto();
  auto a = pool.get(ruta);
  auto b = pool.get(ruta);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.valor().get(), b.valor().get());
  EXPECT_EQ(pool.cargados(), 1u);
}

TEST_F(Pool, OtraRutaAlMismoArchivoCargaDeNuevoYDesalojaLaPrimera) {
  asr::ModelPool pool;
  auto dir = apoyo::carpeta_nueva("pool");
  auto ruta = apoyo::modelo_whisper_diminuto();
  fs::create_symlink(ruta, dir / "enlace.bin");
  auto a = pool.get(ruta);
  auto b = pool.get(dir / "enlace.bin");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.valor().get(), b.valor().get());
  EXPECT_EQ(pool.cargados(), 1u);
  // The first path now loads again: its entry was evicted.
  auto c = pool.get(ruta);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(c.valor().get(), a.valor().get());
}

TEST_F(Pool, SoltarYVaciarNoQuitanElContextoAQuienLoUsa) {
  asr::ModelPool pool;
  auto ruta = apoyo::modelo_whisper_diminuto();
  auto a = pool.get(ruta);
  ASSERT_TRUE(a.ok());
  pool.keep_only();
  EXPECT_EQ(pool.cargados(), 0u);
  // The holder still decodes with it.
  whisper_state* st = whisper_init_state(a.valor().get());
  EXPECT_NE(st, nullptr);
  whisper_free_state(st);
  auto b = pool.get(ruta);
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a.valor().get(), b.valor().get());
  pool.soltar(ruta);
  EXPECT_EQ(pool.cargados(), 0u);
}

TEST_F(Pool, AlSalirSeVaciaYDiceSiAlguienUsaUnModelo) {
  asr::ModelPool pool;
  auto ruta = apoyo::modelo_whisper_diminuto();
  {
    auto a = pool.get(ruta);
    ASSERT_TRUE(a.ok());
  }
  EXPECT_TRUE(pool.vaciar());  // only the pool held it
  EXPECT_EQ(pool.cargados(), 0u);
  EXPECT_TRUE(pool.vaciar());   // an empty pool has nothing in use

  auto en_uso = pool.get(ruta);
  ASSERT_TRUE(en_uso.ok());
  EXPECT_FALSE(pool.vaciar());  // a transcription still holds it
  EXPECT_EQ(pool.cargados(), 0u);
  EXPECT_EQ(en_uso.valor().use_count(), 1);  // the holder keeps it alive
}

TEST_F(Pool, LosArchivosQueNoCarganDanElTextoDelUsuario) {
  asr::ModelPool pool;
  auto dir = apoyo::carpeta_nueva("pool-malo");
  std::ofstream(dir / "ggml-small.bin") << "no es un modelo";
  struct Caso {
    fs::path ruta;
    std::string esperado;
  };
  const std::string cola =
      "). El archivo puede estar dañado aunque Ajustes no lo marque: da clic en «Volver a descargar» en "
      "Ajustes › Modelo de transcripción.";
  std::string invalida = (dir / "mal").string() + "\xff\xfe.bin";
  Caso casos[] = {
      {dir / "ggml-small.bin", "No se pudo cargar el modelo «ggml-small.bin» (Failed to create a new whisper context." + cola},
      {dir / "falta.bin", "No se pudo cargar el modelo «falta.bin» (Failed to create a new whisper context." + cola},
      {fs::path(invalida), "ruta de modelo inválida"},
  };
  for (const auto& c : casos) {
    auto r = pool.get(c.ruta);
    ASSERT_FALSE(r.ok()) << c.ruta;
    EXPECT_EQ(r.error(), c.esperado);
  }
  EXPECT_EQ(pool.cargados(), 0u);
}

}  // namespace

// The processor backend's first start, on a worker thread in the app, may
// not add to the environment while other threads read it: once prepared,
// the environment's array stays where it was.
TEST(EntornoDeGgml, ElPrimerDispositivoNoMueveElEntorno) {
  ::unsetenv("KMP_BLOCKTIME");
  asr::preparar_el_entorno();
  char** antes = environ;
  ASSERT_GT(ggml_backend_dev_count(), 0u);
  EXPECT_EQ(environ, antes);
  EXPECT_STREQ(std::getenv("KMP_BLOCKTIME"), "200");
}

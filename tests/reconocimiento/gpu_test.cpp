// The recogniser on a Vulkan GPU and its way back to the processor. Mesa's
// software Vulkan (lavapipe) stands in for a GPU: ggml leaves software
// devices out unless GGML_VK_VISIBLE_DEVICES names them, so each test chooses
// what ggml sees before its first look (every test runs in a process of its
// own). With a build for the processor only, these tests have nothing to run.
#include <gtest/gtest.h>

#include <whisper.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "base/registro.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/pool.hpp"

namespace {

std::string leer(const std::filesystem::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Gpu : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef NUVARO_VULKAN
    GTEST_SKIP() << "built without the Vulkan back end";
#endif
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    registro::abrir_en(apoyo::carpeta_nueva("gpu-registro"));
  }
  // Shows lavapipe to ggml as its GPU; it must be there on the machines that
  // run the suite (scripts/install-deps.sh installs it).
  static std::string con_lavapipe() {
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
    const std::string donde = asr::donde_se_transcribe();
    EXPECT_EQ(donde.rfind("En la GPU (", 0), 0u) << donde << ": no Vulkan device (mesa-vulkan-drivers)";
    return donde.substr(11, donde.size() - 12);
  }
  static std::string registro_escrito() { return leer(*registro::objetivo()); }
};

TEST_F(Gpu, LaMismaPistaDaLosMismosTurnosEnLaGpuQueEnElProcesador) {
  const std::string gpu = con_lavapipe();
  auto c = asr::cargar_contexto(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(asr::gpu_de(c.valor()), gpu);
  auto cpu = asr::en_el_procesador(c.valor());
  ASSERT_TRUE(cpu.ok()) << cpu.error();
  EXPECT_EQ(asr::gpu_de(cpu.valor()), "");
  EXPECT_NE(cpu.valor().get(), c.valor().get());

  const auto x = apoyo::dos_frases();
  auto en_gpu = asr::transcribe_samples_seguido(c.valor(), x, "es", std::string("Reunión semanal."), {});
  auto en_cpu = asr::transcribe_samples_seguido(cpu.valor(), x, "es", std::string("Reunión semanal."), {});
  ASSERT_TRUE(en_gpu.ok()) << en_gpu.error();
  ASSERT_TRUE(en_cpu.ok()) << en_cpu.error();
  const auto& a = en_gpu.valor().segments;
  const auto& b = en_cpu.valor().segments;
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  // The same turns: the same words at the same times. Each word's confidence
  // may differ in its last digit (the GPU sums attention in half precision).
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_FALSE(a[i].text.empty()) << i;
    EXPECT_EQ(a[i].text, b[i].text) << i;
    EXPECT_DOUBLE_EQ(a[i].start, b[i].start) << i;
    EXPECT_DOUBLE_EQ(a[i].end, b[i].end) << i;
    ASSERT_EQ(a[i].words.size(), b[i].words.size()) << i;
    for (std::size_t k = 0; k < a[i].words.size(); ++k) {
      EXPECT_DOUBLE_EQ(a[i].words[k].t, b[i].words[k].t) << i << " " << k;
      EXPECT_NEAR(a[i].words[k].p, b[i].words[k].p, 0.02) << i << " " << k;
    }
  }
  EXPECT_NE(registro_escrito().find("[asr] se transcribe en la GPU: " + gpu), std::string::npos);
  EXPECT_EQ(asr::donde_se_transcribe(), "En la GPU (" + gpu + ")");
}

#ifdef NUVARO_TEST_HOOKS
// A GPU that cannot take the model: one whose free memory (as the hook gives
// it) does not hold the model, and one whose load fails.
TEST_F(Gpu, SiLaGpuNoPuedeCargarElModeloSeCargaEnElProcesador) {
  setenv("NUVARO_PRUEBA_GPU_LIBRE", "1000000", 1);
  const std::string gpu = con_lavapipe();
  auto c = asr::cargar_contexto(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(asr::gpu_de(c.valor()), "");
  auto r = asr::transcribe_samples_seguido(c.valor(), apoyo::dos_frases(), "es", std::nullopt, {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.valor().segments.empty());
  const std::string log = registro_escrito();
  EXPECT_NE(log.find("[asr] la GPU " + gpu + " no pudo cargar el modelo: se carga en el procesador"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[asr] se transcribe en el procesador"), std::string::npos);
  EXPECT_NE(log.find("[asr] la GPU " + gpu + " tiene 0 MB libres y el modelo necesita "), std::string::npos) << log;
  EXPECT_EQ(asr::donde_se_transcribe(), "En el procesador (la GPU " + gpu + " no pudo cargar el modelo)");

  // Room enough, but the device cannot be opened (the hook raises what ggml
  // raises then).
  unsetenv("NUVARO_PRUEBA_GPU_LIBRE");
  setenv("NUVARO_PRUEBA_GPU", "no-carga", 1);
  auto otro = asr::cargar_contexto(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(otro.ok()) << otro.error();
  EXPECT_EQ(asr::gpu_de(otro.valor()), "");
  auto r2 = asr::transcribe_samples_seguido(otro.valor(), apoyo::dos_frases(), "es", std::nullopt, {});
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(r2.valor().segments, r.valor().segments);
  EXPECT_NE(registro_escrito().find("[asr] la GPU falló al cargar el modelo: vk::PhysicalDevice::createDevice: "
                                    "ErrorInitializationFailed"),
            std::string::npos);
  EXPECT_EQ(asr::donde_se_transcribe(), "En el procesador (la GPU " + gpu + " no pudo cargar el modelo)");
  // Once the GPU loads a model again, it is where transcriptions run.
  unsetenv("NUVARO_PRUEBA_GPU");
  auto de_nuevo = asr::cargar_contexto(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(de_nuevo.ok());
  EXPECT_EQ(asr::gpu_de(de_nuevo.valor()), gpu);
  EXPECT_EQ(asr::donde_se_transcribe(), "En la GPU (" + gpu + ")");

  // A file neither the GPU nor the processor can read is the file's fault,
  // not the GPU's.
  const auto roto = apoyo::carpeta_nueva("gpu-modelo-roto") / "ggml-roto.bin";
  std::ofstream(roto, std::ios::binary) << std::string(4096, 'x');
  EXPECT_FALSE(asr::cargar_contexto(roto).ok());
  EXPECT_EQ(asr::donde_se_transcribe(), "En la GPU (" + gpu + ")");
}
#endif

TEST_F(Gpu, SinGpuSeCargaYSeTranscribeEnElProcesador) {
  setenv("GGML_VK_VISIBLE_DEVICES", "99", 1);  // names no device
  EXPECT_EQ(asr::donde_se_transcribe(), "En el procesador");
  auto c = asr::cargar_contexto(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(asr::gpu_de(c.valor()), "");
  auto r = asr::transcribe_samples_seguido(c.valor(), apoyo::dos_frases(), "es", std::nullopt, {});
  ASSERT_TRUE(r.ok()) << r.error();
}

#ifdef NUVARO_TEST_HOOKS
// A GPU that fails while it transcribes (the hook raises what a lost device
// raises) costs no transcription: the same track is done on the processor,
// with the turns the processor gives, and the GPU is left alone from then on.
TEST_F(Gpu, SiLaGpuFallaAlTranscribirLaMismaPistaSeHaceEnElProcesador) {
  const std::string gpu = con_lavapipe();
  auto c = asr::cargar_contexto(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_EQ(asr::gpu_de(c.valor()), gpu);
  const auto x = apoyo::dos_frases();
  auto cpu = asr::en_el_procesador(c.valor());
  ASSERT_TRUE(cpu.ok());
  auto esperado = asr::transcribe_samples_seguido(cpu.valor(), x, "es", std::nullopt, {});
  ASSERT_TRUE(esperado.ok());

  setenv("NUVARO_PRUEBA_GPU", "falla-al-transcribir", 1);
  std::vector<int> avances;
  asr::Seguimiento s;
  s.avisar = [&](std::uint8_t p) { avances.push_back(p); };
  auto r = asr::transcribe_samples_seguido(c.valor(), x, "es", std::nullopt, std::move(s));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor().segments, esperado.valor().segments);
  ASSERT_FALSE(avances.empty());
  for (std::size_t i = 1; i < avances.size(); ++i) EXPECT_GT(avances[i], avances[i - 1]);
  EXPECT_TRUE(asr::gpu_descartada());
  EXPECT_EQ(asr::donde_se_transcribe(), "En el procesador (la GPU " + gpu + " falló)");
  const std::string log = registro_escrito();
  EXPECT_NE(log.find("[asr] falló en la GPU " + gpu), std::string::npos) << log;
  // Later loads go straight to the processor.
  auto otro = asr::cargar_contexto(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(otro.ok());
  EXPECT_EQ(asr::gpu_de(otro.valor()), "");
}
#endif

}  // namespace

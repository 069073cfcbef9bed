// Decoding real files of every supported container, made by ffmpeg at test
// time from one generated recording.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "audio/audio.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Two seconds of 44.1 kHz stereo speech-like tone, the source of every container.
class Contenedores : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = apoyo::carpeta_nueva("contenedores");
    auto izq = apoyo::tono(2.0, 440.0, 0.3f, 44100);
    auto der = apoyo::tono(2.0, 660.0, 0.3f, 44100);
    std::vector<float> estereo;
    for (std::size_t i = 0; i < izq.size(); ++i) {
      estereo.push_back(izq[i]);
      estereo.push_back(der[i]);
    }
    apoyo::escribir_wav(dir_ / "fuente.wav", estereo, 44100, 2);
  }
  static fs::path hacer(const std::string& nombre, std::vector<std::string> codec) {
    fs::path destino = dir_ / nombre;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i",
                                     (dir_ / "fuente.wav").string()};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(destino.string());
    EXPECT_EQ(apoyo::ejecutar(argv), 0) << nombre;
    return destino;
  }
  static inline fs::path dir_;
};

TEST_F(Contenedores, CadaContenedorDaDosSegundosA16kHz) {
  // Expected counts: 2 s at 16 kHz, plus what each codec keeps of its
  // encoder padding (raw ADTS and Matroska carry no trimming information).
  struct Caso {
    std::string archivo;
    std::vector<std::string> codec;
    long muestras;
  };
  Caso casos[] = {
      {"a.wav", {"-c:a", "pcm_s16le"}, 32000},
      {"a-adpcm.wav", {"-c:a", "adpcm_ms"}, 32311},
      {"a.flac", {"-c:a", "flac"}, 32000},
      {"a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 32000},
      {"a.m4a", {"-c:a", "aac", "-b:a", "128k"}, 32323},
      {"a.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, 32694},
      {"a.ogg", {"-c:a", "libvorbis"}, 32000},
      {"a.mp4", {"-f", "lavfi", "-i", "color=c=black:s=64x64:r=10", "-shortest", "-map", "1:v", "-map",
                 "0:a", "-c:v", "mpeg4", "-c:a", "aac"}, 32323},
      {"a.mov", {"-c:a", "aac"}, 32323},
      {"a.mkv", {"-c:a", "libvorbis"}, 32160},
      {"a.webm", {"-c:a", "libopus"}, 32000},
  };
  for (const auto& c : casos) {
    auto ruta = hacer(c.archivo, c.codec);
    auto r = audio::decode_to_mono_16k(ruta);
    ASSERT_TRUE(r.ok()) << c.archivo << ": " << r.error();
    // The resampler's running position (a sum of 64-bit ratios) may land
    // one output either side, depending on how the packets cut the input.
    EXPECT_NEAR(static_cast<long>(r.valor().size()), c.muestras, 1) << c.archivo;
    float pico = 0.0f;
    for (float x : r.valor()) pico = std::max(pico, std::fabs(x));
    EXPECT_GT(pico, 0.1f) << c.archivo;
    EXPECT_LE(pico, 1.0f) << c.archivo;
  }
}

TEST(Decodificar, ElEjemploJfkDa176000Muestras) {
  auto r = audio::decode_to_mono_16k(fs::path(NUVARO_WHISPER_DIR) / "samples/jfk.mp3");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor().size(), 176000u);
}

TEST(Decodificar, UnWavDe16kHzMonoSaleMuestraAMuestra) {
  auto dir = apoyo::carpeta_nueva("pasa");
  std::vector<float> x;
  for (int i = 0; i < 5000; ++i) x.push_back(static_cast<float>((i * 37) % 2001 - 1000) / 32768.0f);
  apoyo::escribir_wav(dir / "m.wav", x);
  auto r = audio::decode_to_mono_16k(dir / "m.wav");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor().size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_FLOAT_EQ(r.valor()[i], std::round(x[i] * 32767.0f) / 32768.0f);
}

// Long enough to span several of the pieces the decoder gathers samples in
// (2^20 each), with a length that is not a multiple of one: every sample
// comes out once, in order, across the joins.
TEST(Decodificar, UnaPistaLargaSaleEnteraYEnOrdenEntreTrozos) {
  auto dir = apoyo::carpeta_nueva("larga");
  std::vector<float> x;
  const std::size_t n = (std::size_t(1) << 20) * 2 + 12345;
  x.reserve(n);
  for (std::size_t i = 0; i < n; ++i) x.push_back(static_cast<float>(static_cast<int>(i % 60001) - 30000) / 32768.0f);
  apoyo::escribir_wav(dir / "larga.wav", x);
  auto r = audio::decode_to_mono_16k(dir / "larga.wav");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor().size(), n);
  for (std::size_t i = 0; i < n; ++i) ASSERT_FLOAT_EQ(r.valor()[i], std::round(x[i] * 32767.0f) / 32768.0f) << i;
}

TEST(Decodificar, EstereoA48kHzEsLaMediaFiltradaCadaTresMuestras) {
  auto dir = apoyo::carpeta_nueva("estereo");
  // Left and right cancel out: the mix is silence, whatever the filter.
  std::vector<float> x;
  for (int i = 0; i < 48000; ++i) {
    float v = 0.25f * std::sin(static_cast<float>(i) * 0.05f);
    x.push_back(v);
    x.push_back(-v);
  }
  apoyo::escribir_wav(dir / "e.wav", x, 48000, 2);
  auto r = audio::decode_to_mono_16k(dir / "e.wav");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor().size(), 16000u);
  for (float v : r.valor()) ASSERT_NEAR(v, 0.0f, 1e-6f);
}

TEST(Decodificar, EnMemoriaConLaExtensionComoPista) {
  auto dir = apoyo::carpeta_nueva("memoria");
  apoyo::escribir_wav(dir / "m.wav", apoyo::tono(1.0, 300.0, 0.2f, 8000), 8000);
  auto a = audio::AudioALeer::de_memoria(dir / "m.wav.kqv", leer(dir / "m.wav"), "wav");
  auto r = std::move(a).decodificar();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor().size(), 16000u);
  auto b = audio::AudioALeer::de_ruta(dir / "m.wav");
  EXPECT_EQ(std::move(b).decodificar().valor(), r.valor());
}

TEST(Decodificar, LosFallosTienenSuTexto) {
  auto dir = apoyo::carpeta_nueva("fallos");
  std::ofstream(dir / "vacio.wav").close();
  apoyo::escribir_wav(dir / "sin-muestras.wav", {});
  std::ofstream(dir / "basura.mp3") << std::string(4000, 'x');
  // A video without sound.
  ASSERT_EQ(apoyo::ejecutar({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                             "color=c=black:s=64x64:r=10:d=1", "-c:v", "mpeg4", (dir / "mudo.mp4").string()}),
            0);
  struct Caso {
    fs::path ruta;
    std::string prefijo;
  };
  Caso casos[] = {
      {dir / "no-existe.wav", "no se pudo abrir el audio: No such file or directory (os error 2)"},
      {dir / "vacio.wav", "formato de audio no reconocido: "},
      {dir / "basura.mp3", "formato de audio no reconocido: "},
      {dir / "mudo.mp4", "el archivo no tiene pista de audio"},
      {dir / "sin-muestras.wav", "el archivo no contiene audio decodificable"},
  };
  for (const auto& c : casos) {
    auto r = audio::decode_to_mono_16k(c.ruta);
    ASSERT_FALSE(r.ok()) << c.ruta;
    EXPECT_EQ(r.error().rfind(c.prefijo, 0), 0u) << r.error();
  }
}

TEST(Decodificar, UnaFrecuenciaDeCeroSeRechazaSinColgarse) {
  auto dir = apoyo::carpeta_nueva("cero");
  apoyo::escribir_wav(dir / "c.wav", apoyo::tono(0.5), 16000);
  // Sample rate and byte rate fields of the header set to 0.
  std::fstream f(dir / "c.wav", std::ios::in | std::ios::out | std::ios::binary);
  const char ceros[8] = {};
  f.seekp(24);
  f.write(ceros, 8);
  f.close();
  auto futuro = std::async(std::launch::async, [&] { return audio::decode_to_mono_16k(dir / "c.wav"); });
  ASSERT_EQ(futuro.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = futuro.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "formato de audio no reconocido: Invalid data found when processing input");
  // The resampler itself never loops on a rate of 0: it gives nothing.
  audio::StreamingResampler cero(0);
  EXPECT_TRUE(cero.push(std::vector<float>(1000, 0.5f)).empty());
}

TEST(Resampler, FiltrosSegunLaFrecuencia) {
  struct Caso {
    std::uint32_t frecuencia;
    std::size_t taps;
  };
  for (Caso c : {Caso{48000, 97}, Caso{44100, 89}, Caso{16000, 1}, Caso{8000, 1}, Caso{22050, 45}}) {
    audio::StreamingResampler r(c.frecuencia);
    EXPECT_EQ(r.taps().size(), c.taps) << c.frecuencia;
    double suma = 0;
    for (float t : r.taps()) suma += t;
    EXPECT_NEAR(suma, 1.0, 1e-5);
  }
}

TEST(Resampler, OchoKiloherciosSoloInterpola) {
  audio::StreamingResampler r(8000);
  std::vector<float> x = {0.0f, 1.0f, 3.0f, 5.0f};
  auto y = r.push(x);
  // Positions 0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5; the block's last sample falls back to itself.
  EXPECT_EQ(y, (std::vector<float>{0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 5.0f}));
  EXPECT_EQ(r.push(std::vector<float>{7.0f}), (std::vector<float>{7.0f, 7.0f}));
  EXPECT_TRUE(r.push({}).empty());
}

TEST(Resampler, UnSegundoA48kDa16000YSeguidoPorBloquesIgual) {
  auto x = apoyo::tono(1.0, 1000.0, 0.5f, 48000);
  audio::StreamingResampler entero(48000);
  auto y = entero.push(x);
  EXPECT_EQ(y.size(), 16000u);
  audio::StreamingResampler troceado(48000);
  std::vector<float> z;
  for (std::size_t i = 0; i < x.size(); i += 1151) {
    auto b = troceado.push(std::span<const float>(x).subspan(i, std::min<std::size_t>(1151, x.size() - i)));
    z.insert(z.end(), b.begin(), b.end());
  }
  ASSERT_EQ(z.size(), y.size());
  for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(z[i], y[i], 1e-6f);
  // The first block primes the history with its first sample: a constant stays constant.
  audio::StreamingResampler constante(48000);
  for (float v : constante.push(std::vector<float>(300, 0.5f))) ASSERT_NEAR(v, 0.5f, 1e-5f);
}

// Each output against the filter written out in double precision: the
// low-passed input y(e) = sum of taps[k] * x[e + 1 - N + k] (before the
// first sample, the first sample), read at each position (a step of the
// ratio apart) between y(e) and y(e + 1); the block's last input sample
// stands alone.
TEST(Resampler, CadaMuestraEsElFiltroEnSuPosicion) {
  for (std::uint32_t frecuencia : {44100u, 48000u, 22050u}) {
    auto x = apoyo::tono(0.5, 440.0, 0.4f, frecuencia);
    const auto agudo = apoyo::tono(0.5, 5100.0, 0.3f, frecuencia);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += agudo[i];
    audio::StreamingResampler r(frecuencia);
    const auto y = r.push(x);
    const auto& t = r.taps();
    const auto n = static_cast<std::ptrdiff_t>(t.size());
    const auto L = static_cast<std::ptrdiff_t>(x.size());
    auto filtrada = [&](std::ptrdiff_t e) {
      double s = 0;
      for (std::ptrdiff_t k = 0; k < n; ++k) s += double(t[std::size_t(k)]) * x[std::size_t(std::max<std::ptrdiff_t>(0, e + 1 - n + k))];
      return s;
    };
    ASSERT_NEAR(double(y.size()), double(L) / r.ratio(), 1.0) << frecuencia;
    double p = 0.0;  // advanced by the ratio, as the resampler does
    for (std::size_t j = 0; j < y.size(); ++j, p += r.ratio()) {
      const auto e = static_cast<std::ptrdiff_t>(std::floor(p));
      const double f = p - double(e);
      const double a = filtrada(e);
      const double b = (f != 0.0 && e + 1 < L) ? filtrada(e + 1) : a;
      ASSERT_NEAR(y[j], a + (b - a) * f, 2e-5) << frecuencia << " Hz, muestra " << j;
    }
  }
}

TEST(Pista, AvisadoresDelProgreso) {
  std::vector<audio::Avance> vistos;
  audio::Pista p{std::make_shared<std::function<void(audio::Avance)>>([&](audio::Avance a) { vistos.push_back(a); }), 2, 3};
  p.avisador()(40);
  p.avisador_de_limpieza()();
  EXPECT_EQ(vistos, (std::vector<audio::Avance>{{2, 3, 40, false}, {2, 3, 99, true}}));
}

TEST(Extension, PistaDelNombre) {
  EXPECT_EQ(audio::extension_de("/a/b/voz.M4A"), "M4A");
  EXPECT_EQ(audio::extension_de("/a/b/nota.wav.kqv"), "kqv");
  EXPECT_EQ(audio::extension_de("/a/b/.wav"), std::nullopt);
  EXPECT_EQ(audio::extension_de("/a/b/sin"), std::nullopt);
  EXPECT_EQ(audio::extension_de("/a/b/x.\xff"), std::nullopt);
}

}  // namespace

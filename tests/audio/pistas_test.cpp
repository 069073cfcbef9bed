#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "apoyo/tuberia.hpp"
#include "audio/pistas.hpp"

namespace {

namespace fs = std::filesystem;

fs::path carpeta() {
  auto p = fs::path(NUVARO_TEST_TMP) / "pistas";
  fs::create_directories(p);
  return p;
}

void le32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t lee32(const std::vector<std::uint8_t>& b, std::size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t(b[off + 3]) << 24);
}

// A 16 kHz mono 16-bit WAV with `datos` audio bytes, whose header claims
// the given sizes.
std::vector<std::uint8_t> wav(std::size_t datos, std::uint32_t riff, std::uint32_t tam_datos) {
  std::vector<std::uint8_t> b(44 + datos, 0);
  std::memcpy(b.data(), "RIFF", 4);
  le32(b, 4, riff);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  le32(b, 16, 16);
  b[20] = 1;
  b[22] = 1;
  le32(b, 24, 16000);
  le32(b, 28, 32000);
  b[32] = 2;
  b[34] = 16;
  std::memcpy(b.data() + 36, "data", 4);
  le32(b, 40, tam_datos);
  return b;
}

fs::path escribir(const std::string& nombre, const std::vector<std::uint8_t>& b) {
  auto p = carpeta() / nombre;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return p;
}

std::vector<std::uint8_t> leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Pistas, ReparacionDeCabeceras) {
  struct Caso {
    const char* nombre;
    std::vector<std::uint8_t> bytes;
    bool cambia;
    std::uint32_t riff, datos;
    std::size_t off_datos;
  };
  // A 5-byte chunk before "data" is followed by its pad byte.
  std::vector<std::uint8_t> impar = wav(0, 0, 0);
  impar.resize(36);
  const std::uint8_t extra[] = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0};
  impar.insert(impar.end(), extra, extra + sizeof extra);
  const std::uint8_t dh[] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
  impar.insert(impar.end(), dh, dh + 8);
  impar.resize(impar.size() + 100, 0);
  Caso casos[] = {
      {"correcto.wav", wav(0, 36, 0), false, 36, 0, 36},
      {"riff-cero.wav", wav(0, 0, 0), true, 36, 0, 36},
      {"grande.wav", wav(1000000, 36, 0), true, 1000036, 1000000, 36},
      {"impar.wav", impar, true, std::uint32_t(impar.size() - 8), 100, 36 + 14},
  };
  for (auto& c : casos) {
    auto p = escribir(c.nombre, c.bytes);
    auto r = audio::repair_wav_header(p);
    ASSERT_TRUE(r.ok()) << c.nombre << ": " << r.error();
    EXPECT_EQ(r.valor(), c.cambia) << c.nombre;
    auto b = leer(p);
    EXPECT_EQ(lee32(b, 4), c.riff) << c.nombre;
    EXPECT_EQ(lee32(b, c.off_datos + 4), c.datos) << c.nombre;
    EXPECT_EQ(b.size(), c.bytes.size());
  }
}

TEST(Pistas, ErroresDeLaReparacion) {
  auto corto = wav(0, 36, 0);
  corto.resize(43);
  std::vector<std::uint8_t> no_riff(100, 'x');
  auto sin_datos = wav(0, 36, 0);
  std::memcpy(sin_datos.data() + 36, "junk", 4);
  le32(sin_datos, 40, 100);
  sin_datos.resize(60);
  struct Caso {
    const char* nombre;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } casos[] = {
      {"corto.wav", corto, "el archivo es demasiado corto para ser un WAV"},
      {"no-riff.wav", no_riff, "no es un archivo WAV"},
      {"sin-datos.wav", sin_datos, "el WAV no tiene chunk de datos"},
  };
  for (auto& c : casos) {
    auto r = audio::repair_wav_header(escribir(c.nombre, c.bytes));
    ASSERT_FALSE(r.ok()) << c.nombre;
    EXPECT_EQ(r.error(), c.error);
  }
  auto r = audio::repair_wav_header(carpeta() / "no-existe.wav");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("no se pudo abrir ", 0), 0u);
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos);
}

TEST(Pistas, UnWavTruncadoMideCeroAntesDeRepararYCienDespues) {
  auto p = escribir("truncado.wav", wav(3200000, 36, 0));
  EXPECT_EQ(audio::wav_seconds(p), std::optional<double>(0.0));
  EXPECT_EQ(segundos_de_la_pista(p, nullptr), std::optional<double>(100.0));
  EXPECT_EQ(audio::wav_seconds(p), std::optional<double>(100.0));
  EXPECT_FALSE(audio::wav_seconds(carpeta() / "no-existe.wav"));
  auto rate0 = wav(320, 356, 320);
  le32(rate0, 24, 0);
  EXPECT_FALSE(audio::wav_seconds(escribir("rate0.wav", rate0)));
}

// Only a regular file at a track's own name is repaired or measured: a link
// there (to a file anywhere, with the stale header a crash leaves) is never
// written through, and a pipe, a folder or a device there is neither waited
// for nor read.
TEST(Pistas, NadaMasQueUnArchivoSeReparaOSeMide) {
  const fs::path dir = carpeta() / "no-archivos";
  fs::remove_all(dir);
  fs::create_directories(dir / "carpeta.wav");
  const auto viejo = wav(32000, 36, 0);  // 1 s of audio, the header says none
  const fs::path fuera = escribir("fuera-de-la-carpeta.wav", viejo);
  fs::create_symlink(fuera, dir / "enlace.wav");
  apoyo::tuberia(dir / "tuberia.wav");
  struct Caso {
    fs::path ruta;
    std::optional<double> medida;  // reading follows a link: what its file's header says
  } casos[] = {{dir / "enlace.wav", 0.0}, {dir / "tuberia.wav", std::nullopt},
               {dir / "carpeta.wav", std::nullopt}, {"/dev/zero", std::nullopt}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    std::optional<Resultado<bool>> reparada;
    std::optional<double> medida, de_la_pista;
    apoyo::sin_esperarla(dir / "tuberia.wav", [&] {
      reparada = audio::repair_wav_header(c.ruta);
      medida = audio::wav_seconds(c.ruta);
      de_la_pista = segundos_de_la_pista(c.ruta, nullptr);
    });
    ASSERT_TRUE(reparada);
    EXPECT_FALSE(reparada->ok());
    EXPECT_EQ(medida, c.medida);
    EXPECT_EQ(de_la_pista, c.medida);
    EXPECT_EQ(leer(fuera), viejo) << "the file the link points at was rewritten";
  }
  fs::remove_all(dir);
}

// A writer cut in the middle of a sample leaves part of one at the end: the
// track measures the whole frames that are there, never nothing (its length
// places the later takes and marks of its meeting).
TEST(Pistas, UnaPistaCortadaAMitadDeUnaMuestraMideSusCuadrosEnteros) {
  struct Caso {
    const char* nombre;
    std::uint16_t canales, bits;
    std::size_t datos;
    double segundos;
  } casos[] = {
      {"mono-16.wav", 1, 16, 3200001, 100.0},
      {"estereo-16.wav", 2, 16, 64003, 1.0},
      {"mono-24.wav", 1, 24, 48002, 1.0},
  };
  for (const auto& c : casos) {
    auto b = wav(c.datos, 0, 0);  // a header never rewritten
    b[22] = std::uint8_t(c.canales);
    le32(b, 28, 16000u * c.canales * (c.bits / 8u));
    b[32] = std::uint8_t(c.canales * (c.bits / 8u));
    b[34] = std::uint8_t(c.bits);
    const auto p = escribir(c.nombre, b);
    EXPECT_EQ(segundos_de_la_pista(p, nullptr), std::optional<double>(c.segundos)) << c.nombre;
    // The same header read from memory, as an encrypted track's is.
    const auto reparado = leer(p);
    EXPECT_EQ(audio::wav_seconds_de_bytes(std::span(reparado.data(), 44)), std::optional<double>(c.segundos))
        << c.nombre;
  }
}

TEST(Pistas, UnaPistaCifradaSeMideSinTocarla) {
  auto claro = wav(64000, 64036, 64000);
  auto p = carpeta() / "nota-1.wav.kqv";
  std::ofstream(p) << "cifrado";
  std::size_t pedido = 0;
  auto secs = segundos_de_la_pista(p, [&](const fs::path&, std::size_t n) {
    pedido = n;
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(claro.begin(), claro.begin() + 44));
  });
  EXPECT_EQ(secs, std::optional<double>(2.0));
  EXPECT_EQ(pedido, 65536u);
  EXPECT_EQ(fs::file_size(p), 7u);
}

TEST(Pistas, QueEsUnaPistaGrabada) {
  struct Caso {
    const char* ruta;
    bool es;
  } casos[] = {
      {"notas/nota-1.wav.kqv", true}, {"notas/nota-1.wav", true}, {"nota-1.WAV", false},
      {"nota-1.kqv", false},          {".wav", false},            {"a/..", false},
  };
  for (auto& c : casos) EXPECT_EQ(es_audio_grabado(c.ruta), c.es) << c.ruta;
}

void fijar_mtime(const fs::path& p, std::int64_t t) {
  timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

std::vector<std::uint8_t> mp4(int version, std::uint64_t creado) {
  std::vector<std::uint8_t> b;
  auto be = [&](std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto tipo = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  be(16, 4), tipo("ftyp"), tipo("isom"), be(0, 4);
  const int mvhd = 8 + 4 + (version == 1 ? 8 : 4) + 8;
  be(8 + mvhd, 4), tipo("moov");
  be(mvhd, 4), tipo("mvhd"), b.push_back(std::uint8_t(version)), be(0, 3);
  be(creado, version == 1 ? 8 : 4);
  be(0, 8);
  return b;
}

TEST(Pistas, ComienzoDeLaGrabacion) {
  auto wavp = escribir("comienzo.wav", wav(0, 36, 0));
  fijar_mtime(wavp, 1700000600);
  EXPECT_EQ(comienzo_del_wav(wavp, 600.4), 1700000000);
  EXPECT_EQ(comienzo_del_wav(wavp, 600.5), 1699999999);

  auto v0 = escribir("v0.m4a", mp4(0, 3786912000ull));
  fijar_mtime(v0, 1700000000);
  EXPECT_EQ(comienzo_del_wav(v0, 10), 1704067200 - 10);
  auto v1 = escribir("v1.m4a", mp4(1, 3786912000ull + 60));
  EXPECT_EQ(comienzo_del_wav(v1, 0), 1704067260);
  auto cero = escribir("cero.m4a", mp4(0, 0));
  fijar_mtime(cero, 1700000000);
  EXPECT_EQ(comienzo_del_wav(cero, 0), 1700000000);
}

// A container's 64-bit creation time is whatever the file says: one past any
// date (or past what a signed time holds) leaves the file's own time, and no
// length runs the answer out of range.
TEST(Pistas, ComienzoConUnaFechaHostil) {
  constexpr std::uint64_t EPOCA_1904 = 2082844800ull;
  struct Caso {
    std::uint64_t creado;
    double segundos;
    std::int64_t esperado;
  } casos[] = {
      {UINT64_MAX, 10, 1700000000 - 10},
      {EPOCA_1904 + (1ull << 63), 10, 1700000000 - 10},
      {EPOCA_1904 + (1ull << 63) - 1, 10, 1700000000 - 10},
      {EPOCA_1904 + 253402300800ull, 0, 1700000000},    // the first second of the year 10000
      {EPOCA_1904 + 253402300799ull, 0, 253402300799},  // its last second before: a date
      {EPOCA_1904 + 1704067200, 1e300, 1704067200},
      {EPOCA_1904 + 1704067200, -1e300, 1704067200},
      {EPOCA_1904 + 1704067200, std::nan(""), 1704067200},
  };
  int i = 0;
  for (const auto& c : casos) {
    auto p = escribir("hostil-" + std::to_string(i++) + ".mov", mp4(1, c.creado));
    fijar_mtime(p, 1700000000);
    EXPECT_EQ(comienzo_del_wav(p, c.segundos), c.esperado) << c.creado << " · " << c.segundos;
  }
}

}  // namespace

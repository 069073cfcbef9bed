#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <thread>

#include "apoyo/audio.hpp"
#include "fakes/audio_falso.hpp"
#include "grabacion/apoyo_wav.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/microfono.hpp"
#include "apoyo/biblioteca.hpp"

using namespace recorder;
using prueba::DiscoLleno;

namespace {

// Holds up whoever reads the writer's clock while it is closed: a writer
// stopped as one waiting on a disk is, while the input goes on.
struct PuertaDelReloj {
  std::mutex m;
  std::condition_variable cv;
  bool cerrada = false;
  int esperando = 0;
  void pasar() {
    std::unique_lock l(m);
    ++esperando;
    cv.notify_all();
    cv.wait(l, [&] { return !cerrada; });
    --esperando;
  }
  void cerrar() {
    std::lock_guard l(m);
    cerrada = true;
  }
  void abrir() {
    std::lock_guard l(m);
    cerrada = false;
    cv.notify_all();
  }
  bool alguien_espera() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return esperando > 0; });
  }
};

// One writer thread over a real WAV file (or memory), fed by the test.
struct Banco {
  falso::RelojesFalsos reloj;
  std::shared_ptr<PuertaDelReloj> puerta = std::make_shared<PuertaDelReloj>();
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::optional<CanalDePaquetes::Emisor> tx;
  std::thread hilo;
  std::shared_ptr<FinDelEscritor> fin = std::make_shared<FinDelEscritor>();
  Buffer buffer;
  std::filesystem::path ruta;

  explicit Banco(const std::string& nombre, bool memoria = false, const vault::Secreto* clave = nullptr) {
    shared->relojes = reloj.relojes();
    shared->relojes.continuo = [c = reloj.continuo, p = puerta] {
      p->pasar();
      return c->load();
    };
    auto [e, r] = CanalDePaquetes::crear(CAPACIDAD_DEL_CANAL);
    tx = std::move(e);
    std::unique_ptr<EscritorWav> wav;
    if (memoria) {
      buffer = std::make_shared<std::pair<std::mutex, std::vector<float>>>();
    } else {
      ruta = prueba::carpeta_de_prueba(nombre) / (clave ? "nota-1.wav.kqv" : "nota-1.wav");
      wav = std::move(EscritorWav::crear(ruta, clave).valor());
    }
    hilo = spawn_writer(std::move(r), std::move(wav), shared, reloj.continuo->load(), buffer, fin);
  }
  ~Banco() { cerrar(); }
  void formato(std::uint32_t rate, std::uint16_t canales) { ASSERT_TRUE(tx->enviar(Paquete{Formato{rate, canales}})); }
  void muestras(std::vector<float> x) {
    ASSERT_TRUE(tx->enviar(Paquete{Muestras{std::move(x), shared->sin_sitio.load()}}));
  }
  // The writer, after a second of audio, stops at its clock as at a disk
  // that does not answer, holding an empty delivery.
  void detener_el_escritor() {
    formato(16000, 1);
    reloj.avanzar(1);
    muestras(std::vector<float>(16000, 0.25f));
    ASSERT_TRUE(esperar(16000));
    puerta->cerrar();
    muestras({});
    ASSERT_TRUE(puerta->alguien_espera());
  }
  // As the input's callback hands a delivery over: never waiting, and what
  // finds no room counted (16 kHz in, a sample a sample).
  bool entregar(std::vector<float> x) {
    const auto n = x.size();
    if (tx->intentar(Paquete{Muestras{std::move(x), shared->sin_sitio.load()}})) return true;
    shared->sin_sitio += n;
    return false;
  }
  std::uint64_t escritas() const { return shared->written_samples + shared->padded_samples; }
  bool esperar(std::uint64_t n) {
    return prueba::esperar_que([&] { return escritas() >= n; });
  }
  void cerrar() {
    tx.reset();
    if (hilo.joinable()) hilo.join();
  }
};

TEST(Escritor, TiempoSinAudioSeRellenaConCerosYLaCabeceraSigueAlDia) {
  Banco b("relleno");
  b.formato(16000, 1);
  b.reloj.avanzar(1);
  b.muestras(std::vector<float>(16000, 0.5f));
  ASSERT_TRUE(b.esperar(16000));
  // A crash now would leave a header that already covers the second written.
  EXPECT_TRUE(prueba::esperar_que([&] { return prueba::leer_wav(b.ruta).datos == 32000; }));

  // Five seconds without audio: the next check writes the lag as zeros.
  b.reloj.avanzar(6);
  b.muestras(std::vector<float>(16000, 0.5f));
  ASSERT_TRUE(b.esperar(16000 + 88000 + 16000));
  b.cerrar();

  EXPECT_EQ(b.shared->padded_samples.load(), 88000u);
  EXPECT_EQ(b.shared->written_samples.load(), 32000u);
  auto w = prueba::leer_wav(b.ruta);
  EXPECT_EQ(w.rate, 16000u);
  EXPECT_EQ(w.canales, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.datos, 240000u);
  EXPECT_EQ(w.riff, 240036u);
  ASSERT_EQ(w.muestras.size(), 120000u);
  EXPECT_EQ(w.muestras[0], 16383);
  EXPECT_EQ(w.muestras[15999], 16383);
  EXPECT_EQ(w.muestras[16000], 0);
  EXPECT_EQ(w.muestras[103999], 0);
  EXPECT_EQ(w.muestras[104000], 16383);
  ASSERT_TRUE(b.fin->resultado.has_value());
  EXPECT_TRUE(b.fin->resultado->ok());
}

// A sound server may take most of a second to deliver a capture's first
// audio: the track begins at the take's start all the same, the time before
// that audio silence, as the call track does, so that both share their
// second 0. Empty deliveries place nothing.
TEST(Escritor, ElPrimerPaqueteSeColocaDondeSeCapturo) {
  Banco b("primer-paquete");
  b.formato(16000, 1);
  b.reloj.avanzar(0.5);
  b.muestras({});
  b.reloj.avanzar(0.3);
  b.muestras(std::vector<float>(1600, 0.5f));
  ASSERT_TRUE(b.esperar(12800));
  b.cerrar();
  EXPECT_EQ(b.shared->padded_samples.load(), 11200u);
  EXPECT_EQ(b.shared->written_samples.load(), 1600u);
  auto w = prueba::leer_wav(b.ruta);
  ASSERT_EQ(w.muestras.size(), 12800u);
  EXPECT_EQ(w.muestras[11199], 0);
  EXPECT_EQ(w.muestras[11200], 16383);
}

TEST(Escritor, UnaReaperturaColocaElPrimerPaqueteSinRellenarDosVeces) {
  Banco b("reapertura");
  b.formato(16000, 1);
  b.reloj.avanzar(1);
  b.muestras(std::vector<float>(16000, 0.25f));
  ASSERT_TRUE(b.esperar(16000));
  // The device is gone for 3 s: a timeout's check writes the 2.5 s it lags.
  b.reloj.avanzar(3);
  ASSERT_TRUE(prueba::esperar_que([&] { return b.shared->padded_samples == 40000; }));
  b.formato(16000, 1);  // reopened
  b.reloj.avanzar(0.5);
  b.muestras(std::vector<float>(8000, 0.25f));
  ASSERT_TRUE(b.esperar(16000 + 40000 + 8000 + 8000));
  b.cerrar();
  // 4.5 s of wall time, 4.5 s of track: the zeros already written count.
  EXPECT_EQ(b.shared->padded_samples.load(), 48000u);
  EXPECT_EQ(b.shared->written_samples.load(), 24000u);
}

// The disk holds the writer up while the input keeps delivering: what waits
// in the channel goes into the track where it belongs once the writer goes
// on, and what found the channel full goes in as silence of its length where
// it belonged, apart from time without audio (nothing is padded for the
// stall itself). The take keeps the clock's length, each packet at its
// second, and the silence is kept as a stretch the note names.
TEST(Escritor, UnDiscoQueDetieneAlEscritorDejaLoQueEsperoEnSuSitioYLoQueNoCupoEnSilencio) {
  Banco b("disco-detenido");
  b.detener_el_escritor();
  // Ten seconds of deliveries of a tenth: the channel takes 64 of them (63
  // when the writer stopped before it took the empty one).
  std::size_t caben = 0;
  for (int i = 0; i < 100; ++i) {
    b.reloj.avanzar(0.1);
    if (b.entregar(std::vector<float>(1600, 0.5f))) ++caben;
    else EXPECT_GE(i, 63);
  }
  ASSERT_TRUE(caben == 63 || caben == 64) << caben;
  const std::size_t fuera = 100 - caben;
  EXPECT_EQ(b.shared->sin_sitio.load(), fuera * 1600);
  b.reloj.avanzar(0.1);
  b.puerta->abrir();
  b.muestras(std::vector<float>(1600, 0.75f));
  b.cerrar();

  EXPECT_EQ(b.shared->padded_samples.load(), 0u);
  EXPECT_EQ(b.shared->sin_guardar.load(), fuera * 1600);
  auto w = prueba::leer_wav(b.ruta);
  // 11.1 s of clock: a second, what waited, what did not fit, the last.
  ASSERT_EQ(w.muestras.size(), 16000u + 100 * 1600 + 1600);
  const std::size_t esperado = 16000 + caben * 1600;
  EXPECT_EQ(w.muestras[15999], 8191);
  EXPECT_EQ(w.muestras[16000], 16383);
  EXPECT_EQ(w.muestras[esperado - 1], 16383);
  EXPECT_EQ(w.muestras[esperado], 0);
  EXPECT_EQ(w.muestras[esperado + fuera * 1600 - 1], 0);
  EXPECT_EQ(w.muestras[esperado + fuera * 1600], 24575);
  std::lock_guard l(b.shared->m_huecos);
  EXPECT_TRUE(b.shared->sin_audio.empty());
  ASSERT_EQ(b.shared->sin_disco.size(), 1u);
  EXPECT_NEAR(b.shared->sin_disco[0].first, double(esperado) / 16000, 1e-9);
  EXPECT_NEAR(b.shared->sin_disco[0].second, 11.0, 1e-9);
}

// A take that ends while the disk still holds the writer up ends in the
// silence of what found no room, up to the stop.
TEST(Escritor, LoQueNoCupoAlFinalDeLaTomaEsSuFinal) {
  Banco b("disco-detenido-al-final");
  b.detener_el_escritor();
  for (int i = 0; i < 80; ++i) {
    b.reloj.avanzar(0.1);
    b.entregar(std::vector<float>(1600, 0.5f));
  }
  b.puerta->abrir();
  b.cerrar();
  EXPECT_EQ(b.shared->padded_samples.load(), 0u);
  EXPECT_EQ(prueba::leer_wav(b.ruta).muestras.size(), 16000u + 80 * 1600);
}

struct CasoDeCorte {
  const char* nombre;
  double avanza;    // both clocks
  double duerme;    // only the clock that counts sleep
  double gap;
  double asleep;
};

class Corte : public ::testing::TestWithParam<CasoDeCorte> {};

TEST_P(Corte, LaPistaSeCortaYNoSeEscribeNadaMas) {
  const auto& c = GetParam();
  Banco b(c.nombre);
  b.formato(16000, 1);
  b.reloj.avanzar(1);
  b.muestras(std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(b.esperar(16000));
  b.reloj.avanzar(c.avanza);
  b.reloj.dormir(c.duerme);
  b.muestras(std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(prueba::esperar_que([&] { return b.shared->leer_corte().has_value(); }));
  b.muestras(std::vector<float>(16000, 0.1f));
  b.reloj.avanzar(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  b.cerrar();
  auto corte = b.shared->leer_corte();
  ASSERT_TRUE(corte);
  EXPECT_NEAR(corte->gap, c.gap, 1e-6);
  EXPECT_NEAR(corte->asleep, c.asleep, 1e-6);
  EXPECT_EQ(b.escritas(), 16000u);
  EXPECT_EQ(prueba::leer_wav(b.ruta).datos, 32000u);
  EXPECT_TRUE(b.fin->resultado->ok());
}

INSTANTIATE_TEST_SUITE_P(
    SuenoYCongelacion, Corte,
    ::testing::Values(CasoDeCorte{"sueno", 0, 600, 600 - 0.5, 600},  // ten minutes asleep
                      CasoDeCorte{"congelado", 40, 0, 40.5 - 1, 0}),  // frozen 40 s, awake
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(Escritor, MezclaEstereoAMono) {
  Banco b("mezcla", true);
  b.formato(16000, 2);
  b.reloj.avanzar(1);
  b.muestras({0.2f, 0.4f, 0.6f, 0.8f, 1.0f});  // the odd one out is divided by 2 as well
  ASSERT_TRUE(b.esperar(3));
  b.cerrar();
  std::lock_guard l(b.buffer->first);
  ASSERT_EQ(b.buffer->second.size(), 3u);
  EXPECT_FLOAT_EQ(b.buffer->second[0], 0.3f);
  EXPECT_FLOAT_EQ(b.buffer->second[1], 0.7f);
  EXPECT_FLOAT_EQ(b.buffer->second[2], 0.5f);
  EXPECT_EQ(b.shared->padded_samples.load(), 0u);
}

TEST(Escritor, EstereoA48kHzQuedaEnMonoA16kHz) {
  Banco b("48k", true);
  b.formato(48000, 2);
  std::vector<float> x;
  for (int i = 0; i < 48000; ++i) {
    x.push_back(0.2f);
    x.push_back(0.6f);
  }
  b.reloj.avanzar(1);
  b.muestras(x);
  ASSERT_TRUE(b.esperar(15990));
  b.cerrar();
  std::lock_guard l(b.buffer->first);
  EXPECT_NEAR(double(b.buffer->second.size()), 16000.0, 2.0);
  EXPECT_NEAR(b.buffer->second[8000], 0.4f, 1e-4);
}

TEST(Escritor, LaMemoriaNuncaRellenaNiCorta) {
  Banco b("memoria", true);
  b.formato(16000, 1);
  b.reloj.avanzar(1);
  b.muestras(std::vector<float>(1600, 0.1f));
  ASSERT_TRUE(b.esperar(1600));
  b.reloj.avanzar(50);
  b.reloj.dormir(600);
  b.muestras(std::vector<float>(1600, 0.1f));
  ASSERT_TRUE(b.esperar(3200));
  b.cerrar();
  EXPECT_EQ(b.shared->padded_samples.load(), 0u);
  EXPECT_FALSE(b.shared->leer_corte());
}

// A disk that fills 5.4 s into a take cuts it there: the failure is reported
// at once, with the length the file holds (not the 5.5 s counted up to the
// flush that met the full disk), and nothing after it is counted as recorded,
// however long the audio keeps coming (packets of 10 ms, as the sound server
// hands them over, never fill the writer's buffer: only its quarter-second
// flushes meet the full disk).
TEST(Escritor, UnDiscoLlenoCortaLaTomaDondeSeLlenoYDiceCuantoQuedo) {
  Banco b("lleno");
  b.formato(16000, 1);
  const std::uint64_t cabe = 44 + 32000 * 54 / 10;  // the header and 5.4 s
  {
    DiscoLleno lleno(cabe);
    for (int i = 0; i < 1100; ++i) (void)b.tx->enviar(Paquete{Muestras{std::vector<float>(160, 0.25f)}});
    EXPECT_TRUE(prueba::esperar_que([&] { return b.shared->failed.load(); }));
    b.cerrar();
  }
  {
    std::lock_guard l(b.shared->m_error);
    EXPECT_EQ(b.shared->error.value_or(""), "no se pudo seguir escribiendo el audio a los 5 s: File too large (os error 27)");
  }
  EXPECT_EQ(std::filesystem::file_size(b.ruta), cabe);
  EXPECT_LT(b.escritas(), 16000u * 6);
}

TEST(Escritor, TextoDelFalloDeEscritura) {
  struct Caso {
    int codigo;
    double segundos;
    const char* texto;
  } casos[] = {
      {ENOSPC, 90,
       "el disco se llenó: la grabación se cortó a los 2 min. Lo grabado hasta ahí está a salvo; libera espacio "
       "antes de parar"},
      {ENOSPC, 42.4,
       "el disco se llenó: la grabación se cortó a los 42 s. Lo grabado hasta ahí está a salvo; libera espacio "
       "antes de parar"},
      {EIO, 75, "no se pudo seguir escribiendo el audio a los 1 min: Input/output error (os error 5)"},
  };
  for (const auto& c : casos) {
    EscritorWav::Error e{c.codigo, c.codigo == EIO ? "Input/output error (os error 5)" : "No space left on device (os error 28)"};
    EXPECT_EQ(describir_fallo_de_escritura(e, c.segundos), c.texto);
  }
}

}  // namespace

TEST(Escritor, ConClaveLaTomaSoloExisteCifradaYAlTerminarEsUnWavEntero) {
  vault::Secreto clave(32);
  for (std::size_t i = 0; i < 32; ++i) clave.data()[i] = static_cast<unsigned char>(i * 11 + 1);
  Banco b("cifrada", false, &clave);
  const auto carpeta = b.ruta.parent_path();
  b.formato(16000, 1);
  // 70 s: the take's records of a quarter second each are on disk as they fill,
  // only the part of a record still filling (and the writer's small buffer)
  // waits in memory.
  for (int s = 1; s <= 70; ++s) {
    b.reloj.avanzar(1);
    b.muestras(std::vector<float>(16000, s % 2 ? 0.5f : -0.25f));
    ASSERT_TRUE(b.esperar(std::uint64_t(s) * 16000));
    if (s % 10 == 0) EXPECT_TRUE(apoyo::en_claro(carpeta).empty()) << "a los " << s << " s";
  }
  constexpr std::uint64_t registro = vault::kTrozoDeFlujo + 16;
  const std::uint64_t escritos = 44 + 70ull * 16000 * 2;
  EXPECT_TRUE(prueba::esperar_que([&] {
    const std::uint64_t t = std::filesystem::file_size(b.ruta);
    const std::uint64_t enteros = (t - 28) / registro;
    return (t - 28) % registro == 0 && enteros * vault::kTrozoDeFlujo + vault::kTrozoDeFlujo + 8192 > escritos &&
           enteros * vault::kTrozoDeFlujo <= escritos;
  })) << std::filesystem::file_size(b.ruta);
  EXPECT_TRUE(vault::abierto(b.ruta));
  EXPECT_TRUE(apoyo::en_claro(carpeta).empty());
  b.cerrar();
  ASSERT_TRUE(b.fin->resultado.has_value());
  ASSERT_TRUE(b.fin->resultado->ok()) << b.fin->resultado->error();

  EXPECT_TRUE(apoyo::en_claro(carpeta).empty());
  EXPECT_FALSE(vault::abierto(b.ruta));
  auto a = vault::ArchivoPorTrozos::abrir(clave.bytes(), b.ruta);
  ASSERT_TRUE(a.ok()) << a.error();
  const std::uint64_t datos = 70ull * 16000 * 2;
  EXPECT_EQ(a.valor().largo(), 44 + datos);
  auto claro = a.valor().leer_rango(0, a.valor().largo());
  ASSERT_TRUE(claro.ok()) << claro.error();
  const auto plano = prueba::carpeta_de_prueba("cifrada-en-claro") / "nota-1.wav";
  {
    std::ofstream o(plano, std::ios::binary);
    o.write(reinterpret_cast<const char*>(claro.valor().data()), std::streamsize(claro.valor().size()));
  }
  auto w = prueba::leer_wav(plano);
  EXPECT_EQ(w.rate, 16000u);
  EXPECT_EQ(w.datos, datos);
  EXPECT_EQ(w.riff, datos + 36);
  ASSERT_EQ(w.muestras.size(), 70u * 16000);
  EXPECT_EQ(w.muestras[0], 16383);
  EXPECT_EQ(w.muestras[16000], -8191);
  EXPECT_EQ(w.muestras[69 * 16000 + 5], -8191);
}

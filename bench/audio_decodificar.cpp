// Memory of decoding one hour of audio to 16 kHz mono: the peak resident size
// the decode adds, beside one copy of its result (the samples it returns).
// Generates its WAV files once into the build tree. Not a test.
//
//   bench_audio_decodificar [minutos]        (default 60)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.hpp"

namespace fs = std::filesystem;

namespace {

// Writes a 16-bit PCM WAV of a slow sweep, a second at a time, so the bench
// itself never holds the file's samples.
void escribir(const fs::path& ruta, std::uint32_t frecuencia, std::uint16_t canales, int segundos) {
  if (fs::exists(ruta)) return;
  const std::uint64_t cuadros = std::uint64_t(frecuencia) * segundos;
  const std::uint32_t datos = static_cast<std::uint32_t>(cuadros * canales * 2);
  std::ofstream f(ruta.string() + ".tmp", std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + datos);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(canales);
  u32(frecuencia);
  u32(frecuencia * canales * 2);
  u16(static_cast<std::uint16_t>(canales * 2));
  u16(16);
  f.write("data", 4);
  u32(datos);
  std::vector<std::int16_t> bloque(std::size_t(frecuencia) * canales);
  for (int s = 0; s < segundos; ++s) {
    for (std::uint32_t i = 0; i < frecuencia; ++i) {
      const double t = s + double(i) / frecuencia;
      const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * (200 + 5 * (s % 60)) * t));
      for (int c = 0; c < canales; ++c) bloque[std::size_t(i) * canales + c] = v;
    }
    f.write(reinterpret_cast<const char*>(bloque.data()), static_cast<std::streamsize>(bloque.size() * 2));
  }
  f.close();
  fs::rename(ruta.string() + ".tmp", ruta);
}

long kib_de(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind(campo, 0) == 0) return std::atol(linea.c_str() + std::strlen(campo));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const fs::path dir = fs::path(NUVARO_BINARY_DIR) / "bench-datos" / "audio-decodificar";
  fs::create_directories(dir);
  struct Caso {
    const char* que;
    std::uint32_t frecuencia;
    std::uint16_t canales;
  };
  // The decoder's libraries are loaded once a process, by its first decode:
  // their pages are not what a decode holds, so a second's decode loads them
  // before the figures.
  {
    const fs::path corta = dir / "16000-1-1s.wav";
    escribir(corta, 16000, 1, 1);
    const long antes = kib_de("VmRSS:");
    if (auto r = audio::decode_to_mono_16k(corta); !r)
      std::printf("FALLÓ la decodificación corta: %s\n", r.error().c_str());
    std::printf("las bibliotecas del decodificador, cargadas una vez por proceso: %+.1f MiB residentes\n",
                (kib_de("VmRSS:") - antes) / 1024.0);
  }
  std::printf("decodificar %d min a 16 kHz mono (meta: el pico no pasa de una copia del resultado más 16 MiB de búferes)\n", minutos);
  for (const Caso& caso : {Caso{"16 kHz mono (pista grabada)", 16000, 1}, Caso{"48 kHz estéreo (importado)", 48000, 2}}) {
    const fs::path ruta = dir / (std::to_string(caso.frecuencia) + "-" + std::to_string(caso.canales) + "-" +
                                 std::to_string(minutos) + ".wav");
    escribir(ruta, caso.frecuencia, caso.canales, minutos * 60);
    // Resets the peak to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long antes = kib_de("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    auto r = audio::decode_to_mono_16k(ruta);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long pico = kib_de("VmHWM:");
    if (!r) {
      std::printf("%-30s FALLÓ: %s\n", caso.que, r.error().c_str());
      continue;
    }
    const double copia = r.valor().size() * sizeof(float) / 1048576.0;
    const double anadido = (pico - antes) / 1024.0;
    // Beyond the one copy, the decoder's own buffers and one piece of 4 MiB.
    std::printf("%-30s %.1f s   pico añadido %7.1f MiB   una copia %7.1f MiB   (%.2f copias, %+.1f MiB): %s\n",
                caso.que, s, anadido, copia, anadido / copia, anadido - copia,
                anadido - copia < 16.0 ? "cumplida" : "NO cumplida");
  }
  return 0;
}

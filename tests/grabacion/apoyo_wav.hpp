#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace prueba {

struct WavLeido {
  std::uint32_t riff = 0, datos = 0, rate = 0;
  std::uint16_t canales = 0, bits = 0;
  std::vector<std::int16_t> muestras;  // everything after the 44-byte header
};

inline WavLeido leer_wav(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  WavLeido w;
  if (b.size() < 44) return w;
  std::memcpy(&w.riff, b.data() + 4, 4);
  std::memcpy(&w.canales, b.data() + 22, 2);
  std::memcpy(&w.rate, b.data() + 24, 4);
  std::memcpy(&w.bits, b.data() + 34, 2);
  std::memcpy(&w.datos, b.data() + 40, 4);
  w.muestras.resize((b.size() - 44) / 2);
  std::memcpy(w.muestras.data(), b.data() + 44, w.muestras.size() * 2);
  return w;
}

inline std::filesystem::path carpeta_de_prueba(const std::string& nombre) {
  auto p = std::filesystem::path(NUVARO_TEST_TMP) / "recorder" / nombre;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// Waits until `pred` holds; false when it never did. The limit only stops a
// wait that would hang: on a busy machine a writer thread may lag seconds.
template <class F>
bool esperar_que(F&& pred, int ms = 30000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace prueba

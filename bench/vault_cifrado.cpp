// Costs of the encrypted formats and of key derivation: writing and reading
// back a chunked file, a few-kilobyte range read (at most two 1 MiB records),
// and one Argon2id derivation at the costs the app writes. Prints times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "cifrado/formatos.hpp"
#include "cifrado/vault.hpp"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

// Times each run on its own, in milliseconds, and prints one row. The first run that returns false
// ends the measurement with FALLÓ and drops the samples taken so far. veces must be at least 1,
// since the median and the minimum are read from the sample list.
template <class F>
void medir(const char* que, int veces, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < veces; ++i) {
    const auto t0 = Reloj::now();
    if (!f()) {
      std::printf("%-44s FALLÓ\n", que);
      return;
    }
    t.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  // The sort is what makes t.front() the minimum. t[size / 2] is the third of 5 runs and the 26th
  // of 50, the upper of the two middle ones.
  std::printf("%-44s mediana %9.2f ms   mín %9.2f ms   (%d veces)\n", que, t[t.size() / 2], t.front(), veces);
}

}  // namespace

int main() {
  const fs::path carpeta = fs::temp_directory_path() / ("nuvaro-bench-vault-" + std::to_string(::getpid()));
  fs::create_directories(carpeta);
  const auto claro = carpeta / "nota.wav", cifrado = carpeta / "nota.wav.kqv", vuelta = carpeta / "vuelta.wav";
  {
    std::vector<char> datos(64 << 20);
    // The cast keeps bits 24 to 31 of the product, so index 1 gives 0x9E and index 2 gives 0x3C.
    for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 2654435761u >> 24);
    std::ofstream(claro, std::ios::binary).write(datos.data(), static_cast<std::streamsize>(datos.size()));
  }
  vault::Secreto clave(32);
  for (int i = 0; i < 32; ++i) clave.data()[i] = static_cast<unsigned char>(i);

  // The order matters: this step writes the encrypted file that the later steps decrypt and open.
  medir("cifrar 64 MiB por trozos", 5,
        [&] { return vault::cifrar_archivo_por_trozos(clave.bytes(), claro, cifrado).ok(); });
  medir("descifrar 64 MiB por trozos", 5,
        [&] { return vault::descifrar_archivo_por_trozos(clave.bytes(), cifrado, vuelta).ok(); });
  auto archivo = vault::ArchivoPorTrozos::abrir(clave.bytes(), cifrado);
  if (!archivo) return 1;
  medir("abrir el archivo cifrado", 50, [&] { return vault::ArchivoPorTrozos::abrir(clave.bytes(), cifrado).ok(); });
  medir("leer 4 KiB dentro de un trozo", 50,
        [&] { return archivo.valor().leer_rango(10 << 20, (10 << 20) + 4096).ok(); });
  // The range takes 2 KiB on each side of the 11 MiB mark, so two records are needed for the same
  // 4 KiB.
  medir("leer 4 KiB a caballo de dos trozos", 50,
        [&] { return archivo.valor().leer_rango((11 << 20) - 2048, (11 << 20) + 2048).ok(); });

  vault::VaultMeta meta;  // the costs the app writes: 64 MiB, three passes
  meta.salt = "AAECAwQFBgcICQoLDA0ODw==";
  medir("derivar la clave (Argon2id 64 MiB, t=3)", 5,
        [&] { return vault::derive(vault::vista("una contraseña cualquiera"), meta).ok(); });
  fs::remove_all(carpeta);
  return 0;
}

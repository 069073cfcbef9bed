// Turning library encryption on for a large library: 10,000 meetings with a
// few turns each and 10 hours of recorded audio (16 kHz mono 16-bit WAVs, one
// per take), the database re-encrypted through its verified copy and every
// track converted with its read-back check. Prints the time and the seconds
// per GiB of audio. NUVARO_BENCH_HORAS scales the audio down on a small disk.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/recuperacion.hpp"
#include "cifrado/secretos.hpp"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

int main() {
  const double horas = std::getenv("NUVARO_BENCH_HORAS") ? std::atof(std::getenv("NUVARO_BENCH_HORAS")) : 10.0;
  constexpr int kReuniones = 10000;
  constexpr int kPistas = 100;  // tracks of 6 minutes each for 10 hours
  const fs::path raiz = fs::temp_directory_path() / ("nuvaro-bench-activar-" + std::to_string(::getpid()));
  fs::create_directories(raiz);
  // Its hours of audio go with it however the run ends.
  struct Limpiar {
    fs::path p;
    ~Limpiar() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } limpiar{raiz};
  setenv("XDG_DATA_HOME", raiz.c_str(), 1);
  const fs::path datos = arranque::carpeta_de_datos().valor();
  fs::create_directories(datos / "notas");

  auto c = db::open_con_clave(datos, std::nullopt);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
  const std::uint64_t bytes_por_pista = static_cast<std::uint64_t>(horas * 3600 * 16000 * 2 / kPistas);
  std::uint64_t total = 0;
  // A library that was not filled would time a smaller job than it says.
  auto llenar = [&](const char* sql, const auto&... valores) {
    if (auto h = db::ejecutar(c.valor(), sql, valores...); !h) {
      std::fprintf(stderr, "no se pudo llenar la biblioteca: %s\n", h.error().c_str());
      std::error_code ec;
      fs::remove_all(raiz, ec);
      std::exit(1);
    }
  };
  {
    std::vector<char> bloque(1 << 20);
    for (std::size_t i = 0; i < bloque.size(); ++i) bloque[i] = static_cast<char>(i * 2654435761u >> 24);
    llenar("BEGIN");
    for (int i = 1; i <= kReuniones; ++i) {
      llenar("INSERT INTO meetings (id, title, started_at) VALUES (?1, ?2, ?1)", i, "Reunión " + std::to_string(i));
      for (int t = 0; t < 5; ++t)
        llenar("INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (?1, ?2, ?2, ?2 + 1, ?3)", i, t,
               "Revisamos el presupuesto y las fechas de entrega del trimestre, punto " + std::to_string(t));
    }
    for (int p = 0; p < kPistas; ++p) {
      const fs::path ruta = datos / "notas" / ("nota-" + std::to_string(p) + ".wav");
      std::ofstream f(ruta, std::ios::binary);
      f.write("RIFF", 4);
      std::uint64_t resto = bytes_por_pista - 4;
      while (resto > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(resto, bloque.size()));
        f.write(bloque.data(), static_cast<std::streamsize>(n));
        resto -= n;
      }
      total += bytes_por_pista;
      llenar("INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) "
             "VALUES (?1, 1, ?2, 360, 0, 'grabacion')",
             p + 1, ruta.string());
    }
    llenar("COMMIT");
  }
  Estados estados;
  estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));

  // As a person does it: the recovery key made and confirmed first, then
  // encryption turned on with it.
  auto clave = recuperacion::generar();
  if (!clave) return std::fprintf(stderr, "%s\n", clave.error().c_str()), 1;
  const std::string texto(clave.valor().texto());
  if (auto k = cifrado::crear_secreto(datos, texto, vault::TipoSecreto::clave); !k)
    return std::fprintf(stderr, "%s\n", k.error().c_str()), 1;

  const auto t0 = Reloj::now();
  auto a = cifrado::activar(estados, datos, vault::Secreto::de_texto(texto));
  const double s = std::chrono::duration<double>(Reloj::now() - t0).count();
  if (!a) return std::fprintf(stderr, "la activación falló: %s\n", a.error().c_str()), 1;
  const double gib = double(total) / (1ull << 30);
  std::printf("cifrar la biblioteca: %d reuniones, %.1f h de audio (%.2f GiB, %llu archivos)\n", kReuniones, horas, gib,
              static_cast<unsigned long long>(a.valor().migracion.archivos));
  std::printf("  total %.1f s   →   %.1f s por GiB de audio\n", s, gib > 0 ? s / gib : 0.0);
  return 0;
}

// Deleting a very long meeting: a library of 200 meetings of 100 turns and
// one of 20,000 (natural Spanish talk), the long one deleted as the command
// does it while another thread keeps asking for the library's connection, as
// the main loop's commands do. Prints how long the deletion took, the longest
// the other thread waited for the connection beside the goal, and the load
// average. Arguments: the long meeting's turns, the other meetings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#include "apoyo/biblioteca_grande.hpp"
#include "base/estado.hpp"
#include "biblioteca/borrado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

// Bounds the longest wait for the connection, not the deletion itself, whose total time is printed
// without a verdict.
constexpr double OBJETIVO_MS = 100;

double ms_desde(Reloj::time_point t0) { return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count(); }

// getloadavg returns how many averages it could fill in; with fewer than the three asked for, the
// text is "?".
std::string carga_media() {
  double c[3] = {0, 0, 0};
  if (::getloadavg(c, 3) != 3) return "?";
  char b[64];
  std::snprintf(b, sizeof b, "%.2f %.2f %.2f", c[0], c[1], c[2]);
  return b;
}

// Fills the library in a single transaction, so a failed insert makes the lambda return its error,
// which is printed before false is returned. The generator's seed is fixed, so runs with the same
// arguments draw the same sequence of numbers.
bool llenar(sqlite3* c, int largas, int otras) {
  const auto& palabras = apoyo::vocabulario_es();
  std::vector<double> pesos;
  // Zipf-like weights by position in the vocabulary: the first word weighs 1, the second 0.5, the
  // tenth 0.1.
  for (std::size_t i = 0; i < palabras.size(); ++i) pesos.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<int> cual(pesos.begin(), pesos.end());
  std::mt19937 azar(5);
  auto r = db::en_transaccion(c, [&]() -> Hecho {
    auto t = db::Sentencia::preparar(
        c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) VALUES (?1, ?2, ?3, ?4, ?5, 'Ana')");
    if (!t) return error(t.error());
    for (int id = 1; id <= otras + 1; ++id) {
      if (auto h = db::ejecutar(c, "INSERT INTO meetings (id, title, started_at, transcript_state) VALUES (?1, ?2, 0, 'lista')",
                                id, "Reunión " + std::to_string(id));
          !h)
        return h;
      // The long meeting is the last id. With the defaults, ids 1 to 200 get 100 turns each and id
      // 201 gets 20,000, which is why main deletes otras + 1.
      const int n = id == otras + 1 ? largas : 100;
      for (int k = 0; k < n; ++k) {
        std::string texto;
        // Between 5 and 44 words a turn.
        const int largo = 5 + static_cast<int>(azar() % 40);
        for (int w = 0; w < largo; ++w) texto += (w ? " " : "") + palabras[cual(azar)];
        // The one prepared statement serves every turn; SQLite refuses new bindings on a statement
        // that has been stepped until it is reset.
        t.valor().reiniciar();
        t.valor().bind(1, id).bind(2, k).bind(3, k * 3.0).bind(4, k * 3.0 + 2.5).bind(5, texto);
        if (auto h = t.valor().ejecutar(); !h) return h;
      }
    }
    return hecho();
  });
  if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
  return r.ok();
}

}  // namespace

int main(int argc, char** argv) {
  const int largas = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int otras = argc > 2 ? std::atoi(argv[2]) : 200;
  const fs::path carpeta = fs::path(NUVARO_TEST_TMP) / ("bench-borrar-" + std::to_string(::getpid()));
  fs::remove_all(carpeta);
  auto con = db::open_con_clave(carpeta, std::nullopt);
  if (!con || !llenar(con.valor(), largas, otras)) return 1;
  Estados estados;
  estados.registrar(std::make_shared<db::Db>(std::move(con.valor())));
  std::printf("una reunión de %d turnos entre otras %d de 100, carga media %s\n", largas, otras, carga_media().c_str());

  // Only the flag is atomic: the two figures below are written by the other thread alone and read
  // here after join.
  std::atomic<bool> fin{false};
  double espera_mas_larga = 0;
  int tomas = 0;
  std::thread otro([&] {
    while (!fin.load()) {
      const auto t0 = Reloj::now();
      { auto g = estados.obtener<db::Db>().conn(); }
      // The guard is already gone here, so the time covers taking and releasing the connection,
      // and the pause below does not hold it.
      espera_mas_larga = std::max(espera_mas_larga, ms_desde(t0));
      ++tomas;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = Reloj::now();
  auto h = db::borrar_reunion(estados, otras + 1);
  const double total = ms_desde(t0);
  fin.store(true);
  // Joined before the error check, because returning with a joinable std::thread would end the
  // process through std::terminate.
  otro.join();
  if (!h) {
    std::fprintf(stderr, "%s\n", h.error().c_str());
    return 1;
  }
  std::printf("%-44s %9.0f ms\n", "borrar la reunión", total);
  std::printf("%-44s %9.1f ms   (objetivo < %.0f ms; %d esperas)  %s\n", "lo más que otro esperó la conexión",
              espera_mas_larga, OBJETIVO_MS, tomas, espera_mas_larga < OBJETIVO_MS ? "bien" : "LENTO");
  std::printf("carga media al terminar %s\n", carga_media().c_str());
  fs::remove_all(carpeta);
  return 0;
}

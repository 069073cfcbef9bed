// Opening a large library: a 10,000-meeting file opened plain and with its
// key, and the migration run again on a library that is already current.
// Prints times; takes the meeting count as an optional first argument.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "biblioteca/db.hpp"
#include "biblioteca/esquema.hpp"
#include "biblioteca/recifrado.hpp"
#include "biblioteca/reindexado.hpp"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

double ms_desde(Reloj::time_point t0) {
  return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();
}

// Times each call of f on its own and prints the median, minimum and maximum. A false from f ends
// the measurement at once with a failure line, so no figures come from a partial set of runs.
// veces must be at least 1, because the statistics read elements of t.
template <class F>
void medir(const char* que, int veces, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < veces; ++i) {
    const auto t0 = Reloj::now();
    if (!f()) {
      std::printf("%-44s FALLÓ\n", que);
      return;
    }
    t.push_back(ms_desde(t0));
  }
  std::sort(t.begin(), t.end());
  // With an even count, size / 2 picks the upper of the two middle values: for 10 runs it is t[5],
  // the sixth fastest.
  std::printf("%-44s mediana %9.2f ms   mín %9.2f ms   máx %9.2f ms   (%d veces)\n", que, t[t.size() / 2], t.front(),
              t.back(), veces);
}

bool llenar(const fs::path& carpeta, int reuniones) {
  auto con = db::open_con_clave(carpeta, std::nullopt);
  if (!con) {
    std::fprintf(stderr, "%s\n", con.error().c_str());
    return false;
  }
  sqlite3* c = con.valor();
  // One transaction covers the whole fill, so the inserts share a single commit. Each meeting
  // takes 13 rows (itself, 10 turns, a take and a mark), which makes 130,000 for 10,000 meetings.
  auto r = db::en_transaccion(c, [&]() -> Hecho {
    auto m = db::Sentencia::preparar(
        c, "INSERT INTO meetings (id, title, kind, started_at, audio_seconds, audio_path) VALUES (?1, ?2, 'meeting', ?3, 1800, ?4)");
    auto t = db::Sentencia::preparar(
        c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) VALUES (?1, ?2, ?3, ?4, ?5, 'Tú')");
    auto k = db::Sentencia::preparar(
        c, "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) VALUES (?1, 1, ?2, 1800, ?3, 'grabacion')");
    auto mk = db::Sentencia::preparar(c, "INSERT INTO marks (meeting_id, at_seconds) VALUES (?1, 60)");
    if (!m || !t || !k || !mk) return error("no se pudo preparar");
    for (int i = 1; i <= reuniones; ++i) {
      const std::string audio = "/notas/" + std::to_string(i) + ".wav";
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each of
      // the four is reset before its next row.
      m.valor().reiniciar();
      // Meetings start one hour apart. The sum is computed in int, which holds it up to i =
      // 124,300.
      m.valor().bind(1, i).bind(2, "Reunión semanal número " + std::to_string(i)).bind(3, 1700000000 + i * 3600).bind(4, audio);
      if (auto e = m.valor().ejecutar(); !e) return e;
      for (int j = 0; j < 10; ++j) {
        t.valor().reiniciar();
        // Turns last 9.5 s with half a second between them: j = 3 runs from 30.0 to 39.5.
        t.valor().bind(1, i).bind(2, j).bind(3, j * 10.0).bind(4, j * 10.0 + 9.5)
            .bind(5, "hablamos del presupuesto del trimestre y de las tareas pendientes " + std::to_string(j));
        if (auto e = t.valor().ejecutar(); !e) return e;
      }
      k.valor().reiniciar();
      k.valor().bind(1, i).bind(2, audio).bind(3, 1700000000 + i * 3600);
      if (auto e = k.valor().ejecutar(); !e) return e;
      mk.valor().reiniciar();
      mk.valor().bind(1, i);
      if (auto e = mk.valor().ejecutar(); !e) return e;
    }
    return hecho();
  });
  if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
  return r.ok();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, which gives a library with no meetings.
  const int reuniones = argc > 1 ? std::atoi(argv[1]) : 10000;
  // The process id keeps simultaneous runs in separate folders.
  const fs::path carpeta = fs::path(NUVARO_TEST_TMP) / ("bench-db-abrir-" + std::to_string(::getpid()));
  fs::remove_all(carpeta);

  const auto t0 = Reloj::now();
  if (!llenar(carpeta, reuniones)) return 1;
  std::printf("biblioteca de %d reuniones (%d turnos) creada en %.0f ms, %.1f MiB\n", reuniones, reuniones * 10,
              ms_desde(t0), fs::file_size(carpeta / db::ARCHIVO) / 1048576.0);

  // The connection is a temporary of the lambda, so its destruction falls inside the measured time
  // too.
  medir("abrir en claro (con migración)", 10, [&] { return db::open_con_clave(carpeta, std::nullopt).ok(); });
  {
    // Opened outside the lambda so that only the migration is timed.
    auto con = db::open_con_clave(carpeta, std::nullopt);
    if (!con) return 1;
    medir("todas las migraciones sobre una actual", 20, [&] { return db::migrate(con.valor()).ok(); });
  }
  medir("base vacía en memoria", 20, [] { return db::vacia_en_memoria().ok(); });
  {
    // A library whose search indexes an earlier version kept: how long it
    // takes to open (the window waits for it) and how long the rebuild after
    // it runs, in steps, and holds the connection at most at once.
    auto con = db::open_con_clave(carpeta, std::nullopt);
    if (!con) return 1;
    // These special FTS5 inserts add no rows: they set an option that the index stores in the
    // database, so the next open finds it there.
    if (!db::ejecutar_lote(con.valor(),
                           "INSERT INTO turns_fts(turns_fts, rank) VALUES ('secure-delete', 0);"
                           " INSERT INTO meetings_fts(meetings_fts, rank) VALUES ('secure-delete', 0)")
             .ok())
      return 1;
    // Overwriting the result drops its connection before the clock starts, so the timed open does
    // not share the file with it.
    con = error(std::string("cerrada"));
    auto t = Reloj::now();
    auto vieja = db::open_con_clave(carpeta, std::nullopt);
    if (!vieja) return 1;
    std::printf("%-44s %9.2f ms\n", "abrir con los índices de antes", ms_desde(t));
    sqlite3* c = vieja.valor();
    // The clock restarts here: the printed total covers the title index, rebuilt in one call, and
    // all the turn steps, while the longest step is taken from the turns alone.
    t = Reloj::now();
    double paso_mas_largo = 0;
    int pasos = 0;
    if (!db::rehacer_indice_de_titulos(c).ok()) return 1;
    // A true result means the turn index is finished; the step that reports it is counted as well.
    for (bool listo = false; !listo; ++pasos) {
      const auto t_paso = Reloj::now();
      auto r = db::paso_del_indice_de_turnos(c, db::OpcionesDelIndice{}.por_paso);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      listo = r.valor();
      paso_mas_largo = std::max(paso_mas_largo, ms_desde(t_paso));
    }
    std::printf("%-44s %9.2f ms   %d pasos, el más largo %.2f ms\n", "rehacer los índices después de abrir", ms_desde(t),
                pasos, paso_mas_largo);
  }

  // A fixed key written as a blob literal: 64 hex digits, which is 32 bytes.
  const std::string clave = "x'" + std::string(64, 'a') + "'";
  const auto t1 = Reloj::now();
  // This converts the same folder measured above, so the plain opens have to come before it and
  // every later open passes the key. The connections of the earlier blocks are already gone by
  // now.
  auto r = db::recifrar_en_sitio(carpeta, std::nullopt, clave);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%-44s %9.2f ms\n", "cifrar en sitio", ms_desde(t1));
  medir("abrir cifrada con la clave (con migración)", 10, [&] { return db::open_con_clave(carpeta, clave).ok(); });
  {
    auto con = db::open_con_clave(carpeta, clave);
    if (!con) return 1;
    medir("todas las migraciones sobre una actual cifrada", 20, [&] { return db::migrate(con.valor()).ok(); });
  }
  fs::remove_all(carpeta);
  return 0;
}

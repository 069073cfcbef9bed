// Searching and listing a large library through the command path: 10,000
// meetings with 1,000,000 turns in an encrypted file, generated once into the
// build tree and reused by later runs. Prints p50/p95 of search_meetings for
// one-word, two-word and prefix queries, and of list_library and
// list_meetings. Not a test: it asserts nothing.
//
//   bench_biblioteca_buscar [veces]        (default 40 calls per figure)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "biblioteca/candado.hpp"
#include "biblioteca/db.hpp"
#include "base/estado.hpp"
#include "app/cuerpos.hpp"
#include "base/despachador.hpp"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using lib::json;

namespace {

constexpr int REUNIONES = 10000;
constexpr int TURNOS_POR_REUNION = 100;
constexpr int CARPETAS = 24;
constexpr int ETIQUETAS = 60;
const std::string CLAVE = "x'" + std::string(64, '7') + "'";

double ms_desde(Reloj::time_point t0) { return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count(); }

// Words of the generated talk: a few hundred common ones (Zipf-like weights)
// and the words the queries look for at known rates.
struct Vocabulario {
  std::vector<std::string> palabras;
  std::discrete_distribution<int> cual;

  Vocabulario() {
    const char* silabas[] = {"ta", "re", "mi", "so", "la", "ne", "co", "pa", "di", "ve", "lu", "ro",
                             "ga", "ci", "fo", "te", "ba", "sa", "mo", "ni", "que", "tra", "pre", "con"};
    std::mt19937 r(7);
    std::vector<double> pesos;
    for (int i = 0; i < 3000; ++i) {
      std::string p;
      const int n = 1 + static_cast<int>(r() % 3);
      for (int k = 0; k < n; ++k) p += silabas[r() % 24];
      palabras.push_back(p);
      pesos.push_back(1.0 / (i + 1));
    }
    // Query words: about 1 turn in 20, 1 in 100 and 1 in 2,000 carry them.
    for (auto [p, peso] : std::vector<std::pair<const char*, double>>{
             {"proyecto", 0.0045}, {"presupuesto", 0.0009}, {"cliente", 0.0012}, {"migración", 0.00004},
             {"entrega", 0.0009}, {"reunión", 0.0012}}) {
      palabras.push_back(p);
      pesos.push_back(peso * 8.7);  // sum of the Zipf weights of 3000 words
    }
    cual = std::discrete_distribution<int>(pesos.begin(), pesos.end());
  }
  std::string frase(std::mt19937& r) {
    std::string t;
    const int n = 6 + static_cast<int>(r() % 14);
    for (int k = 0; k < n; ++k) {
      if (k) t += ' ';
      t += palabras[cual(r)];
    }
    return t;
  }
};

bool generar(const fs::path& carpeta) {
  fs::remove_all(carpeta);
  fs::create_directories(carpeta);
  auto con = db::open_con_clave(carpeta, CLAVE);
  if (!con) {
    std::fprintf(stderr, "%s\n", con.error().c_str());
    return false;
  }
  sqlite3* c = con.valor();
  sqlite3_exec(c, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
  Vocabulario voc;
  std::mt19937 r(42);
  const char* titulos[] = {"Reunión semanal", "Plan de ventas", "Entrevista", "Revisión del proyecto", "Nota rápida",
                           "Llamada con cliente", "Presupuesto anual", "Retro del equipo"};
  auto h = db::en_transaccion(c, [&]() -> Hecho {
    for (int f = 1; f <= CARPETAS; ++f) {
      auto e = db::ejecutar(c, "INSERT INTO folders (id, name, position, created_at) VALUES (?1, ?2, ?1, 0)",
                            static_cast<std::int64_t>(f), "Carpeta " + std::to_string(f));
      if (!e) return e;
    }
    for (int t = 1; t <= ETIQUETAS; ++t) {
      auto e = db::ejecutar(c, "INSERT INTO tags (id, name) VALUES (?1, ?2)", static_cast<std::int64_t>(t),
                            "etiqueta-" + std::to_string(t));
      if (!e) return e;
    }
    auto m = db::Sentencia::preparar(c,
                                     "INSERT INTO meetings (id, title, kind, started_at, audio_seconds, folder_id)"
                                     " VALUES (?1, ?2, ?3, ?4, 1800, ?5)");
    auto t = db::Sentencia::preparar(
        c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) VALUES (?1, ?2, ?3, ?4, ?5, 'Tú')");
    auto k = db::Sentencia::preparar(c,
                                     "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source)"
                                     " VALUES (?1, 1, ?2, 1800, ?3, 'grabacion')");
    auto mk = db::Sentencia::preparar(c, "INSERT INTO marks (meeting_id, at_seconds) VALUES (?1, 60)");
    auto mt = db::Sentencia::preparar(c, "INSERT OR IGNORE INTO meeting_tags (meeting_id, tag_id) VALUES (?1, ?2)");
    if (!m || !t || !k || !mk || !mt) return error("no se pudo preparar");
    for (std::int64_t i = 1; i <= REUNIONES; ++i) {
      const std::int64_t inicio = 1700000000 + i * 3600;
      m.valor().reiniciar();
      m.valor()
          .bind(1, i)
          .bind(2, std::string(titulos[r() % 8]) + " " + std::to_string(i))
          .bind(3, r() % 5 == 0 ? "note" : "meeting")
          .bind(4, inicio);
      if (r() % 3 == 0)
        m.valor().bind(5, nullptr);
      else
        m.valor().bind(5, static_cast<std::int64_t>(1 + r() % CARPETAS));
      if (auto e = m.valor().ejecutar(); !e) return e;
      for (int j = 0; j < TURNOS_POR_REUNION; ++j) {
        t.valor().reiniciar();
        t.valor().bind(1, i).bind(2, j).bind(3, j * 18.0).bind(4, j * 18.0 + 17.5).bind(5, voc.frase(r));
        if (auto e = t.valor().ejecutar(); !e) return e;
      }
      k.valor().reiniciar();
      k.valor().bind(1, i).bind(2, "/notas/" + std::to_string(i) + ".wav").bind(3, inicio);
      if (auto e = k.valor().ejecutar(); !e) return e;
      if (r() % 4 == 0) {
        mk.valor().reiniciar();
        mk.valor().bind(1, i);
        if (auto e = mk.valor().ejecutar(); !e) return e;
      }
      for (int n = static_cast<int>(r() % 3); n > 0; --n) {
        mt.valor().reiniciar();
        mt.valor().bind(1, i).bind(2, static_cast<std::int64_t>(1 + r() % ETIQUETAS));
        if (auto e = mt.valor().ejecutar(); !e) return e;
      }
    }
    return hecho();
  });
  if (!h) {
    std::fprintf(stderr, "%s\n", h.error().c_str());
    return false;
  }
  sqlite3_exec(c, "INSERT INTO turns_fts(turns_fts) VALUES ('optimize');"
                  "INSERT INTO meetings_fts(meetings_fts) VALUES ('optimize');"
                  "PRAGMA wal_checkpoint(TRUNCATE)",
               nullptr, nullptr, nullptr);
  std::ofstream(carpeta / "completa") << "1\n";
  return true;
}

struct Banco {
  Estados estados;
  lib::Despachador d{estados};

  json llamar(const std::string& cmd, json args, bool& bien) {
    json out;
    lib::Llamada l;
    l.comando = cmd;
    l.args = std::move(args);
    l.ventana = "main";
    l.responder = [&](lib::Respuesta r) {
      bien = r.ok;
      out = r.ok ? std::move(r.valor) : json(r.error);
    };
    d.despachar(std::move(l));
    return out;
  }
};

void medir(Banco& b, const char* que, const std::string& cmd, const json& args, int veces) {
  std::vector<double> t;
  std::size_t n = 0;
  for (int i = 0; i < veces + 2; ++i) {
    bool bien = false;
    const auto t0 = Reloj::now();
    json r = b.llamar(cmd, args, bien);
    const double ms = ms_desde(t0);
    if (!bien) {
      std::printf("%-46s FALLÓ: %s\n", que, r.dump().c_str());
      return;
    }
    n = r.is_array() ? r.size() : 1;
    if (i >= 2) t.push_back(ms);  // the first two warm the cache
  }
  std::sort(t.begin(), t.end());
  auto p = [&](double q) { return t[std::min(t.size() - 1, static_cast<std::size_t>(q * t.size()))]; };
  std::printf("%-46s p50 %8.2f ms   p95 %8.2f ms   máx %8.2f ms   (%zu resultados)\n", que, p(0.50), p(0.95),
              t.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
  const int veces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const fs::path carpeta = fs::path(NUVARO_BINARY_DIR) / "bench-datos" / "biblioteca-buscar";
  if (!fs::exists(carpeta / "completa")) {
    std::printf("generando %d reuniones con %d turnos (una sola vez)…\n", REUNIONES, REUNIONES * TURNOS_POR_REUNION);
    const auto t0 = Reloj::now();
    if (!generar(carpeta)) return 1;
    std::printf("generada en %.1f s\n", ms_desde(t0) / 1000);
  }
  std::printf("biblioteca: %s (%.0f MiB)\n", (carpeta / db::ARCHIVO).c_str(),
              fs::file_size(carpeta / db::ARCHIVO) / 1048576.0);

  Banco b;
  auto con = db::open_con_clave(carpeta, CLAVE);
  if (!con) {
    std::fprintf(stderr, "%s\n", con.error().c_str());
    return 1;
  }
  b.estados.registrar(std::make_shared<db::Db>(std::move(con.valor())));
  b.estados.registrar(std::make_shared<EnProceso>());
  lib::registrar_cuerpos(b.d);

  std::printf("\nsearch_meetings\n");
  const std::vector<std::pair<const char*, const char*>> consultas = {
      {"una palabra, rara (migración)", "migración"},
      {"una palabra, 1 de cada 100 turnos (cliente)", "cliente"},
      {"una palabra, 1 de cada 20 turnos (proyecto)", "proyecto"},
      {"dos palabras (presupuesto cliente)", "presupuesto cliente"},
      {"dos palabras en frase (\"plan de\")", "\"plan de\""},
      {"prefijo (presu)", "presu"},
      {"prefijo corto (pro)", "pro"},
      {"etiqueta (#etiqueta-1)", "#etiqueta-1"},
  };
  for (const auto& [que, q] : consultas) medir(b, que, "search_meetings", {{"query", q}}, veces);
  medir(b, "una palabra en una carpeta (cliente)", "search_meetings", {{"query", "cliente"}, {"folderId", "3"}},
        veces);

  std::printf("\nlistado\n");
  medir(b, "list_library", "list_library", json::object(), veces);
  medir(b, "list_meetings (51, como la barra)", "list_meetings", {{"limit", 51}}, veces);
  medir(b, "list_meetings una carpeta", "list_meetings", {{"limit", 51}, {"folderId", "5"}}, veces);
  medir(b, "list_meetings una etiqueta", "list_meetings", {{"limit", 51}, {"tag", "etiqueta-7"}}, veces);
  medir(b, "list_meetings con marcas", "list_meetings", {{"limit", 51}, {"marks", true}}, veces);
  medir(b, "list_meetings sin carpeta, notas", "list_meetings",
        {{"limit", 51}, {"folderId", "none"}, {"kind", "note"}}, veces);
  return 0;
}

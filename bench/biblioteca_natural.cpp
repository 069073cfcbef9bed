// Searching a large library of natural Spanish through the command path:
// 10,000 meetings with 1,000,000 turns of 5-60 words drawn with Zipf weights
// from a real vocabulary (so "de" is in about nine turns of ten), in an
// encrypted file generated once into the build tree and kept there for later
// runs. For every shape of query the box sends (a word in most turns, a
// common content word, the prefixes typed after the first keys, a quoted
// pair of words, three common words from the top dozen and from the 200 most
// frequent, each of those inside one folder, a rare word, no match) it times
// search_meetings with a fresh query of that shape for every call and prints
// p50/p95 beside the goal and the load average, in two modes:
//   - each shape alone, one after the other (warm pages);
//   - mixed: the library opened again and a sentence typed key by key right
//     away (the first searches after it opens), then the shapes in a
//     rotating order, each search followed by a full-index query of a heavy
//     shape (every match ranked), so the next search meets pages another
//     query has pushed out.
// For the cheap shapes it prints the bare index query beside them; then it
// holds the turn hits of a sample of every shape to the plain unbounded
// query, and says what the search's memory costs. Not a test.
//
//   bench_biblioteca_natural [veces]           (default 40 calls per figure)
//   bench_biblioteca_natural veces solas       (only the shapes alone)
//   bench_biblioteca_natural veces mezcla      (only the mixed mode)
//   bench_biblioteca_natural veces listas      (only reads the lists, timing their parts)
//   bench_biblioteca_natural veces desglose    (where one search's time goes, per shape)
//   bench_biblioteca_natural veces desglose-frio (the same, each search cold: right after the tras-pesada mode's
//                                              heavy query with the system's cache dropped; the pages each part
//                                              read again beside its time)
//   bench_biblioteca_natural veces lentas      (the searches over 20 ms, and who answered them)
//   bench_biblioteca_natural veces pares       (choosing the turns of quoted pairs alone, the slowest)
//   bench_biblioteca_natural veces tras-pesada (each search right after a heavy index query on its own connection,
//                                              warm and with the system's cache of the files dropped)
//   bench_biblioteca_natural veces repro       (the first title query after an unbounded rank, and the heap then)
//   bench_biblioteca_natural veces primer-minuto (the library opened anew and its lists read on the app's own
//                                              thread, first alone, then with a person searching every shape
//                                              meanwhile: how long until they are ready, each shape's p95 beside
//                                              the goal, the process's peak and steady memory)
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/biblioteca_grande.hpp"
#include "banco_de_busqueda.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/etiquetas.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"
#include "biblioteca/sentencia.hpp"
#include "inteligencia/preguntar.hpp"

namespace fs = std::filesystem;
using banco::Banco;
using banco::Reloj;
using banco::ms_desde;
using lib::json;

namespace {

// Rows of a statement over the index (the bare query the search builds on).
std::size_t filas(sqlite3* c, const std::string& sql, const std::string& m) {
  auto s = db::Sentencia::preparar(c, sql, m);
  std::size_t n = 0;
  while (s && s.valor().paso().valor_o(false)) ++n;
  return n;
}

// Drops what the system caches of the library's files (the database and
// its write-ahead log), so the next read of a page goes to the disk.
void olvidar_archivos(const fs::path& carpeta) {
  for (const char* sufijo : {"", "-wal", "-shm"}) {
    const fs::path p = carpeta / (std::string(db::ARCHIVO) + sufijo);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int veces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const std::string modo = argc > 2 ? argv[2] : "";
  const auto generada =
      banco::biblioteca_generada("biblioteca-natural", " de habla natural", apoyo::generar_biblioteca_natural);
  if (!generada) return 1;
  const fs::path carpeta = *generada;

  if (modo == "generar") return 0;
  Banco b;
  auto abrir = [&] { return banco::abrir(b, carpeta); };
  if (!abrir()) return 1;
  const double mib_al_abrir = banco::mib_residentes();
  {
    // Every turn's length and meeting first (the common words' lists are
    // read after them).
    auto g = b.estados.obtener<db::Db>().conn();
    (void)db::mejores_turnos(g, db::texto_de_coincidencia({"zzz"}), db::Filtro{}, 1);
  }

  const auto& voc = apoyo::vocabulario_es();
  std::mt19937 azar(1234);
  auto de_entre = [&](const std::vector<std::string>& v) { return v[azar() % v.size()]; };
  auto palabra_de = [&](std::size_t desde, std::size_t hasta) { return voc[desde + azar() % (hasta - desde)]; };
  // Content words among the most frequent (ranks 60-130 of the vocabulary).
  const std::vector<std::string> contenido = {"años", "tiempo", "vida", "gobierno", "día", "país", "mundo", "año",
                                              "estado", "forma", "caso", "presidente", "casa", "momento", "hombre",
                                              "lugar", "trabajo", "personas", "grupo", "ciudad"};
  auto prefijo = [&](std::size_t n) {
    while (true) {
      const std::string& p = voc[azar() % voc.size()];
      // Letters, not bytes: an accented letter is two bytes.
      std::size_t bytes = 0, letras = 0;
      while (bytes < p.size() && letras < n) {
        const auto c = static_cast<unsigned char>(p[bytes]);
        bytes += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        ++letras;
      }
      if (letras == n && bytes < p.size()) return p.substr(0, bytes);
    }
  };
  std::vector<std::string> textos;  // a few thousand turns to take quoted pairs from
  {
    auto g = b.estados.obtener<db::Db>().conn();
    auto s = db::Sentencia::preparar(g, "SELECT text FROM turns WHERE id % 331 = 0");
    while (s && s.valor().paso().valor_o(false)) textos.push_back(s.valor().texto(0));
  }
  auto par_entre_comillas = [&] {
    const auto pal = db::terminos_de_busqueda(textos[azar() % textos.size()]);
    const std::size_t i = azar() % (pal.size() - 1);
    return "\"" + pal[i] + " " + pal[i + 1] + "\"";
  };
  // Three different words among the first `hasta` of the vocabulary.
  auto tres_de = [&](std::size_t hasta) {
    std::vector<std::string> t;
    while (t.size() < 3) {
      std::string p = palabra_de(0, hasta);
      if (std::find(t.begin(), t.end(), p) == t.end()) t.push_back(p);
    }
    return t[0] + " " + t[1] + " " + t[2];
  };
  int sin_par = 0;
  auto ninguna = [&] { return "xqzv" + std::to_string(++sin_par); };
  const auto raras = apoyo::familia('z');

  {
    auto g = b.estados.obtener<db::Db>().conn();
    const double total = static_cast<double>(apoyo::REUNIONES * apoyo::TURNOS_POR_REUNION);
    std::printf("\nturnos con «de»: %.0f %%, con «que»: %.0f %%, con «años»: %.1f %%\n",
                100.0 * filas(g, "SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?1", "de") / total,
                100.0 * filas(g, "SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?1", "que") / total,
                100.0 * filas(g, "SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?1", "años") / total);
  }

  using Consulta = std::function<std::string()>;
  struct Forma {
    std::string que;
    Consulta consulta;
    bool en_carpeta = false;
    bool pesada = false;  // its unbounded query walks a good part of the index
  };
  // The shapes the common words' lists are meant for; each also inside one
  // folder.
  const std::vector<Forma> de_las_listas = {
      {"«de» (en 9 de cada 10 turnos)", [] { return std::string("de"); }, false, true},
      {"la, que, el, en o y (6-8 de cada 10)", [&] { return palabra_de(1, 6); }, false, true},
      {"palabra de contenido entre las 130 primeras", [&] { return de_entre(contenido); }},
      {"prefijo de 1 letra", [&] { return prefijo(1); }, false, true},
      {"prefijo de 2 letras", [&] { return prefijo(2); }, false, true},
      {"prefijo de 3 letras", [&] { return prefijo(3); }},
      {"dos palabras seguidas entre comillas", par_entre_comillas, false, true},
      {"tres palabras comunes (de las 12 primeras)", [&] { return tres_de(12); }, false, true},
      {"tres palabras de las 200 más frecuentes", [&] { return tres_de(200); }, false, true},
  };
  std::vector<Forma> formas = de_las_listas;
  for (const auto& f : de_las_listas) formas.push_back({f.que + " en una carpeta", f.consulta, true, false});
  formas.push_back({"palabra rara (1 de cada 2.000 turnos)", [&] { return de_entre(raras); }});
  formas.push_back({"sin coincidencias", ninguna});
  const std::size_t rara = formas.size() - 2, sin_coincidencias = formas.size() - 1;
  auto args_de = [&](const Forma& f) {
    json a{{"query", f.consulta()}};
    if (f.en_carpeta) a["folderId"] = std::to_string(1 + azar() % apoyo::CARPETAS);
    return a;
  };
  auto filtro_de = [](const json& a) {
    db::Filtro filtro;
    if (a.contains("folderId"))
      filtro = db::filtro_de_la_biblioteca(false, a["folderId"].get<std::string>(), std::nullopt, std::nullopt).valor();
    return filtro;
  };

  // The modes that look into the lists' searches skip the index-only figures.
  if (modo.empty() || modo == "solas") {
    std::printf("\nsearch_meetings solo por el índice, sin las listas de las palabras comunes (meta: p95 < 20 ms)\n");
    for (const auto& f : formas)
      banco::medir(b, f.que.c_str(), "search_meetings", [&](int) { return args_de(f); }, std::max(5, veces / 4), 20);
  }

  // The lists, read ahead in parts as the app does once the library opens:
  // each part holds the connection that long.
  auto leer_las_listas = [&]() -> bool {
    const double antes = banco::mib_residentes();
    const auto l = banco::leer_por_partes(b);
    if (!l.fallo.empty()) {
      std::printf("la lectura de las listas FALLÓ: %s\n", l.fallo.c_str());
      return false;
    }
    auto g = b.estados.obtener<db::Db>().conn();
    const auto cifras = db::cifras_de_listas(g);
    std::printf("\nlistas de las palabras comunes leídas en %d partes: %.0f ms en total, la más larga %.1f ms (%s);"
                " %zu palabras (%zu de ellas pares entre comillas), %zu turnos guardados;"
                " veces por turno de %zu palabras; varias de ellas se pesan en %zu hilos (los de la app en este equipo)\n",
                l.partes, l.total, l.mayor, banco::carga().c_str(), cifras.palabras, cifras.pares, cifras.ids,
                cifras.palabras_con_veces, cifras.hilos_para_pesar);
    const double mib = 1048576.0;
    const double estado = static_cast<double>(cifras.bytes_de_turnos + cifras.bytes_de_grupos + cifras.bytes_de_veces +
                                              cifras.bytes_de_tokens) /
                          mib;
    std::printf("memoria de la búsqueda: reunión y largo de cada turno %.1f MiB · grupos de las palabras comunes %.1f MiB"
                " · veces por turno %.1f MiB · tokens de cada turno y turnos de cada token %.1f MiB · en total %.1f MiB"
                "  meta < 200 MiB: %s\n",
                cifras.bytes_de_turnos / mib, cifras.bytes_de_grupos / mib, cifras.bytes_de_veces / mib,
                cifras.bytes_de_tokens / mib, estado, estado < 200 ? "cumplida" : "NO cumplida");
    const auto montón = mallinfo2();
    std::printf("memoria residente del proceso (con la caché de páginas de la conexión, 64 MiB): %.0f MiB al abrir la"
                " biblioteca, %.0f MiB antes de leer las listas, %.0f MiB después (estable; del montón %.0f MiB en uso"
                " y %.0f MiB libres); pico del proceso %.0f MiB\n",
                mib_al_abrir, antes, banco::mib_residentes(), static_cast<double>(montón.uordblks + montón.hblkhd) / mib,
                static_cast<double>(montón.fordblks) / mib, banco::mib_de_pico());
    return true;
  };
  if (modo == "primer-minuto") {
    // The first minute after opening: the library opened anew (its turn data
    // and lists not read), the app's reading started on its own thread as
    // at start-up, and until the lists are ready either nothing else (how
    // long the reading takes alone) or a person searching each shape in
    // turn, a moment between one search and the next. The process's peak
    // memory is counted from the opening (its high-water mark reset), the
    // steady one once the lists are ready and the reading gave back what it
    // freed.
    const std::vector<Forma> primeras = {
        {"prefijo de 1 letra", [&] { return prefijo(1); }},
        {"prefijo de 2 letras", [&] { return prefijo(2); }},
        {"prefijo de 3 letras", [&] { return prefijo(3); }},
        {"«de»", [] { return std::string("de"); }},
        {"«que»", [] { return std::string("que"); }},
        {"«de la que»", [] { return std::string("de la que"); }},
        {"palabra rara (1 de cada 2.000 turnos)", [&] { return de_entre(raras); }},
        {"dos palabras seguidas entre comillas", par_entre_comillas},
        {"«de» en una carpeta", [] { return std::string("de"); }, true},
        {"«que» con una etiqueta", [] { return std::string("que"); }},
    };
    const std::size_t con_etiqueta = primeras.size() - 1;
    for (const bool buscando : {false, true}) {
      {
        std::ofstream("/proc/self/clear_refs") << "5\n";  // the high-water mark from here
      }
      if (!abrir()) return 1;
      const auto t0 = Reloj::now();
      db::precargar_turnos_en_segundo_plano(b.estados);
      std::vector<std::vector<double>> tiempos(primeras.size());
      std::size_t k = 0, busquedas = 0;
      auto listas = [&] {
        auto g = b.estados.obtener<db::Db>().conn();
        return db::cifras_de_listas(g).listas;
      };
      while (!listas()) {
        if (!buscando) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        const auto& f = primeras[k];
        json a = args_de(f);
        if (k == con_etiqueta) a["tag"] = "etiqueta-" + std::to_string(1 + azar() % apoyo::ETIQUETAS);
        bool bien = false;
        const auto t1 = Reloj::now();
        const json r = b.llamar("search_meetings", a, bien);
        tiempos[k].push_back(ms_desde(t1));
        if (!bien) {
          std::printf("%s FALLÓ: %s\n", f.que.c_str(), r.dump().c_str());
          return 1;
        }
        ++busquedas;
        k = (k + 1) % primeras.size();
        // A person reads the hits before the next key.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      const double listas_ms = ms_desde(t0);
      const double pico = banco::mib_de_pico();
      // The reading gives back what it freed once it lets the lock go.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      std::printf("\nprimer minuto, %s: listas listas %.1f s después de abrir (meta: antes de 68 s: %s);"
                  " memoria del proceso: pico %.0f MiB, estable %.0f MiB  (%s)\n",
                  buscando ? "con una persona buscando mientras se leen" : "sin búsquedas mientras se leen",
                  listas_ms / 1000, listas_ms < 68000 ? "cumplida" : "NO cumplida", pico, banco::mib_residentes(),
                  banco::carga().c_str());
      if (!buscando) continue;
      std::printf("  %zu búsquedas mientras se leían (meta de cada forma: p95 < 200 ms)\n", busquedas);
      for (std::size_t j = 0; j < primeras.size(); ++j) {
        if (tiempos[j].empty()) continue;
        const auto p = banco::percentiles(tiempos[j]);
        std::printf("  %-42s p50 %7.1f ms  p95 %7.1f ms  máx %7.1f ms  (%zu)  meta p95 < 200 ms: %s  (%s)\n",
                    primeras[j].que.c_str(), p.p50, p.p95, p.max, tiempos[j].size(),
                    p.p95 < 200 ? "cumplida" : "NO cumplida", banco::carga().c_str());
      }
    }
    return 0;
  }

  if (!leer_las_listas()) return 1;
  if (modo == "listas") return 0;

  if (modo == "pares") {
    // Choosing the turns of quoted pairs alone (no rows, no snippets), one
    // pair drawn for each call: the slowest, and p50/p95 of them all.
    std::vector<std::pair<double, std::string>> t;
    for (int i = 0; i < veces; ++i) {
      const std::string q = par_entre_comillas();
      const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(q));
      auto g = b.estados.obtener<db::Db>().conn();
      const auto t0 = Reloj::now();
      auto r = db::mejores_turnos(g, m, db::Filtro{}, db::MAXIMO_DE_LA_BASE);
      const double ms = ms_desde(t0);
      const std::size_t n = r.ok() && r.valor() ? r.valor()->turnos.size() : 0;
      t.emplace_back(ms, q + " (" + std::to_string(n) + " turnos)");
    }
    std::sort(t.rbegin(), t.rend());
    std::printf("\nelegir los turnos de %d pares entre comillas, los más lentos (meta de la búsqueda entera: p95 < 20 ms)\n",
                veces);
    for (std::size_t i = 0; i < std::min<std::size_t>(12, t.size()); ++i)
      std::printf("  %8.2f ms  %s\n", t[i].first, t[i].second.c_str());
    std::vector<double> ms;
    for (const auto& x : t) ms.push_back(x.first);
    const auto p = banco::percentiles(ms);
    std::printf("  p50 %.2f ms · p95 %.2f ms  (%s)\n", p.p50, p.p95, banco::carga().c_str());
    return 0;
  }
  if (modo == "lentas") {
    // The slow queries of each shape, and whether the lists answered them.
    for (const auto& f : formas) {
      for (int i = 0; i < veces; ++i) {
        const json a = args_de(f);
        std::uint64_t antes = 0;
        {
          auto g = b.estados.obtener<db::Db>().conn();
          antes = db::cifras_de_listas(g).respondidas;
        }
        bool bien = false;
        const auto t0 = Reloj::now();
        b.llamar("search_meetings", a, bien);
        const double ms = ms_desde(t0);
        auto g = b.estados.obtener<db::Db>().conn();
        if (ms > 20)
          std::printf("  %-50s %8.2f ms  %s  %s\n", f.que.c_str(), ms, a.dump().c_str(),
                      db::cifras_de_listas(g).respondidas > antes ? "listas" : "índice");
      }
    }
    return 0;
  }
  if (modo == "desglose" || modo == "desglose-mezcla" || modo == "desglose-frio") {
    // Where the time of one search goes, for each shape (median of 9; with
    // "-mezcla", each after a full-index query of a heavy shape; with
    // "-frio", each after the tras-pesada mode's heavy query and with the
    // system's cache of the files dropped, the pages each part read again
    // from the file (misses of the connection's cache) in parentheses).
    const bool mezcla = modo == "desglose-mezcla", frio = modo == "desglose-frio";
    std::printf("\ndesglose (mediana de 9 consultas de cada forma%s)\n",
                mezcla ? ", cada una tras una consulta de todo el índice"
                : frio ? ", cada una en frío tras una consulta pesada; entre paréntesis, páginas leídas del archivo"
                       : "");
    std::vector<std::size_t> pesadas;
    for (std::size_t k = 0; k < formas.size(); ++k)
      if (formas[k].pesada) pesadas.push_back(k);
    const std::vector<std::string> comunes = {"de", "que", "la", "el", "en", "d", "pa", "con"};
    int n_frias = 0;
    for (const auto& f : formas) {
      std::vector<double> t[5], leidas[5];
      for (int i = 0; i < 9; ++i) {
        if (frio) {
          auto g = b.estados.obtener<db::Db>().conn();
          filas(g, "SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1 ORDER BY rank",
                db::texto_de_coincidencia({comunes[static_cast<std::size_t>(n_frias++) % comunes.size()]}));
          (void)inteligencia::buscar_pasajes(g, {"años", "tiempo", "gobierno"});
          olvidar_archivos(carpeta);
        }
        if (mezcla) {
          const auto& otra = formas[pesadas[static_cast<std::size_t>(i) % pesadas.size()]];
          auto g = b.estados.obtener<db::Db>().conn();
          filas(g, "SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1 ORDER BY rank, rowid LIMIT 40",
                db::texto_de_coincidencia(db::terminos_de_busqueda(otra.consulta())));
        }
        const json a = args_de(f);
        const db::Filtro filtro = filtro_de(a);
        const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(a["query"].get<std::string>()));
        auto g = b.estados.obtener<db::Db>().conn();
        // The pages read from the file since the last call.
        auto fallos = [&] {
          int actual = 0, alto = 0;
          sqlite3_db_status(g, SQLITE_DBSTATUS_CACHE_MISS, &actual, &alto, 1);
          return static_cast<double>(actual);
        };
        (void)fallos();
        auto t0 = Reloj::now();
        (void)db::grabaciones_de_carpetas(g, {});
        const std::size_t titulos = db::buscar_en_titulos(g, m, filtro).valor_o({}).size();
        t[0].push_back(ms_desde(t0));
        leidas[0].push_back(fallos());
        t0 = Reloj::now();
        std::size_t otros = 0;
        {
          // The folder and tag patterns the search makes of the query.
          const std::string q = a["query"].get<std::string>();
          std::optional<std::string> etiqueta;
          if (auto e = db::normalizar_etiqueta(q)) etiqueta = "%" + db::patron_like(*e) + "%";
          otros = titulos +
                  db::buscar_en_carpetas_y_etiquetas(g, "%" + db::patron_like(q) + "%", etiqueta, filtro).valor_o({}).size();
        }
        t[1].push_back(ms_desde(t0));
        leidas[1].push_back(fallos());
        t0 = Reloj::now();
        // As many turns as the search reads beside the other hits.
        const std::size_t cuantos = db::turnos_que_caben(otros);
        (void)db::mejores_turnos(g, m, filtro, cuantos);
        t[2].push_back(ms_desde(t0));
        leidas[2].push_back(fallos());
        t0 = Reloj::now();
        (void)db::buscar_en_turnos(g, m, filtro, cuantos);
        t[3].push_back(ms_desde(t0));
        leidas[3].push_back(fallos());
      }
      auto parte = [&](int k) {
        char s[48];
        if (frio)
          std::snprintf(s, sizeof s, "%6.2f (%3.0f)", banco::percentiles(t[k]).p50, banco::percentiles(leidas[k]).p50);
        else
          std::snprintf(s, sizeof s, "%6.2f", banco::percentiles(t[k]).p50);
        return std::string(s);
      };
      std::printf("  %-50s títulos %s · carpetas %s · elegir turnos %s · turnos con recortes %s ms  (%s)\n",
                  f.que.c_str(), parte(0).c_str(), parte(1).c_str(), parte(2).c_str(), parte(3).c_str(),
                  banco::carga().c_str());
    }
    return 0;
  }

  if (modo.empty() || modo == "solas") {
    std::printf("\nsearch_meetings, cada forma sola (meta: p95 < 20 ms)\n");
    for (const auto& f : formas)
      banco::medir(b, f.que.c_str(), "search_meetings", [&](int) { return args_de(f); }, veces, 20);

    // The fixed cost of a cheap search: the whole command against the bare
    // index query of its match text (every match of the turn index).
    std::printf("\ncoste fijo de una búsqueda barata (meta: a menos de 2 ms de la consulta desnuda)\n");
    for (const std::size_t k : {rara, sin_coincidencias}) {
      const auto& f = formas[k];
      std::vector<double> desnuda, entera;
      for (int i = 0; i < veces + 2; ++i) {
        const std::string q = f.consulta();
        const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(q));
        double ms_d = 0, ms_e = 0;
        {
          auto g = b.estados.obtener<db::Db>().conn();
          const auto t0 = Reloj::now();
          filas(g, "SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?1", m);
          ms_d = ms_desde(t0);
        }
        bool bien = false;
        const auto t0 = Reloj::now();
        b.llamar("search_meetings", json{{"query", q}}, bien);
        ms_e = ms_desde(t0);
        if (i >= 2) {
          desnuda.push_back(ms_d);
          entera.push_back(ms_e);
        }
      }
      const auto d = banco::percentiles(desnuda), e = banco::percentiles(entera);
      std::printf("%-50s desnuda p50 %6.2f ms · búsqueda p50 %6.2f ms · diferencia %5.2f ms  meta < 2 ms: %s  (%s)\n",
                  f.que.c_str(), d.p50, e.p50, e.p50 - d.p50, e.p50 - d.p50 < 2 ? "cumplida" : "NO cumplida",
                  banco::carga().c_str());
    }
  }

  if (modo == "repro") {
    // The first full-text statement after a heavy one, and what the heap
    // holds then.
    for (int i = 0; i < veces; ++i) {
      auto g = b.estados.obtener<db::Db>().conn();
      auto t0 = Reloj::now();
      filas(g, "SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1 ORDER BY rank", "\"de\"*");
      const double ms_p = ms_desde(t0);
      const auto m1 = mallinfo2();
      t0 = Reloj::now();
      const auto n = filas(g, "SELECT rowid FROM meetings_fts WHERE meetings_fts MATCH ?1", "\"de\"*");
      const double ms_t = ms_desde(t0);
      t0 = Reloj::now();
      filas(g, "SELECT rowid FROM meetings_fts WHERE meetings_fts MATCH ?1", "\"la\"*");
      const double ms_t2 = ms_desde(t0);
      std::printf("pesada %.0f ms · títulos «de» %.1f ms (%zu) · otra vez %.1f ms · libres %zu MiB en %zu trozos, rápidos %zu"
                  " · mmap %zu MiB · arena %zu MiB  (%s)\n",
                  ms_p, ms_t, n, ms_t2, m1.fordblks >> 20, m1.ordblks, m1.smblks, m1.hblkhd >> 20, m1.arena >> 20,
                  banco::carga().c_str());
    }
    return 0;
  }

  if (modo.empty() || modo == "tras-pesada") {
    // Every search right after a heavy index query on the search's own
    // connection: the index's own ranking of a common word with nothing to
    // bound its sort (every match ranked and read, as a feature that ranks
    // through the index would), then a library question over common words.
    // Warm: the pages stay cached; cold: the system's cache of the library's
    // files dropped before each search as well.
    const std::vector<std::string> comunes = {"de", "que", "la", "el", "en", "d", "pa", "con"};
    double ms_pesadas = 0;
    int n_pesadas = 0;
    auto pesada = [&](int i) {
      auto g = b.estados.obtener<db::Db>().conn();
      const auto t0 = Reloj::now();
      filas(g, "SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1 ORDER BY rank",
            db::texto_de_coincidencia({comunes[static_cast<std::size_t>(i) % comunes.size()]}));
      (void)inteligencia::buscar_pasajes(g, {"años", "tiempo", "gobierno"});
      ms_pesadas += ms_desde(t0);
      ++n_pesadas;
    };
    for (const bool frio : {false, true}) {
      std::vector<std::vector<double>> tiempos(formas.size()), cpu(formas.size());
      std::vector<std::size_t> resultados(formas.size(), 0);
      const int vueltas = frio ? std::max(2, veces / 8) : std::max(3, veces / 4);
      for (int vuelta = 0; vuelta < vueltas; ++vuelta) {
        for (std::size_t k = 0; k < formas.size(); ++k) {
          pesada(vuelta * static_cast<int>(formas.size()) + static_cast<int>(k));
          if (frio) olvidar_archivos(carpeta);
          const json a = args_de(formas[k]);
          bool bien = false;
          const double c0 = banco::ms_de_cpu();
          const auto t0 = Reloj::now();
          const json r = b.llamar("search_meetings", a, bien);
          tiempos[k].push_back(ms_desde(t0));
          cpu[k].push_back(banco::ms_de_cpu() - c0);
          if (!bien) {
            std::printf("%s FALLÓ: %s\n", formas[k].que.c_str(), r.dump().c_str());
            return 1;
          }
          resultados[k] += r["hits"].size();
        }
      }
      std::printf("\nsearch_meetings justo después de una consulta pesada del índice en su conexión%s"
                  " (esas tardaron %.0f ms de media; meta: p95 < 20 ms)\n",
                  frio ? ", con la caché del sistema vaciada" : "", ms_pesadas / std::max(1, n_pesadas));
      for (std::size_t k = 0; k < formas.size(); ++k)
        banco::imprimir(formas[k].que.c_str(), banco::percentiles(tiempos[k]), banco::percentiles(cpu[k]),
                        static_cast<double>(resultados[k]) / vueltas, 20);
    }
    std::printf("memoria residente del proceso tras las consultas pesadas: %.0f MiB (pico %.0f MiB)\n",
                banco::mib_residentes(), banco::mib_de_pico());
    if (modo == "tras-pesada") return 0;
  }

  if (modo.empty() || modo == "mezcla") {
    // The library opened again, its lists read ahead as the app does, and a
    // sentence typed key by key: the first searches after it opens.
    if (!abrir()) return 1;
    {
      auto g = b.estados.obtener<db::Db>().conn();
      (void)db::mejores_turnos(g, db::texto_de_coincidencia({"zzz"}), db::Filtro{}, 1);
    }
    if (!leer_las_listas()) return 1;
    std::printf("\nrecién abierta la biblioteca, «de la reunión» tecleado letra a letra (meta: < 20 ms cada una)\n");
    const std::string frase = "de la reunión";
    std::vector<double> primeras;
    std::string linea;
    for (std::size_t n = 1; n <= frase.size(); ++n) {
      // Whole letters only, and what the box sends: nothing after a blank.
      if (n < frase.size() && (static_cast<unsigned char>(frase[n]) & 0xC0) == 0x80) continue;
      if (frase[n - 1] == ' ') continue;
      bool bien = false;
      const auto t0 = Reloj::now();
      const json r = b.llamar("search_meetings", json{{"query", frase.substr(0, n)}}, bien);
      const double ms = ms_desde(t0);
      if (!bien) {
        std::printf("«%s» FALLÓ: %s\n", frase.substr(0, n).c_str(), r.dump().c_str());
        return 1;
      }
      primeras.push_back(ms);
      char t[96];
      std::snprintf(t, sizeof t, "«%s» %.1f", frase.substr(0, n).c_str(), ms);
      linea += (linea.empty() ? "" : " · ") + std::string(t);
    }
    const auto p = banco::percentiles(primeras);
    std::printf("  %s ms\n  la más lenta %.1f ms · meta < 20 ms: %s  (%s)\n", linea.c_str(), p.max,
                p.max < 20 ? "cumplida" : "NO cumplida", banco::carga().c_str());

    // The shapes in a rotating order, each search followed by the unbounded
    // index query (every match ranked) of a fresh query of a heavy shape.
    std::vector<std::size_t> pesadas;
    for (std::size_t k = 0; k < formas.size(); ++k)
      if (formas[k].pesada) pesadas.push_back(k);
    std::vector<std::vector<double>> tiempos(formas.size()), cpu(formas.size());
    std::vector<std::size_t> resultados(formas.size(), 0);
    double ms_de_las_otras = 0;
    for (int vuelta = 0; vuelta < veces; ++vuelta) {
      for (std::size_t j = 0; j < formas.size(); ++j) {
        const std::size_t k = (static_cast<std::size_t>(vuelta) + j) % formas.size();
        const json a = args_de(formas[k]);
        bool bien = false;
        const double c0 = banco::ms_de_cpu();
        const auto t0 = Reloj::now();
        const json r = b.llamar("search_meetings", a, bien);
        const double ms = ms_desde(t0);
        cpu[k].push_back(banco::ms_de_cpu() - c0);
        if (!bien) {
          std::printf("%s FALLÓ: %s\n", formas[k].que.c_str(), r.dump().c_str());
          return 1;
        }
        tiempos[k].push_back(ms);
        resultados[k] += r["hits"].size();
        const auto& otra = formas[pesadas[(static_cast<std::size_t>(vuelta) * formas.size() + j) % pesadas.size()]];
        const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(otra.consulta()));
        auto g = b.estados.obtener<db::Db>().conn();
        const auto t1 = Reloj::now();
        filas(g, "SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1 ORDER BY rank, rowid LIMIT 40", m);
        ms_de_las_otras += ms_desde(t1);
      }
    }
    std::printf("\nsearch_meetings, formas mezcladas con una consulta de todo el índice entre una y otra"
                " (esas tardaron %.0f ms de media; meta: p95 < 20 ms)\n",
                ms_de_las_otras / (veces * static_cast<double>(formas.size())));
    for (std::size_t k = 0; k < formas.size(); ++k)
      banco::imprimir(formas[k].que.c_str(), banco::percentiles(tiempos[k]), banco::percentiles(cpu[k]),
                      static_cast<double>(resultados[k]) / veces, 20);
  }

  // The order of the turn hits against the unbounded query, on a sample of
  // every shape.
  int iguales = 0, muestras = 0;
  for (const auto& f : formas) {
    for (int i = 0; i < 3; ++i) {
      const json a = args_de(f);
      ++muestras;
      if (banco::coincide_con_la_referencia(b, a["query"].get<std::string>(), filtro_de(a)))
        ++iguales;
      else
        std::printf("  distinto de la consulta sin tope: %s\n", a.dump().c_str());
    }
  }
  std::printf("\norden de los turnos igual al de la consulta sin tope: %d de %d muestras\n", iguales, muestras);
  return 0;
}

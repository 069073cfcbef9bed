// Searching a large library of natural Spanish through the command path:
// 10,000 meetings with 1,000,000 turns of 5-60 words drawn with Zipf weights
// from a real vocabulary (so "de" is in about nine turns of ten), in an
// encrypted file generated once into the build tree. For every shape of
// query the box sends (a word in most turns, a common content word, the
// prefixes typed after the first keys, a quoted pair of words, three common
// words, a word inside a folder, a rare word, no match) it times
// search_meetings with a fresh query of that shape for every call and prints
// p50/p95 beside the goal; for the cheap shapes it prints the bare index
// query beside them; then it holds the turn hits of a sample of every shape
// to the plain unbounded query. Not a test.
//
//   bench_biblioteca_natural [veces]           (default 40 calls per figure)
//   bench_biblioteca_natural veces listas      (only reads the lists, timing their parts)
//   bench_biblioteca_natural veces desglose    (where one search's time goes, per shape)
//   bench_biblioteca_natural veces lentas      (the searches over 20 ms, and who answered them)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "apoyo/biblioteca_grande.hpp"
#include "banco_de_busqueda.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/rango_de_turnos.hpp"
#include "biblioteca/sentencia.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int veces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const auto generada =
      banco::biblioteca_generada("biblioteca-natural", " de habla natural", apoyo::generar_biblioteca_natural);
  if (!generada) return 1;
  const fs::path carpeta = *generada;

  if (argc > 2 && std::string(argv[2]) == "generar") return 0;
  Banco b;
  if (!banco::abrir(b, carpeta)) return 1;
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
  auto tres_comunes = [&] {
    std::vector<std::string> t;
    while (t.size() < 3) {
      std::string p = palabra_de(0, 12);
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
    const char* que;
    Consulta consulta;
    bool en_carpeta = false;
  };
  const std::vector<Forma> formas = {
      {"«de» (en 9 de cada 10 turnos)", [] { return std::string("de"); }},
      {"la, que, el, en o y (6-8 de cada 10)", [&] { return palabra_de(1, 6); }},
      {"palabra de contenido entre las 130 primeras", [&] { return de_entre(contenido); }},
      {"prefijo de 1 letra", [&] { return prefijo(1); }},
      {"prefijo de 2 letras", [&] { return prefijo(2); }},
      {"prefijo de 3 letras", [&] { return prefijo(3); }},
      {"dos palabras seguidas entre comillas", par_entre_comillas},
      {"tres palabras comunes", tres_comunes},
      {"palabra de contenido en una carpeta", [&] { return de_entre(contenido); }, true},
      {"palabra rara (1 de cada 2.000 turnos)", [&] { return de_entre(raras); }},
      {"sin coincidencias", ninguna},
  };
  auto args_de = [&](const Forma& f) {
    json a{{"query", f.consulta()}};
    if (f.en_carpeta) a["folderId"] = std::to_string(1 + azar() % apoyo::CARPETAS);
    return a;
  };

  const bool solo_listas = argc > 2 && std::string(argv[2]) == "listas";
  // The modes that look into the lists' searches skip the index-only figures.
  if (argc <= 2) {
    std::printf("\nsearch_meetings solo por el índice, sin las listas de las palabras comunes (meta: p95 < 20 ms)\n");
    for (const auto& f : formas)
      banco::medir(b, f.que, "search_meetings", [&](int) { return args_de(f); }, std::max(5, veces / 4), 20);
  }

  {
    // The lists, read ahead in parts as the app does once the library opens:
    // each part holds the connection that long.
    const auto l = banco::leer_por_partes(b);
    if (!l.fallo.empty()) {
      std::printf("la lectura de las listas FALLÓ: %s\n", l.fallo.c_str());
      return 1;
    }
    auto g = b.estados.obtener<db::Db>().conn();
    const auto cifras = db::cifras_de_listas(g);
    std::printf("\nlistas de las palabras comunes leídas en %d partes: %.0f ms en total, la más larga %.1f ms;"
                " %zu palabras (%zu de ellas pares entre comillas), %zu turnos guardados;"
                " veces por turno de %zu palabras (%.0f MiB)\n",
                l.partes, l.total, l.mayor, cifras.palabras, cifras.pares, cifras.ids, cifras.palabras_con_veces,
                static_cast<double>(cifras.palabras_con_veces) * apoyo::REUNIONES * apoyo::TURNOS_POR_REUNION /
                    1048576.0);
  }
  if (solo_listas) return 0;

  if (argc > 2 && std::string(argv[2]) == "lentas") {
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
          std::printf("  %-44s %8.2f ms  %s  %s\n", f.que, ms, a.dump().c_str(),
                      db::cifras_de_listas(g).respondidas > antes ? "listas" : "índice");
      }
    }
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "desglose") {
    // Where the time of one search goes, for each shape (median of 9).
    std::printf("\ndesglose (mediana de 9 consultas de cada forma)\n");
    for (const auto& f : formas) {
      std::vector<double> t[5];
      for (int i = 0; i < 9; ++i) {
        const json a = args_de(f);
        db::Filtro filtro;
        if (a.contains("folderId"))
          filtro = db::filtro_de_la_biblioteca(false, a["folderId"].get<std::string>(), std::nullopt, std::nullopt).valor();
        const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(a["query"].get<std::string>()));
        auto g = b.estados.obtener<db::Db>().conn();
        auto t0 = Reloj::now();
        (void)db::buscar_en_titulos(g, m, filtro);
        t[0].push_back(ms_desde(t0));
        t0 = Reloj::now();
        (void)db::buscar_en_carpetas_y_etiquetas(g, "%" + a["query"].get<std::string>() + "%", std::nullopt, filtro);
        t[1].push_back(ms_desde(t0));
        t0 = Reloj::now();
        (void)db::mejores_turnos(g, m, filtro, db::MAXIMO_DE_LA_BASE);
        t[2].push_back(ms_desde(t0));
        t0 = Reloj::now();
        (void)db::buscar_en_turnos(g, m, filtro);
        t[3].push_back(ms_desde(t0));
      }
      std::printf("  %-44s títulos %6.2f · carpetas %6.2f · elegir turnos %6.2f · turnos con recortes %6.2f ms\n", f.que,
                  banco::percentiles(t[0]).p50, banco::percentiles(t[1]).p50, banco::percentiles(t[2]).p50,
                  banco::percentiles(t[3]).p50);
    }
    return 0;
  }

  std::printf("\nsearch_meetings (meta: p95 < 20 ms)\n");
  for (const auto& f : formas) banco::medir(b, f.que, "search_meetings", [&](int) { return args_de(f); }, veces, 20);

  // The fixed cost of a cheap search: the whole command against the bare
  // index query of its match text (every match of the turn index).
  std::printf("\ncoste fijo de una búsqueda barata (meta: a menos de 2 ms de la consulta desnuda)\n");
  for (const auto& f : {formas[9], formas[10]}) {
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
    std::printf("%-46s desnuda p50 %6.2f ms · búsqueda p50 %6.2f ms · diferencia %5.2f ms  meta < 2 ms: %s\n", f.que,
                d.p50, e.p50, e.p50 - d.p50, e.p50 - d.p50 < 2 ? "cumplida" : "NO cumplida");
  }

  // The order of the turn hits against the unbounded query, on a sample of
  // every shape.
  int iguales = 0, muestras = 0;
  for (const auto& f : formas) {
    int de_esta = 0;
    for (int i = 0; i < 3; ++i) {
      const json a = args_de(f);
      db::Filtro filtro;
      if (a.contains("folderId"))
        filtro = db::filtro_de_la_biblioteca(false, a["folderId"].get<std::string>(), std::nullopt, std::nullopt).valor();
      ++muestras;
      if (banco::coincide_con_la_referencia(b, a["query"].get<std::string>(), filtro)) {
        ++iguales;
        ++de_esta;
      } else {
        std::printf("  distinto de la consulta sin tope: %s\n", a.dump().c_str());
      }
    }
    (void)de_esta;
  }
  std::printf("orden de los turnos igual al de la consulta sin tope: %d de %d muestras\n", iguales, muestras);
  return 0;
}

// Searching and listing a large library through the command path: 10,000
// meetings with 1,000,000 turns in an encrypted file, generated once into the
// build tree and reused by later runs. Prints p50/p95 of search_meetings for
// each shape of query (every timed call draws another word or prefix of that
// shape, so no cache of answers can make a figure) and of list_library and
// list_meetings, each beside its goal; for a sample of the queries it checks
// the turn hits against the plain unbounded query. Not a test.
//
//   bench_biblioteca_buscar [veces]        (default 40 calls per figure)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "apoyo/biblioteca_grande.hpp"
#include "banco_de_busqueda.hpp"
#include "apoyo/busqueda_de_referencia.hpp"
#include "biblioteca/busqueda.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/db.hpp"
#include "base/estado.hpp"
#include "app/cuerpos.hpp"
#include "base/despachador.hpp"

namespace fs = std::filesystem;
using banco::Banco;
using banco::Reloj;
using banco::coincide_con_la_referencia;
using banco::medir;
using banco::ms_desde;
using lib::json;

namespace {

using apoyo::CARPETAS;
using apoyo::ETIQUETAS;
using apoyo::familia;
using banco::CLAVE;

// Where the time of one search goes: each part on its own, for a word of
// each family (median of 9 calls, each with another word).
void desglose(Banco& b, const std::vector<std::pair<const char*, std::vector<std::string>>>& familias) {
  std::printf("\ndesglose (mediana de 9 palabras distintas)\n");
  auto g = b.estados.obtener<db::Db>().conn();
  auto filas = [&](const std::string& sql, const std::string& m) {
    auto s = db::Sentencia::preparar(g, sql, m);
    std::size_t n = 0;
    while (s && s.valor().paso().valor_o(false)) ++n;
    return n;
  };
  using Parte = std::function<void(const std::string&)>;
  const std::vector<std::pair<const char*, Parte>> partes = {
      {"recorrer las coincidencias", [&](const std::string& m) { filas("SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?1", m); }},
      {"rango de todas", [&](const std::string& m) { filas("SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1", m); }},
      {"las 400 mejores", [&](const std::string& m) {
         filas("SELECT rowid, rank FROM turns_fts WHERE turns_fts MATCH ?1 ORDER BY rank, rowid LIMIT 401", m);
       }},
      {"títulos", [&](const std::string& m) { (void)db::buscar_en_titulos(g, m, db::Filtro{}); }},
      {"turnos (entero)", [&](const std::string& m) { (void)db::buscar_en_turnos(g, m, db::Filtro{}); }},
  };
  for (const auto& [fam, palabras] : familias) {
    for (const auto& [que, parte] : partes) {
      std::vector<double> t;
      for (int i = 0; i < 9; ++i) {
        const std::string m = db::texto_de_coincidencia({palabras[(i * 7) % palabras.size()]});
        const auto t0 = Reloj::now();
        parte(m);
        t.push_back(ms_desde(t0));
      }
      std::sort(t.begin(), t.end());
      std::printf("  %-8s %-28s %8.2f ms\n", fam, que, t[4]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int veces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const auto generada = banco::biblioteca_generada("biblioteca-buscar", "", apoyo::generar_biblioteca_grande);
  if (!generada) return 1;
  const fs::path carpeta = *generada;

  Banco b;
  if (!banco::abrir(b, carpeta)) return 1;

  std::mt19937 azar(1234);
  const auto comunes = familia('k'), de_cien = familia('j'), raras = familia('z');
  const std::vector<std::string> frases = {"plan de",       "de ventas", "revisión del", "del proyecto",
                                           "llamada con", "con cliente", "retro del",  "del equipo"};
  auto una = [&](const std::vector<std::string>& f) { return f[azar() % f.size()]; };
  using Consulta = std::function<std::string()>;
  const std::vector<std::pair<const char*, Consulta>> consultas = {
      {"una palabra, rara (1 de cada 2.000 turnos)", [&] { return una(raras); }},
      {"una palabra, 1 de cada 100 turnos", [&] { return una(de_cien); }},
      {"una palabra, 1 de cada 20 turnos", [&] { return una(comunes); }},
      {"dos palabras (1/100 y 1/100)", [&] { return una(de_cien) + " " + una(de_cien); }},
      {"dos palabras en frase (de un título)", [&] { return "\"" + una(frases) + "\""; }},
      {"prefijo de 5 letras (1/100)", [&] { return una(de_cien).substr(0, 5); }},
      {"prefijo de 3 letras (1/20)", [&] { return una(comunes).substr(0, 3); }},
      {"prefijo de 3 letras (1/100)", [&] { return una(de_cien).substr(0, 3); }},
      {"etiqueta (#etiqueta-N)", [&] { return "#etiqueta-" + std::to_string(1 + azar() % ETIQUETAS); }},
  };
  if (argc > 2 && std::string(argv[2]) == "desglose") {
    desglose(b, {{"1/2000", raras}, {"1/100", de_cien}, {"1/20", comunes}});
    return 0;
  }
  {
    // The first search of a connection reads every turn's length and meeting
    // (here on a connection of its own)…
    auto otra = db::open_con_clave(carpeta, CLAVE);
    if (!otra) return 1;
    const auto t0 = Reloj::now();
    auto r = db::buscar_en_turnos(otra.valor(), db::texto_de_coincidencia({una(raras)}), db::Filtro{});
    std::printf("\nprimera búsqueda sin lectura previa (lee la longitud y la reunión de cada turno): %.0f ms%s\n",
                ms_desde(t0), r ? "" : " FALLÓ");
  }
  {
    // …unless they were read ahead in parts, as the app does once the
    // library opens: each part holds the connection that long.
    const auto l = banco::leer_por_partes(b);
    std::printf("lectura previa en %d partes: %.0f ms en total, la más larga %.1f ms\n", l.partes, l.total, l.mayor);
  }
  {
    bool bien = false;
    const auto t0 = Reloj::now();
    b.llamar("search_meetings", json{{"query", una(raras)}}, bien);
    std::printf("primera búsqueda tras la lectura previa: %.1f ms%s\n", ms_desde(t0), bien ? "" : " FALLÓ");
  }
  std::printf("\nsearch_meetings (meta: p95 < 20 ms)\n");
  for (const auto& [que, q] : consultas)
    medir(b, que, "search_meetings", [&](int) { return json{{"query", q()}}; }, veces, 20);
  medir(b, "1/20 en una carpeta", "search_meetings",
        [&](int) { return json{{"query", una(comunes)}, {"folderId", std::to_string(1 + azar() % CARPETAS)}}; }, veces,
        20);
  medir(b, "1/100 en una carpeta", "search_meetings",
        [&](int) { return json{{"query", una(de_cien)}, {"folderId", std::to_string(1 + azar() % CARPETAS)}}; }, veces,
        20);
  medir(b, "1/20 con una etiqueta", "search_meetings",
        [&](int) { return json{{"query", una(comunes)}, {"tag", "etiqueta-" + std::to_string(1 + azar() % ETIQUETAS)}}; },
        veces, 20);
  medir(b, "1/20 solo notas", "search_meetings", [&](int) { return json{{"query", una(comunes)}, {"kind", "note"}}; },
        veces, 20);

  // The order of the turn hits against the unbounded query, on a sample.
  int iguales = 0, muestras = 0;
  std::vector<std::pair<std::string, db::Filtro>> muestra;
  for (int i = 0; i < 8; ++i) {
    muestra.push_back({una(comunes), db::Filtro{}});
    muestra.push_back({una(de_cien).substr(0, 3), db::Filtro{}});
    muestra.push_back({una(de_cien), db::filtro_de_la_biblioteca(false, std::to_string(1 + azar() % CARPETAS),
                                                                std::nullopt, std::nullopt)
                                         .valor()});
    muestra.push_back({una(comunes), db::filtro_de_la_biblioteca(false, std::nullopt,
                                                                "etiqueta-" + std::to_string(1 + azar() % ETIQUETAS),
                                                                std::nullopt)
                                         .valor()});
  }
  for (const auto& [q, f] : muestra) {
    ++muestras;
    if (coincide_con_la_referencia(b, q, f)) ++iguales;
  }
  std::printf("orden de los turnos igual al de la consulta sin tope: %d de %d muestras\n", iguales, muestras);

  std::printf("\nlistado (meta: p95 < 10 ms)\n");
  auto fijo = [](json a) { return [a](int) { return a; }; };
  medir(b, "list_library", "list_library", fijo(json::object()), veces, 10);
  medir(b, "list_meetings (51, como la barra)", "list_meetings", fijo({{"limit", 51}}), veces, 10);
  medir(b, "list_meetings una carpeta", "list_meetings",
        [&](int) { return json{{"limit", 51}, {"folderId", std::to_string(1 + azar() % CARPETAS)}}; }, veces, 10);
  medir(b, "list_meetings una etiqueta", "list_meetings",
        [&](int) { return json{{"limit", 51}, {"tag", "etiqueta-" + std::to_string(1 + azar() % ETIQUETAS)}}; }, veces,
        10);
  medir(b, "list_meetings con marcas", "list_meetings", fijo({{"limit", 51}, {"marks", true}}), veces, 10);
  medir(b, "list_meetings sin carpeta, notas", "list_meetings",
        fijo({{"limit", 51}, {"folderId", "none"}, {"kind", "note"}}), veces, 10);
  return 0;
}

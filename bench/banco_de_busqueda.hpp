// What the two search benchmarks share: their large library generated once
// into the build tree and opened behind the command table, calling commands
// through the dispatcher, timing a series of calls and printing its
// percentiles beside the goal, and holding the turn hits to the plain
// unbounded query.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apoyo/biblioteca_grande.hpp"
#include "apoyo/busqueda_de_referencia.hpp"
#include "app/cuerpos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "biblioteca/busqueda.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"

namespace banco {

using Reloj = std::chrono::steady_clock;
using lib::json;

inline double ms_desde(Reloj::time_point t0) {
  return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();
}

// The machine's load average over the last minute, as printed beside every
// figure (the machine may be shared).
inline std::string carga() {
  std::ifstream f("/proc/loadavg");
  double a = 0;
  f >> a;
  char t[32];
  std::snprintf(t, sizeof t, "carga %.1f", a);
  return t;
}

// Processor time of the whole process in ms (a search of several common
// words weighs its turns on several threads; nothing else runs here while a
// search is timed): on a loaded machine a search waits for a processor, and
// this says what it cost beside how long it took.
inline double ms_de_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Resident memory of this process in MiB (with "VmHWM:", the most it has
// held so far).
inline double mib_residentes(const char* campo = "VmRSS:") {
  std::ifstream f("/proc/self/status");
  std::string linea;
  const std::size_t n = std::char_traits<char>::length(campo);
  while (std::getline(f, linea))
    if (linea.rfind(campo, 0) == 0) return std::atof(linea.c_str() + n) / 1024.0;
  return 0;
}
inline double mib_de_pico() { return mib_residentes("VmHWM:"); }

// The first line of a marker file ("" when there is none).
inline std::string leer_marca(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  return s;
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

// The key the benchmarks' libraries are encrypted with.
inline const std::string CLAVE = "x'" + std::string(64, '7') + "'";

// The library `nombre` under the build tree's bench-datos, written by
// `generar` on the first run (a marker says it is complete) and kept for
// later runs; prints where it is and its size. Empty after `generar` failed.
inline std::optional<std::filesystem::path> biblioteca_generada(
    const char* nombre, const char* que,
    bool (*generar)(const std::filesystem::path&, const std::optional<std::string>&)) {
  const auto carpeta = std::filesystem::path(NUVARO_BINARY_DIR) / "bench-datos" / nombre;
  if (leer_marca(carpeta / "completa") != "2") {
    std::printf("generando %d reuniones con %d turnos%s (una sola vez)…\n", apoyo::REUNIONES,
                apoyo::REUNIONES * apoyo::TURNOS_POR_REUNION, que);
    const auto t0 = Reloj::now();
    if (!generar(carpeta, CLAVE)) return std::nullopt;
    std::ofstream(carpeta / "completa") << "2\n";
    std::printf("generada en %.1f s\n", ms_desde(t0) / 1000);
  }
  std::printf("biblioteca: %s (%.0f MiB)\n", (carpeta / db::ARCHIVO).c_str(),
              std::filesystem::file_size(carpeta / db::ARCHIVO) / 1048576.0);
  return carpeta;
}

// Opens the library in `carpeta` behind the command table, as the app has it
// once unlocked; called again, it opens the file anew in place of the open
// connection, as a restart of the app would. False after printing why it did
// not open.
inline bool abrir(Banco& b, const std::filesystem::path& carpeta) {
  auto con = db::open_con_clave(carpeta, CLAVE);
  if (!con) {
    std::fprintf(stderr, "%s\n", con.error().c_str());
    return false;
  }
  if (auto base = b.estados.buscar<db::Db>()) {
    base->reemplazar(std::move(con.valor()));
    return true;
  }
  b.estados.registrar(std::make_shared<db::Db>(std::move(con.valor())));
  b.estados.registrar(std::make_shared<EnProceso>());
  lib::registrar_cuerpos(b.d);
  return true;
}

// Reads the connection's turn data ahead in parts, as the app does once the
// library opens (each part holds the connection that long): how many parts,
// their total and the longest, in ms; the error when one failed.
struct Lectura {
  int partes = 0;
  double total = 0, mayor = 0;
  std::string fallo;
};
inline Lectura leer_por_partes(Banco& b) {
  auto g = b.estados.obtener<db::Db>().conn();
  Lectura l;
  while (true) {
    const auto t0 = Reloj::now();
    auto r = db::precargar_turnos(g);
    const double ms = ms_desde(t0);
    l.total += ms;
    l.mayor = std::max(l.mayor, ms);
    ++l.partes;
    if (!r) l.fallo = r.error();
    if (r && r.valor()) db::devolver_memoria_libre();  // as the app does once they are read
    if (!r || r.valor()) return l;
  }
}

struct Cifras {
  double p50 = 0, p95 = 0, max = 0;
  bool bien = false;
};

inline Cifras percentiles(std::vector<double> t) {
  Cifras c;
  if (t.empty()) return c;
  std::sort(t.begin(), t.end());
  auto p = [&](double q) { return t[std::min(t.size() - 1, static_cast<std::size_t>(q * t.size()))]; };
  c.p50 = p(0.50);
  c.p95 = p(0.95);
  c.max = t.back();
  c.bien = true;
  return c;
}

// Prints one line of figures beside the goal and the load average, with
// the processor time of the same calls.
inline void imprimir(const char* que, const Cifras& c, const Cifras& cpu, double resultados, double meta_ms) {
  std::printf("%-50s p50 %7.2f ms  p95 %7.2f ms  máx %7.2f ms  (cpu p50 %6.2f · p95 %6.2f ms; %.0f resultados de media)"
              "  meta p95 < %.0f ms: %s  (%s)\n",
              que, c.p50, c.p95, c.max, cpu.p50, cpu.p95, resultados, meta_ms,
              c.p95 < meta_ms ? "cumplida" : "NO cumplida", carga().c_str());
}

// Times `veces` calls (after two that warm the page cache), each with the
// arguments `args(i)` gives, and prints p50/p95 beside the goal.
inline Cifras medir(Banco& b, const char* que, const std::string& cmd, const std::function<json(int)>& args,
                    int veces, double meta_ms) {
  std::vector<double> t, cpu;
  std::size_t n = 0;
  for (int i = 0; i < veces + 2; ++i) {
    bool bien = false;
    const json a = args(i);
    const double c0 = ms_de_cpu();
    const auto t0 = Reloj::now();
    json r = b.llamar(cmd, a, bien);
    const double ms = ms_desde(t0);
    const double ms_cpu = ms_de_cpu() - c0;
    if (!bien) {
      std::printf("%-46s FALLÓ: %s\n", que, r.dump().c_str());
      return {};
    }
    // A search answers its hits beside whether the page left some out.
    const json& lista = r.is_object() && r.contains("hits") ? r["hits"] : r;
    n += lista.is_array() ? lista.size() : 1;
    if (i >= 2) {  // the first two warm the cache
      t.push_back(ms);
      cpu.push_back(ms_cpu);
    }
  }
  const Cifras c = percentiles(std::move(t));
  imprimir(que, c, percentiles(std::move(cpu)), static_cast<double>(n) / (veces + 2), meta_ms);
  return c;
}

// The turn hits of the library's query against the plain unbounded one.
inline bool coincide_con_la_referencia(Banco& b, const std::string& consulta, const db::Filtro& filtro) {
  auto g = b.estados.obtener<db::Db>().conn();
  const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(consulta));
  auto hits = db::buscar_en_turnos(g, m, filtro);
  if (!hits) return false;
  std::vector<std::int64_t> ids;
  for (const auto& h : hits.valor()) ids.push_back(h.turn_id.value_or(-1));
  return ids == apoyo::turnos_de_referencia(g, m, filtro);
}

}  // namespace banco

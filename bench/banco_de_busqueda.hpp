// What the two search benchmarks share: calling commands through the
// dispatcher, timing a series of calls and printing its percentiles beside
// the goal, and holding the turn hits to the plain unbounded query.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "apoyo/busqueda_de_referencia.hpp"
#include "app/cuerpos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "biblioteca/busqueda.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/rango_de_turnos.hpp"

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

// Processor time of the calling thread in ms: on a loaded machine a search
// waits for a processor, and this says what it cost beside how long it took.
inline double ms_de_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Resident memory of this process in MiB.
inline double mib_residentes() {
  std::ifstream f("/proc/self/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind("VmRSS:", 0) == 0) return std::atof(linea.c_str() + 6) / 1024.0;
  return 0;
}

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
    n += r.is_array() ? r.size() : 1;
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

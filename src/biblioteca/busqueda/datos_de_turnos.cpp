// Reading every turn's meeting and length into memory, ahead of the first
// search in small parts on a thread of its own once the library opens (and
// then the lists of the turns' words), and keeping them current: the
// connection's update hook notes every turn written, and the next search
// reads those again; past too many, everything is read again in one pass.
#include "biblioteca/busqueda/datos_de_turnos.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"

namespace db {

namespace {


// Turn ids up to this are kept in two dense arrays (8 bytes an id: 8 MiB for
// a million turns). A library whose ids run past it ranks through the index.
constexpr std::int64_t MAYOR_ID = std::int64_t{1} << 24;
// More changed turns than this since the last search: load everything again
// (one pass) instead of looking each one up.
constexpr std::size_t MAXIMO_DE_CAMBIOS = 20000;

std::mutex registro_m;
std::map<sqlite3*, DatosDeTurnos*> registro;

// The connection's update hook: every row written to the turns or to the
// index's lengths (also by triggers) marks that turn for a fresh read at the
// next search. A rolled-back change is read back as it stands, so it costs a
// lookup and nothing else.
void al_cambiar(void* p, int, const char* base, const char* tabla, sqlite3_int64 id) {
  auto* d = static_cast<DatosDeTurnos*>(p);
  if (std::strcmp(base, "main") != 0) return;
  if (std::strcmp(tabla, "meetings") == 0 || std::strcmp(tabla, "marks") == 0 ||
      std::strcmp(tabla, "meeting_tags") == 0 || std::strcmp(tabla, "tags") == 0 ||
      std::strcmp(tabla, "borrados_en_curso") == 0)
    d->pasan_al_dia = false;
  if (std::strcmp(tabla, "turns") != 0 && std::strcmp(tabla, "turns_fts_docsize") != 0) return;
  if (d->listas) d->listas->cambiado(id);
  if (!d->cargado && d->fase == 0) return;
  if (d->cambiados.size() >= MAXIMO_DE_CAMBIOS) {
    d->cargado = false;
    d->fase = 0;
    d->cambiados.clear();
    return;
  }
  d->cambiados.push_back(id);
}

// SQLite's variable-length integer (the index stores each row's length so).
std::uint64_t varint(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n && i < 9; ++i) {
    if (i == 8) return (v << 8) | p[i];
    v = (v << 7) | (p[i] & 0x7f);
    if (!(p[i] & 0x80)) break;
  }
  return v;
}

void olvidar(void* p) {
  auto* d = static_cast<DatosDeTurnos*>(p);
  {
    std::lock_guard l(registro_m);
    for (auto it = registro.begin(); it != registro.end(); ++it)
      if (it->second == d) {
        registro.erase(it);
        break;
      }
  }
  delete d;
}

bool poner(std::vector<std::uint32_t>& v, std::int64_t id, std::uint32_t valor) {
  if (id <= 0 || id > MAYOR_ID) return false;
  if (static_cast<std::size_t>(id) >= v.size()) v.resize(static_cast<std::size_t>(id) + 1 + v.size() / 8, 0);
  v[static_cast<std::size_t>(id)] = valor;
  return true;
}

std::uint32_t largo_de(const Sentencia& s, int col) {
  const auto b = s.blob(col);
  return static_cast<std::uint32_t>(varint(b.data(), b.size()));
}

Hecho empezar_la_carga(sqlite3* c, DatosDeTurnos& d, std::int64_t filas_por_tramo) {
  d.tramos_al_dia = false;
  d.reunion.clear();
  d.largo.clear();
  d.cambiados.clear();
  auto mayor = consultar_entero(c, "SELECT coalesce(max(id), 0) FROM turns");
  if (!mayor) return error(mayor.error());
  if (mayor.valor() > MAYOR_ID) {
    d.inservible = true;
    return hecho();
  }
  auto primera = consultar_entero(c, "SELECT coalesce(min(meeting_id), 0) FROM turns");
  if (!primera) return error(primera.error());
  auto ultima = consultar_entero(c, "SELECT coalesce(max(meeting_id), 0) FROM turns");
  if (!ultima) return error(ultima.error());
  d.reunion.assign(static_cast<std::size_t>(mayor.valor()) + 1, 0);
  d.largo.assign(d.reunion.size(), 0);
  d.ultimo_turno = mayor.valor();
  d.ultima_reunion = ultima.valor();
  // As many meetings a part as hold about `filas_por_tramo` turns on average.
  const double turnos_por_reunion =
      static_cast<double>(mayor.valor()) / static_cast<double>(std::max<std::int64_t>(1, ultima.valor() - primera.valor() + 1));
  d.reuniones_por_tramo = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(static_cast<double>(filas_por_tramo) / std::max(1.0, turnos_por_reunion)));
  d.filas_por_tramo = std::max<std::int64_t>(1, filas_por_tramo);
  d.desde = primera.valor();
  d.fase = 1;
  return hecho();
}

// Reads the next part (all that is left when `todo`).
Hecho cargar_un_tramo(sqlite3* c, DatosDeTurnos& d, bool todo) {
  if (d.fase == 1) {
    if (!todo) {
      // Meeting ids can be far apart: a part starts at the next one there is.
      auto siguiente = consultar_entero(c, "SELECT coalesce(min(meeting_id), ?1) FROM turns WHERE meeting_id >= ?2",
                                        d.ultima_reunion + 1, d.desde);
      if (!siguiente) return error(siguiente.error());
      d.desde = siguiente.valor();
    }
    const std::int64_t hasta = todo ? d.ultima_reunion + 1 : d.desde + d.reuniones_por_tramo;
    auto t = Sentencia::preparar(c, "SELECT id, meeting_id FROM turns WHERE meeting_id >= ?1 AND meeting_id < ?2",
                                 d.desde, hasta);
    if (!t) return error(t.error());
    while (true) {
      auto fila = t.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      const std::uint32_t m = reunion_valida(t.valor().entero(1));
      if (m == 0 || !poner(d.reunion, t.valor().entero(0), m)) {
        d.inservible = true;
        return hecho();
      }
    }
    d.desde = hasta;
    if (d.desde > d.ultima_reunion) {
      d.fase = 2;
      d.desde = 0;
    }
    return hecho();
  }
  const std::int64_t hasta = todo ? d.ultimo_turno + 1 : d.desde + d.filas_por_tramo;
  auto l = Sentencia::preparar(c, "SELECT id, sz FROM turns_fts_docsize WHERE id >= ?1 AND id < ?2", d.desde, hasta);
  if (!l) return error(l.error());
  while (true) {
    auto fila = l.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    poner(d.largo, l.valor().entero(0), largo_de(l.valor(), 1));
  }
  d.desde = hasta;
  if (d.desde > d.ultimo_turno) {
    const std::size_t n = std::max(d.reunion.size(), d.largo.size());
    d.reunion.resize(n, 0);
    d.largo.resize(n, 0);
    d.fase = 0;
    d.cargado = true;
  }
  return hecho();
}

}  // namespace

// The connection's data, registering the function and the hook the first
// time. The full-text module frees it when the connection closes (before the
// connection's address can be reused).
DatosDeTurnos* datos_de(sqlite3* c) {
  std::lock_guard l(registro_m);
  if (auto it = registro.find(c); it != registro.end()) return it->second;
  fts5_api* api = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  if (!api) return nullptr;
  auto* d = new DatosDeTurnos;
  d->listas = std::make_shared<ListasDeImpacto>(Troceador::abrir(api));
  if (api->xCreateFunction(api, "frecuencias_de_turno", d, frecuencias_de_turno, olvidar) != SQLITE_OK) {
    delete d;
    return nullptr;
  }
  registro[c] = d;
  sqlite3_update_hook(c, al_cambiar, d);
  return d;
}

Hecho avanzar_la_carga(sqlite3* c, DatosDeTurnos& d, bool todo, std::int64_t filas_por_tramo) {
  if (d.fase == 0) {
    auto h = empezar_la_carga(c, d, filas_por_tramo);
    if (!h || d.inservible || !todo) return h;
  }
  do {
    if (auto h = cargar_un_tramo(c, d, todo); !h) {
      d.fase = 0;
      return h;
    }
  } while (todo && !d.cargado && !d.inservible);
  return hecho();
}

// Reads again the turns written since the last search.
Hecho poner_al_dia(sqlite3* c, DatosDeTurnos& d) {
  d.tramos_al_dia = false;
  std::sort(d.cambiados.begin(), d.cambiados.end());
  d.cambiados.erase(std::unique(d.cambiados.begin(), d.cambiados.end()), d.cambiados.end());
  auto t = Sentencia::preparar(c, "SELECT meeting_id FROM turns WHERE id = ?1");
  auto l = Sentencia::preparar(c, "SELECT sz FROM turns_fts_docsize WHERE id = ?1");
  if (!t) return error(t.error());
  if (!l) return error(l.error());
  for (const std::int64_t id : d.cambiados) {
    t.valor().reiniciar();
    t.valor().bind(1, id);
    auto fila = t.valor().paso();
    if (!fila) return error(fila.error());
    const std::uint32_t m = fila.valor() ? reunion_valida(t.valor().entero(0)) : 0;
    l.valor().reiniciar();
    l.valor().bind(1, id);
    auto fila_l = l.valor().paso();
    if (!fila_l) return error(fila_l.error());
    const std::uint32_t largo = fila_l.valor() ? largo_de(l.valor(), 0) : 0;
    if ((fila.valor() && m == 0) || !poner(d.reunion, id, m) || !poner(d.largo, id, largo)) {
      d.inservible = true;
      return hecho();
    }
    if (d.largo.size() < d.reunion.size()) d.largo.resize(d.reunion.size(), 0);
    if (d.reunion.size() < d.largo.size()) d.reunion.resize(d.largo.size(), 0);
  }
  d.cambiados.clear();
  return hecho();
}

Resultado<bool> precargar_turnos(sqlite3* c, std::int64_t filas_por_tramo, std::function<void()>* fuera) {
  DatosDeTurnos* d = datos_de(c);
  if (!d || d->inservible) return true;
  if (!d->cargado) {
    if (auto h = avanzar_la_carga(c, *d, false, filas_por_tramo); !h) return error(h.error());
    return d->inservible;
  }
  if (!d->listas || d->listas->listas()) return true;
  // Then the common words' lists, from the turns' text (a turn costs many
  // times its length to read: a fortieth of the turns a part).
  if (!d->cambiados.empty()) {
    if (auto h = poner_al_dia(c, *d); !h) return error(h.error());
    if (d->inservible) return true;
  }
  auto listas = d->listas->avanzar(c, d->largo, std::max<std::int64_t>(1, filas_por_tramo / 40), fuera);
  if (listas && listas.valor() && d->listas->listas()) preparar_las_primeras(c, *d);
  return listas;
}

void fundir_bloques_libres() {
#ifdef __GLIBC__
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { mallopt(M_MXFAST, 0); });
#endif
}

void devolver_memoria_libre() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

namespace {

void leer_en_segundo_plano(Estados& estados, std::chrono::milliseconds espera) {
  std::thread([&estados, espera] {
    std::this_thread::sleep_for(espera);
    std::shared_ptr<ListasDeImpacto> listas;  // the connection's, at the last part
    while (true) {
      // A part a search copied for this thread while it holds the
      // connection (all the lists' memory then comes from one thread's heap).
      if (listas && listas->anotar_lo_entregado()) continue;
      auto base = estados.buscar<Db>();
      if (!base) return;
      Resultado<bool> r = false;
      std::function<void()> fuera;
      {
        // Not waiting behind a search that holds the connection: it may
        // leave a part for this thread meanwhile.
        auto g = base->intentar();
        if (!g) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        DatosDeTurnos* d = datos_de(*g);
        // Lists thrown away after many changes are read again the same way.
        if (d && !d->releer) d->releer = [&estados] { leer_en_segundo_plano(estados, std::chrono::milliseconds(0)); };
        if (d) {
          d->leyendo = true;
          listas = d->listas;
        }
        r = precargar_turnos(*g, 20000, &fuera);
        if (d && (!r || r.valor())) d->leyendo = false;
      }
      // The work on the turns a part copied, while searches and writes have
      // the connection: a search through the index, before the lists are
      // ready, holds it for a good part of a second.
      if (fuera) {
        fuera();
        continue;
      }
      if (!r) return;
      if (r.valor()) {
        devolver_memoria_libre();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }).detach();
}

}  // namespace

void precargar_turnos_en_segundo_plano(Estados& estados) {
  // After the first page has had the connection for its own start.
  leer_en_segundo_plano(estados, std::chrono::milliseconds(800));
}

}  // namespace db

#include "biblioteca/rango_de_turnos.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "biblioteca/db.hpp"
#include "biblioteca/listas_de_impacto.hpp"
#include "biblioteca/sentencia.hpp"

namespace db {

namespace {

// Turn ids up to this are kept in two dense arrays (8 bytes an id: 8 MiB for
// a million turns). A library whose ids run past it ranks through the index.
constexpr std::int64_t MAYOR_ID = std::int64_t{1} << 24;
// More changed turns than this since the last search: load everything again
// (one pass) instead of looking each one up.
constexpr std::size_t MAXIMO_DE_CAMBIOS = 20000;
// A pass over the index while the lists are read copies the reading's next
// part this often.
constexpr std::chrono::milliseconds PAUSAS_DE_LA_PASADA{20};


// What one pass over the matches collects.
struct Recolector {
  const std::vector<char>* pasan = nullptr;  // by meeting id
  bool listo = false;
  int frases = 0;
  std::int64_t filas = 0;  // rows of the whole index
  double media = 0;        // average tokens per row
  std::vector<std::int64_t> aciertos;  // rows holding each phrase (several phrases)
  std::int64_t coincidencias = 0;      // rows matched (one phrase: its rows)
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> largos;
  std::vector<double> frecuencias;  // `frases` per collected row
  std::vector<double> idf;          // known from the first row when several phrases
  std::vector<TurnoConRango> puntuados;  // every collected row, scored
  // While the lists are read: the pass comes out of its statement this
  // often (a row), so that the reading's next part is copied meanwhile.
  bool con_pausas = false;
  std::int64_t vistas = 0;
  std::chrono::steady_clock::time_point pausa;

  // Ready for another pass; the buffers keep their room.
  void empezar(const std::vector<char>* p) {
    pasan = p;
    listo = false;
    con_pausas = false;
    vistas = 0;
    frases = 0;
    filas = 0;
    media = 0;
    coincidencias = 0;
    frecuencias.clear();
    idf.clear();
    aciertos.clear();
    ids.clear();
    largos.clear();
    puntuados.clear();
  }
  // A pass over a very common prefix can collect a good part of the
  // library; its buffers are not worth keeping.
  void soltar_si_sobra() {
    constexpr std::size_t FILAS_QUE_SE_GUARDAN = std::size_t{1} << 17;
    if (ids.capacity() <= FILAS_QUE_SE_GUARDAN) return;
    std::vector<std::int64_t>().swap(ids);
    std::vector<std::uint32_t>().swap(largos);
    std::vector<double>().swap(frecuencias);
    std::vector<TurnoConRango>().swap(puntuados);
  }
};

// Every turn's meeting and length, for one connection. Read and written only
// while the connection's lock is held (searches and writers alike hold it).
struct DatosDeTurnos {
  std::vector<std::uint32_t> reunion;  // by turn id; 0: no such turn
  std::vector<std::uint32_t> largo;    // tokens of the indexed text
  std::vector<std::int64_t> cambiados;
  bool cargado = false;
  bool inservible = false;
  // Reading in parts: 0 not begun, 1 the turns' meetings (by ranges of
  // meeting ids), 2 the lengths (by ranges of turn ids). Writes made while
  // the parts are read are noted like later ones and read again at the end.
  int fase = 0;
  std::int64_t desde = 0;
  std::int64_t ultima_reunion = 0;
  std::int64_t ultimo_turno = 0;
  std::int64_t reuniones_por_tramo = 1;
  std::int64_t filas_por_tramo = 1;
  Recolector* recolector = nullptr;
  // The common words' best turns (read after the lengths).
  // (Shared with the reading's work on a part, which runs without the
  // connection's lock and may outlast the connection.)
  std::shared_ptr<ListasDeImpacto> listas;
  // Starts reading them again on a thread of its own (set by the app's
  // reading ahead; none in a connection that never read ahead).
  std::function<void()> releer;
  bool leyendo = false;  // a thread is reading ahead
  // The meetings that passed the last search's filter, until a meeting,
  // mark or tag is written.
  bool pasan_al_dia = false;
  Filtro filtro_de_pasan;
  std::vector<char> pasan;
  // The turns as runs of consecutive ids of one meeting (a meeting's turns
  // are written together: about as many runs as meetings), made again
  // after the turns' meetings change; and the runs of the meetings that
  // passed the last filter, with their count of turns.
  struct Tramo {
    std::uint32_t reunion, desde, hasta;
  };
  std::vector<Tramo> tramos;
  bool tramos_al_dia = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tramos_que_pasan;
  std::size_t turnos_que_pasan = 0;
  std::uint64_t respondidas = 0;
  // The collector's buffers, kept from one search to the next: a common
  // word collects tens of thousands of rows, and fresh buffers every time
  // cost more in page faults than the pass itself.
  Recolector reservado;
};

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
      std::strcmp(tabla, "meeting_tags") == 0 || std::strcmp(tabla, "tags") == 0)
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

int contar_fila(const Fts5ExtensionApi*, Fts5Context*, void* n) {
  ++*static_cast<std::int64_t*>(n);
  return SQLITE_OK;
}

// The auxiliary function of the pass: records the phrase counts and length of
// each matching turn whose meeting passes, and the index-wide counts once.
void frecuencias_de_turno(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                          sqlite3_value**) {
  auto* d = static_cast<DatosDeTurnos*>(api->xUserData(fts));
  Recolector* r = d->recolector;
  if (!r) {
    sqlite3_result_error(ctx, "frecuencias_de_turno fuera de una búsqueda", -1);
    return;
  }
  int rc = SQLITE_OK;
  if (!r->listo) {
    r->listo = true;
    r->frases = api->xPhraseCount(fts);
    sqlite3_int64 filas = 0, tokens = 0;
    rc = api->xRowCount(fts, &filas);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    r->filas = filas;
    r->media = static_cast<double>(tokens) / static_cast<double>(filas);
    r->aciertos.assign(static_cast<std::size_t>(r->frases), 0);
    // With one phrase its rows are the rows of the pass itself.
    for (int i = 0; rc == SQLITE_OK && r->frases > 1 && i < r->frases; ++i)
      rc = api->xQueryPhrase(fts, i, &r->aciertos[static_cast<std::size_t>(i)], contar_fila);
    if (r->frases > 1)
      for (const std::int64_t n_hit : r->aciertos) r->idf.push_back(idf_de(r->filas, n_hit));
  }
  if (rc == SQLITE_OK) {
    ++r->coincidencias;
    const std::int64_t id = api->xRowid(fts);
    const std::uint32_t m =
        id > 0 && static_cast<std::size_t>(id) < d->reunion.size() ? d->reunion[static_cast<std::size_t>(id)] : 0;
    if (m != 0 && m < r->pasan->size() && (*r->pasan)[m]) {
      int n = 0;
      rc = api->xInstCount(fts, &n);
      const std::size_t base = r->frecuencias.size();
      r->frecuencias.resize(base + static_cast<std::size_t>(r->frases), 0.0);
      for (int i = 0; rc == SQLITE_OK && i < n; ++i) {
        int frase = 0, columna = 0, desplazamiento = 0;
        rc = api->xInst(fts, i, &frase, &columna, &desplazamiento);
        if (rc == SQLITE_OK) r->frecuencias[base + static_cast<std::size_t>(frase)] += 1.0;
      }
      const std::uint32_t largo = d->largo[static_cast<std::size_t>(id)];
      r->ids.push_back(id);
      r->largos.push_back(largo);
    }
  }
  // No row leaves the statement: everything is collected here (but one now
  // and then while the lists are read).
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  bool pausa = false;
  if (r->con_pausas && ++r->vistas % 1024 == 0) {
    const auto ahora = std::chrono::steady_clock::now();
    if (ahora >= r->pausa) {
      r->pausa = ahora + PAUSAS_DE_LA_PASADA;
      pausa = true;
    }
  }
  sqlite3_result_int(ctx, pausa ? 1 : 0);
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

bool poner(std::vector<std::uint32_t>& v, std::int64_t id, std::uint32_t valor) {
  if (id <= 0 || id > MAYOR_ID) return false;
  if (static_cast<std::size_t>(id) >= v.size()) v.resize(static_cast<std::size_t>(id) + 1 + v.size() / 8, 0);
  v[static_cast<std::size_t>(id)] = valor;
  return true;
}

// A meeting id that fits the arrays, or 0.
std::uint32_t reunion_valida(std::int64_t m) {
  return m > 0 && m <= static_cast<std::int64_t>(UINT32_MAX) ? static_cast<std::uint32_t>(m) : 0;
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

// One step of reading the data: the start, or the next part, or all that
// is left. Writers may come in between two steps.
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

// The meetings that pass the filter, as flags by meeting id.
Resultado<std::vector<char>> reuniones_que_pasan(sqlite3* c, const Filtro& filtro) {
  // A folder's meetings come from that folder's entries of the meetings'
  // index, not from a walk over all of them: the condition repeats what the
  // filter asks, in a form the index can answer.
  const char* const de_la_carpeta = filtro.carpeta == Filtro::Carpeta::una ? "m.folder_id = ?3 AND " : "";
  auto s = Sentencia::preparar(c, std::string("SELECT m.id FROM meetings m WHERE ") + de_la_carpeta + CONDICION_DEL_FILTRO);
  if (!s) return error(s.error());
  ligar_filtro(s.valor(), filtro);
  std::vector<char> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    const std::uint32_t m = reunion_valida(s.valor().entero(0));
    if (m == 0) continue;
    if (m >= out.size()) out.resize(static_cast<std::size_t>(m) + 1 + out.size() / 4, 0);
    out[m] = 1;
  }
  return out;
}

// Leaves the function's collector unset however the pass ends.
struct EnLaPasada {
  DatosDeTurnos& d;
  EnLaPasada(DatosDeTurnos& datos, Recolector& r) : d(datos) { d.recolector = &r; }
  ~EnLaPasada() { d.recolector = nullptr; }
};

// The reading's next part, done by a search that holds the connection
// meanwhile: a part of the turns' text copied is left to the reading's own
// thread, which works on it while the search goes on.
void avanzar_la_lectura(sqlite3* c, DatosDeTurnos& d) {
  std::function<void()> fuera;
  if (auto r = precargar_turnos(c, 20000, &fuera); !r || !fuera) return;
  d.listas->entregar();
}

// One pass over the matches of the match text: every row whose meeting
// passes, with its phrase counts and length, into the collector. The
// function collects every row inside the statement; none comes back here
// (the shown turns' snippets are made afterwards, for them alone).
Hecho recolectar(sqlite3* c, DatosDeTurnos& d, Recolector& r, const std::string& coincidencia) {
  auto s = Sentencia::preparar(c,
                               "SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?1 AND frecuencias_de_turno(turns_fts)",
                               coincidencia);
  if (!s) return error("búsqueda inválida: " + s.error());
  // Before the lists are ready such a pass can hold the connection for a
  // good part of a second: the app's reading goes on a part now and then
  // meanwhile (the pass's rows come out of the statement for it), the work
  // on the turns' text it copies done on a thread of its own.
  r.con_pausas = d.leyendo && d.listas && !d.listas->listas();
  r.pausa = std::chrono::steady_clock::now() + PAUSAS_DE_LA_PASADA;
  EnLaPasada en(d, r);
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error("búsqueda inválida: " + fila.error());
    if (!fila.valor()) break;
    if (r.con_pausas && !d.listas->listas()) avanzar_la_lectura(c, d);
  }
  return hecho();
}

// The turns as runs of one meeting, from every turn's meeting.
void poner_tramos(DatosDeTurnos& d) {
  d.tramos.clear();
  for (std::uint32_t id = 1; id < d.reunion.size(); ++id) {
    const std::uint32_t m = d.reunion[id];
    if (m == 0) continue;
    if (!d.tramos.empty() && d.tramos.back().reunion == m && d.tramos.back().hasta == id)
      ++d.tramos.back().hasta;
    else
      d.tramos.push_back({m, id, id + 1});
  }
  d.tramos_al_dia = true;
}

// The runs of the meetings that passed the last filter.
void tramos_que_pasan(DatosDeTurnos& d) {
  d.tramos_que_pasan.clear();
  d.turnos_que_pasan = 0;
  for (const auto& t : d.tramos) {
    if (t.reunion >= d.pasan.size() || !d.pasan[t.reunion]) continue;
    d.tramos_que_pasan.emplace_back(t.desde, t.hasta);
    d.turnos_que_pasan += t.hasta - t.desde;
  }
}

// Once the lists are read, what the first searches would otherwise do
// themselves: the runs of turns, and the pages of the small tables every
// search reads (meetings, their titles' index, folders, tags, marks), which
// reading every turn pushed out of the connection's cache.
void preparar_las_primeras(sqlite3* c, DatosDeTurnos& d) {
  poner_tramos(d);
  tramos_que_pasan(d);
  for (const char* sql : {"SELECT sum(length(title)), sum(started_at), sum(folder_id) FROM meetings",
                          "SELECT sum(length(block)) FROM meetings_fts_data",
                          "SELECT count(*) FROM meetings_fts_idx",
                          "SELECT sum(tag_id) FROM meeting_tags",
                          "SELECT sum(meeting_id) FROM marks",
                          "SELECT sum(length(name)) FROM folders",
                          "SELECT sum(length(name)) FROM tags"}) {
    auto s = Sentencia::preparar(c, sql);
    if (s) (void)s.valor().paso();
  }
}

}  // namespace

Resultado<std::optional<TurnosElegidos>> mejores_turnos(sqlite3* c, const std::string& coincidencia,
                                                        const Filtro& filtro, std::size_t cuantos) {
  using Salida = std::optional<TurnosElegidos>;
  DatosDeTurnos* d = datos_de(c);
  if (!d || d->inservible) return Salida();
  if (!d->cargado) {
    // All that is left at once: the size of a part does not matter then.
    if (auto h = avanzar_la_carga(c, *d, true, 1); !h) return error("búsqueda inválida: " + h.error());
  }
  if (d->cargado && !d->cambiados.empty()) {
    if (auto h = poner_al_dia(c, *d); !h) return error("búsqueda inválida: " + h.error());
  }
  if (d->inservible) return Salida();

  const bool mismo_filtro = d->filtro_de_pasan.carpeta == filtro.carpeta &&
                            d->filtro_de_pasan.carpeta_id == filtro.carpeta_id && d->filtro_de_pasan.tag == filtro.tag &&
                            d->filtro_de_pasan.kind == filtro.kind && d->filtro_de_pasan.marks == filtro.marks;
  bool tramos_nuevos = false;
  if (!d->pasan_al_dia || !mismo_filtro) {
    auto p = reuniones_que_pasan(c, filtro);
    if (!p) return error("búsqueda inválida: " + p.error());
    d->pasan = std::move(p.valor());
    d->filtro_de_pasan = filtro;
    d->pasan_al_dia = true;
    tramos_nuevos = true;
  }
  const std::vector<char>& pasan = d->pasan;
  if (d->listas && d->listas->listas() && !d->tramos_al_dia) {
    poner_tramos(*d);
    tramos_nuevos = true;
  }
  if (tramos_nuevos) tramos_que_pasan(*d);
  if (d->listas) {
    // The best turns from what the lists keep in memory, when they can tell.
    const QuePasan que_pasan{pasan, d->tramos_que_pasan, d->turnos_que_pasan};
    auto de_las_listas = d->listas->mejores(c, coincidencia, d->reunion, d->largo, que_pasan, cuantos);
    if (!de_las_listas) return error("búsqueda inválida: " + de_las_listas.error());
    if (de_las_listas.valor()) {
      ++d->respondidas;
      TurnosElegidos out;
      out.turnos = std::move(*de_las_listas.valor());
      return Salida(std::move(out));
    }
    if (d->listas->por_empezar() && d->releer && !d->leyendo) {
      d->leyendo = true;
      d->releer();
    }
  }
  Recolector& r = d->reservado;
  r.empezar(&pasan);
  TurnosElegidos out;
  if (auto h = recolectar(c, *d, r, coincidencia); !h) return error(h.error());

  // The score of every collected row, now that every phrase's weight is
  // known (with one phrase, its rows are all the rows of the pass).
  if (r.frases == 1) r.idf = {idf_de(r.filas, r.coincidencias)};
  const std::size_t frases = r.idf.size();
  auto& todos = r.puntuados;
  todos.reserve(r.ids.size());
  for (std::size_t k = 0; k < r.ids.size(); ++k) {
    const double D = static_cast<double>(static_cast<int>(r.largos[k]));
    double score = 0.0;
    for (std::size_t i = 0; i < frases; ++i) score += r.idf[i] * parte_de_bm25(r.frecuencias[k * frases + i], D, r.media);
    todos.push_back({r.ids[k], -1.0 * score});
  }
  const std::size_t n = std::min(cuantos, todos.size());
  std::partial_sort(todos.begin(), todos.begin() + static_cast<std::ptrdiff_t>(n), todos.end());
  out.turnos.assign(todos.begin(), todos.begin() + static_cast<std::ptrdiff_t>(n));
  r.soltar_si_sobra();
  return Salida(std::move(out));
}

CifrasDeListas cifras_de_listas(sqlite3* c) {
  CifrasDeListas out;
  DatosDeTurnos* d = datos_de(c);
  if (!d) return out;
  out.respondidas = d->respondidas;
  out.listas = d->cargado && (!d->listas || d->listas->listas());
  out.leyendo = d->leyendo;
  out.hilos_para_pesar = hilos_para_pesar();
  out.bytes_de_turnos = (d->reunion.capacity() + d->largo.capacity()) * 4;
  // (Half-read lists may be at work outside the lock.)
  if (d->listas && out.listas) {
    out.palabras = d->listas->palabras();
    out.ids = d->listas->ids_guardados();
    out.pares = d->listas->pares();
    out.palabras_con_veces = d->listas->palabras_con_veces();
    out.bytes_de_grupos = d->listas->bytes_de_grupos();
    out.bytes_de_veces = d->listas->bytes_de_veces();
    out.bytes_de_tokens = d->listas->bytes_de_tokens();
  }
  return out;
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

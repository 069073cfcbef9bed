// Ranking the turns of a search (rango_de_turnos.hpp): from memory when the
// plan can answer it, else in one pass over the index's matches, every
// matching turn of a meeting that passes collected with its phrase counts
// and weighed with its length kept in memory, then the best few sorted.
#include "biblioteca/busqueda/rango_de_turnos.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include "biblioteca/busqueda/datos_de_turnos.hpp"
#include "biblioteca/busqueda/partes.hpp"
#include "biblioteca/sentencia.hpp"

namespace db {

namespace {

// A pass over the index while the lists are read copies the reading's next
// part this often.
constexpr std::chrono::milliseconds PAUSAS_DE_LA_PASADA{20};

int contar_fila(const Fts5ExtensionApi*, Fts5Context*, void* n) {
  ++*static_cast<std::int64_t*>(n);
  return SQLITE_OK;
}

}  // namespace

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

namespace {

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

}  // namespace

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
    todos.push_back({r.ids[k], rango_de_bm25(r.idf.data(), &r.frecuencias[k * frases], frases, D, r.media)});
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

}  // namespace db

// Every turn's meeting and length, kept in memory for one connection and
// current through the connection's update hook (private to the search:
// rango_de_turnos.cpp ranks from them, datos_de_turnos.cpp reads them and
// keeps them current), with the buffers of the index's one pass over the
// matches and the lists of what is kept of the turns' words.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/biblioteca.hpp"
#include "biblioteca/busqueda/memoria.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"

namespace db {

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

// The connection's data, registering the function and the hook the first
// time (none when the connection has no full-text module).
DatosDeTurnos* datos_de(sqlite3* c);
// Reads the next part of every turn's meeting and length (all of them at
// once with `todo`).
Hecho avanzar_la_carga(sqlite3* c, DatosDeTurnos& d, bool todo, std::int64_t filas_por_tramo);
// Reads again the turns written since the last search.
Hecho poner_al_dia(sqlite3* c, DatosDeTurnos& d);
// Once the lists are read, what the first searches would otherwise do
// themselves (rango_de_turnos.cpp).
void preparar_las_primeras(sqlite3* c, DatosDeTurnos& d);
// The auxiliary function of the index's pass over the matches
// (rango_de_turnos.cpp).
void frecuencias_de_turno(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**);

// A meeting id that fits the arrays, or 0.
inline std::uint32_t reunion_valida(std::int64_t m) {
  return m > 0 && m <= static_cast<std::int64_t>(UINT32_MAX) ? static_cast<std::uint32_t>(m) : 0;
}

}  // namespace db

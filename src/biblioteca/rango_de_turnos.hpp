// Ranking the turns that match a search without asking the full-text index
// to rank them. The index's relevance (bm25) of a turn depends on how often
// each phrase occurs in it, on its length in tokens and on counts of the
// whole index; the built-in rank reads the length from disk for every match,
// which for a common word is tens of thousands of reads. Here every turn's
// length and meeting are kept in memory (per connection, loaded at the first
// search and kept current by the connection's update hook), one pass over the
// matches collects the phrase counts of the turns whose meeting passes the
// filter, and the same formula, evaluated in the same order of operations,
// ranks them. The snippets are made afterwards, for the turns shown alone.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/estado.hpp"
#include "base/resultado.hpp"
#include "biblioteca/biblioteca.hpp"

namespace db {

// The index's formula (bm25, k1 = 1.2, b = 0.75) for one phrase's part of a
// row's score: `f` times in a row of `D` tokens, `media` tokens a row in the
// index. Written with its operations in the index's order, so that the
// results are equal to the bit.
inline double parte_de_bm25(double f, double D, double media) {
  const double k1 = 1.2;
  const double b = 0.75;
  return (f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / media));
}

// The index's weight of a phrase that `n_hit` of `filas` rows hold (never
// below a floor, so that a phrase in most rows still counts a little).
inline double idf_de(std::int64_t filas, std::int64_t n_hit) {
  double idf = std::log((filas - n_hit + 0.5) / (n_hit + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  return idf;
}

// The turns a search's filter lets through: the meetings that pass (by
// meeting id) and their turns, as runs of consecutive turn ids [desde,
// hasta), and how many turns that is.
struct QuePasan {
  const std::vector<char>& reuniones;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& tramos;
  std::size_t turnos = 0;
  bool pasa(std::uint32_t reunion) const { return reunion < reuniones.size() && reuniones[reunion]; }
};

// A matching turn with its relevance rank (lower is better, as the index's).
struct TurnoConRango {
  std::int64_t id = 0;
  double rango = 0;
  bool operator<(const TurnoConRango& o) const { return rango != o.rango ? rango < o.rango : id < o.id; }
};

struct TurnosElegidos {
  std::vector<TurnoConRango> turnos;
  // Snippets already made, by turn id (none: the caller makes them).
  std::unordered_map<std::int64_t, std::string> recortes;
};

// The first `cuantos` matching turns whose meeting passes the filter, in
// (rank, id) order. No value when the in-memory data cannot serve this
// connection (ids too large to keep in memory): the caller ranks through the
// index instead. Errors read "búsqueda inválida: …".
Resultado<std::optional<TurnosElegidos>> mejores_turnos(sqlite3* c, const std::string& coincidencia,
                                                        const Filtro& filtro, std::size_t cuantos);

// Reads the next part (about `filas_por_tramo` turns) of the connection's
// turn data ahead of the first search, so that search need not read a large
// library's all at once: true once everything is read (or the connection
// ranks through the index), false while parts are left. Errors are the
// database's. With `fuera`, a part of the common words' lists may leave
// there the work on the turns it copied, for the caller to run once it has
// let the connection's lock go (`ListasDeImpacto::avanzar`).
Resultado<bool> precargar_turnos(sqlite3* c, std::int64_t filas_por_tramo = 20000,
                                 std::function<void()>* fuera = nullptr);

// What the common words' lists hold, what they cost and how many searches
// they answered (for tests and benchmarks).
struct CifrasDeListas {
  std::size_t palabras = 0;
  std::size_t ids = 0;
  std::size_t pares = 0;            // of them, quoted pairs of words
  std::size_t palabras_con_veces = 0;  // words whose count by turn is kept
  std::size_t hilos_para_pesar = 1;    // threads a search of several such words weighs its turns on, at most
  std::uint64_t respondidas = 0;
  bool listas = false;  // every turn read: the lists answer the searches they can
  bool leyendo = false;  // the app's thread is reading them
  // Memory held, in bytes: every turn's meeting and length, the groups, the
  // counts by turn, and every turn's tokens.
  std::size_t bytes_de_turnos = 0, bytes_de_grupos = 0, bytes_de_veces = 0, bytes_de_tokens = 0;
};
CifrasDeListas cifras_de_listas(sqlite3* c);

// Gives the memory freed while the lists were read back to the system (a
// heap full of freed blocks otherwise stays with the process). Call it
// without the library's lock: it can take a while.
void devolver_memoria_libre();

// Has blocks freed by the process merged with their free neighbours as they
// are freed, not kept apart for reuse until a larger request sorts them all:
// one query that sorts every match of a common word frees about a million
// small blocks at once (temporary data stays in memory), and the next
// statement on any connection would pay for sorting them (a fifth of a
// second). Called by every library connection as it opens; once is enough.
void fundir_bloques_libres();

// Does that on a thread of its own a moment after the library opens, a part
// at a time under the connection's lock (the work on the text a part of the
// common words' lists copied done after letting it go), so other work gets
// in between.
// Stops at the first error (a locked library has no turns to read).
void precargar_turnos_en_segundo_plano(Estados& estados);

}  // namespace db

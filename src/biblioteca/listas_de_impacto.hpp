// The best turns of a common word without reading all its matches. A word
// that is in most turns ("de", "que", what the box sends after one or two
// keys) has hundreds of thousands of matches, and reading every one through
// the full-text index costs far more than a search may. For a query of one
// word (every term is a prefix, so a word stands for every token that begins
// with it) the relevance of a turn depends only on how often the word is in
// it (f) and on its length in tokens (D): more often and shorter is better,
// whatever the index-wide averages are. So each word that many turns carry
// keeps its turns grouped by (f, D), the lowest ids of each group first,
// and a search walks the groups from the best down and stops as soon as the
// page is full and the next group ranks below its last row: a few dozen
// rows instead of every match. Groups that 40 others beat are kept as
// counts only.
//
// The words kept: every prefix of every token (what the box sends after
// each key: a word stands for every token it begins), among those carried
// by enough turns that reading their matches would cost. They are read from the turns'
// text with the index's own tokenizer, on a thread of their own in small
// parts after the library opens (a sample first, to know which words are
// common, then every turn). Turns written afterwards (the connection's
// update hook) are either added (new ids) or, when an existing turn changed,
// left out of the groups and weighed from their current text at each
// search; too many of those and the lists are read again. A query the lists
// cannot answer exactly (several terms, a group cut short before the page
// is full, a filter that leaves too few) goes through the index as before.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/rango_de_turnos.hpp"

namespace db {

// A text cut into tokens as the turn index cuts it (its tokenizer and
// options): the folded tokens one after the other.
class Troceador {
 public:
  static std::unique_ptr<Troceador> abrir(fts5_api* api);
  ~Troceador();
  Troceador(const Troceador&) = delete;
  Troceador& operator=(const Troceador&) = delete;

  struct Tokens {
    std::string bytes;
    std::vector<std::uint32_t> fin;  // where each token ends in `bytes`
    std::size_t size() const { return fin.size(); }
    std::string_view operator[](std::size_t i) const {
      const std::uint32_t a = i == 0 ? 0 : fin[i - 1];
      return std::string_view(bytes).substr(a, fin[i] - a);
    }
    void clear() {
      bytes.clear();
      fin.clear();
    }
  };
  // False when the tokenizer failed.
  bool trocear(std::string_view texto, bool consulta, Tokens& out) const;

 private:
  Troceador() = default;
  fts5_tokenizer t_{};
  Fts5Tokenizer* p_ = nullptr;
};

// A hash of texts that also looks up by view (no copy per token).
struct HashDeTexto {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using PorTexto = std::unordered_map<std::string, T, HashDeTexto, std::equal_to<>>;

class ListasDeImpacto {
 public:
  explicit ListasDeImpacto(std::unique_ptr<Troceador> t) : troceador_(std::move(t)) {}

  // Ready to answer searches.
  bool listas() const { return fase_ == Fase::Listas; }
  // Reading them has not begun (never, or thrown away to be read again).
  bool por_empezar() const { return fase_ == Fase::Nada; }

  // One step of reading the lists: a part of at most `filas` turns, cut
  // short after a few milliseconds (the caller holds the library's lock
  // meanwhile). True once they are ready. `largo`: every turn's length by id, current.
  Resultado<bool> avanzar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas);

  // A turn written (inserted, changed or deleted) by this connection.
  void cambiado(std::int64_t id);

  // The first `cuantos` turns of the match text whose meeting passes, in
  // (rank, id) order, when the lists can answer it exactly; no value when
  // the caller must go through the index. `reunion` and `largo` by turn id,
  // current; `pasan` by meeting id.
  Resultado<std::optional<std::vector<TurnoConRango>>> mejores(sqlite3* c, const std::string& coincidencia,
                                                               const std::vector<std::uint32_t>& reunion,
                                                               const std::vector<std::uint32_t>& largo,
                                                               const std::vector<char>& pasan, std::size_t cuantos);

  // Figures for the benchmark.
  std::size_t palabras() const { return unidades_.size(); }
  std::size_t ids_guardados() const;

 private:
  enum class Fase { Nada, Muestra, Llenado, Cierre, Listas };
  struct Celda {
    std::uint16_t f = 0;
    std::uint16_t D = 0;
    std::uint32_t cuenta = 0;
    std::vector<std::uint32_t> ids;  // the lowest ids of the group, ascending
  };
  struct Unidad {
    std::string texto;
    std::uint32_t documentos = 0;
    std::uint32_t guardados = 0;   // ids kept in its cells
    std::uint32_t poda = 0;        // ids kept after the last pruning
    std::vector<Celda> celdas;
    // While reading, (f, D) -> its slot: small ones in a dense block, the
    // rest in a map. Once read, the cells are sorted by (f, D) instead.
    std::vector<std::uint64_t> densas;
    std::unordered_map<std::uint32_t, std::uint64_t> otras;
  };
  // A group's slot while reading: its count (high half), whether its ids
  // were freed (bit 31) and its cell + 1 (the rest).
  std::uint64_t& hueco(std::uint32_t unidad, std::uint16_t f, std::uint16_t D);
  void contar_celdas(Unidad& u, std::uint32_t k);
  // A group of a word once read (made when missing).
  static Celda& celda(Unidad& u, std::uint16_t f, std::uint16_t D);

  void empezar_de_nuevo();
  Resultado<bool> leer_muestra(sqlite3* c, std::int64_t filas);
  Resultado<bool> llenar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas);
  void anotar_turno(std::uint32_t id, std::uint32_t D, const Troceador::Tokens& t);
  const std::vector<std::uint32_t>& unidades_de(std::string_view token);
  const std::vector<std::uint32_t>& candidatas_de(std::string_view token);
  void podar(std::uint32_t k);
  bool cerrar();
  void terminar();
  Hecho integrar(sqlite3* c, const std::vector<std::uint32_t>& largo);

  std::unique_ptr<Troceador> troceador_;
  Fase fase_ = Fase::Nada;
  std::int64_t desde_ = 0;
  std::int64_t ultimo_ = 0;     // the highest id there was when reading began
  std::int64_t hasta_aqui_ = 0;  // every id up to here is in the lists or noted as changed
  // The sample: documents per candidate word, and each token's candidates.
  std::vector<std::pair<std::string, std::uint32_t>> candidatas_;
  PorTexto<std::uint32_t> candidata_;
  PorTexto<std::vector<std::uint32_t>> candidatas_de_token_;
  std::int64_t muestreados_ = 0;
  std::int64_t turnos_ = 0;
  PorTexto<std::uint32_t> comunes_;  // word -> unit
  std::vector<Unidad> unidades_;
  // Each token's units, as ids into unidades_.
  PorTexto<std::vector<std::uint32_t>> de_token_;
  // Scratch for one turn.
  std::vector<std::uint32_t> marca_, veces_, tocadas_;
  std::uint32_t turno_en_curso_ = 0;
  Troceador::Tokens tokens_;
  // Turns changed after they were read: left out of the cells and weighed
  // from their text at each search.
  std::vector<char> cambiado_;
  std::vector<std::uint32_t> cambiados_;
  // New turns to add to the lists at the next search.
  std::vector<std::int64_t> nuevos_;
};

}  // namespace db

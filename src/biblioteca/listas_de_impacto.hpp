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
// search; too many of those and the lists are read again.
//
// A quoted pair of words ("de la": the first token as it is, then every
// token the second begins) is a word of its own here: the turns that carry
// such a pair often enough get groups by how often the pair is in them, the
// same way.
//
// Several words, each carried by a good part of the turns ("de la que"):
// the words carried by at least a fifth of the turns also keep how often
// each turn carries them (a byte a turn), kept current on every write, and a
// search of several such words weighs every turn from those counts alone, as
// the index would, without reading its matches.
//
// A query the lists cannot answer exactly (a word not kept, a group cut
// short before the page is full, a filter that leaves too few) goes through
// the index as before.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/rango_de_turnos.hpp"
#include "biblioteca/sentencia.hpp"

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

  // A match text of one quoted pair of words that the lists do not keep
  // but whose second word is common (the index would gather every token
  // that word begins) and whose first token is in `maximo` turns or fewer
  // as far as the lists know: its first token and its second word, folded.
  std::optional<std::pair<std::string, std::string>> par_poco_comun(const std::string& coincidencia,
                                                                    std::size_t maximo);
  // How often a turn's text holds the pair (first token as it is, then a
  // token the second word begins): `texto` reads the turn's current text
  // by id (SELECT coalesce(corrected, text) FROM turns WHERE id = ?1); 0
  // when the turn is gone.
  Resultado<std::uint32_t> veces_del_par(Sentencia& texto, std::int64_t id, const std::string& primero,
                                         const std::string& segundo);

  // Figures for the benchmark.
  std::size_t palabras() const { return unidades_.size(); }
  std::size_t ids_guardados() const;
  std::size_t pares() const;
  std::size_t palabras_con_veces() const;

 private:
  enum class Fase { Nada, Muestra, MuestraDePares, Llenado, Cierre, Listas };
  struct Celda {
    std::uint16_t f = 0;
    std::uint16_t D = 0;
    std::uint32_t cuenta = 0;
    std::vector<std::uint32_t> ids;  // the lowest ids of the group, ascending
  };
  struct Unidad {
    // A word; or a pair: its first token, a space and its second word.
    std::string texto;
    std::uint32_t primero = 0;  // a pair: bytes of its first token (0: a word)
    std::int32_t veces = -1;    // its counts by turn in veces_por_turno_, if kept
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
  // A token's words (the common words it begins) and the pairs it begins
  // (by the pair's second word).
  struct DeToken {
    std::vector<std::uint32_t> unidades;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pares;  // (second word, pair), by second word
  };
  const DeToken& de_token(std::string_view token);
  const std::vector<std::uint32_t>& unidades_de(std::string_view token) { return de_token(token).unidades; }
  const std::vector<std::uint32_t>& candidatas_de(std::string_view token);
  // The units a turn carries (tocadas_) and how often (veces_).
  void contar_turno(const Troceador::Tokens& t);
  // A turn's current tokens, through `s` (SELECT coalesce(corrected, text)
  // FROM turns WHERE id = ?1); false (and none) when the turn is gone.
  Resultado<bool> tokens_del_turno(Sentencia& s, std::int64_t id, Troceador::Tokens& t) const;
  // How often a turn's tokens carry a unit.
  std::uint32_t veces_en(const Unidad& u, const Troceador::Tokens& t) const;
  Resultado<bool> leer_bloques(sqlite3* c, std::int64_t filas, const std::function<bool(std::string_view)>& cada);
  Resultado<bool> leer_muestra_de_pares(sqlite3* c, std::int64_t filas);
  void poner_pares();
  // A turn's counts of the words whose counts are kept (`leido`: read for
  // the first time, none set yet), from the units contar_turno found.
  void poner_veces(std::uint32_t id, bool leido);
  // The turns changed since their counts were set, from their text.
  Hecho poner_veces_al_dia(sqlite3* c);
  Resultado<std::optional<std::vector<TurnoConRango>>> mejores_de_una(
      sqlite3* c, Unidad& u, const std::vector<std::uint32_t>& reunion, const std::vector<std::uint32_t>& largo,
      const std::vector<char>& pasan, std::size_t cuantos);
  Resultado<std::optional<std::vector<TurnoConRango>>> mejores_de_varias(
      sqlite3* c, const std::vector<std::uint32_t>& unidades, const std::vector<std::uint32_t>& reunion,
      const std::vector<std::uint32_t>& largo, const std::vector<char>& pasan, std::size_t cuantos);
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
  PorTexto<DeToken> de_token_;
  // The pairs by their first token: (second word, pair), by second word.
  PorTexto<std::vector<std::pair<std::uint32_t, std::uint32_t>>> pares_;
  // The sample of pairs: (first word << 32 | second word) + 1 -> turns, and
  // the last turn counted. Open addressing in one block: it grows to
  // hundreds of thousands of pairs, and a map of nodes takes long to grow
  // and to free while the library's lock is held.
  struct ParDeMuestra {
    std::uint64_t clave = 0;  // 0: empty
    std::uint32_t turnos = 0;
    std::uint32_t ultimo = 0;
  };
  std::vector<ParDeMuestra> pares_muestra_;
  std::size_t pares_en_muestra_ = 0;
  ParDeMuestra& par_de_muestra(std::uint64_t clave);
  // How often each turn carries each word whose counts are kept (by turn
  // id; 255: that many or more, counted from the text when needed), and
  // how many turns carry it.
  struct VecesPorTurno {
    std::vector<std::uint8_t> veces;
    std::uint32_t documentos = 0;
    bool viva = true;  // false once its word turned out to be rare
  };
  std::vector<VecesPorTurno> veces_por_turno_;
  std::vector<char> desbordado_;  // by turn id: some count reached 255
  std::vector<std::uint32_t> por_contar_;  // turns changed since their counts were set
  std::vector<char> pendiente_;            // by turn id: in por_contar_
  std::vector<std::uint32_t> muestra_de_unidad_;  // turns of the sample that carry each word
  std::uint64_t turno_de_pares_ = 0;
  std::int64_t pares_muestreados_ = 0;
  std::vector<const DeToken*> entradas_;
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

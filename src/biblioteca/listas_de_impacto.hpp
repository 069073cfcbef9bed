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
// the index would, without reading its matches: the turns cut into parts
// weighed side by side, one a processor up to four, since a million of
// them take a processor some twenty milliseconds.
//
// Every other query of words, prefixes and quoted phrases (a word inside a
// folder, three words of which some are rarer, a pair the lists do not
// keep) is answered from every turn's tokens kept in memory (`Troceados`):
// the turns of each word come from its tokens' lists (or its counts), the
// rarest word's turns are checked against the others' (several words
// without a phrase read their tokens' lists side by side along the walk, a
// cursor a token, without making one list a word; a phrase's words in
// thousands of turns are only marked, the turns that hold each once and
// those that hold it more often), and a phrase is looked for in the tokens
// of the turns that carry all its words, best possible first, until no
// turn left can enter the page (past a few thousand, in batches on several
// threads). One word or prefix
// under a filter that lets fewer turns through than its tokens' lists hold
// (a prefix of many words inside a folder) is counted in the tokens of the
// filter's turns instead, in parts side by side as above. Nothing of the
// library is read for the turns: what another query pushed out of the page
// cache costs nothing here. The index's formula is applied as the index
// does (its counts of rows and of each phrase's rows, its order of
// operations), so the results are the unbounded query's.
//
// Turns written afterwards (the connection's update hook): new ones join
// every view; a changed one is read again at the next search, and if its
// tokens changed it leaves the groups and the tokens' lists and is weighed
// from its tokens kept in memory. Too many changes, and everything is read
// again.
//
// Until everything is read (or in a library too small or with ids too large
// for it) the search goes through the index as before.
#pragma once

#include <sqlite3.h>

#include <atomic>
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
#include "biblioteca/troceados.hpp"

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

// The threads a search weighs the turns of several common words on, at
// most: one a processor this process may use, up to four.
std::size_t hilos_para_pesar();

// The index's count of rows and average length in tokens, as it works them
// out for bm25.
struct MedidasDelIndice {
  std::int64_t filas = 0;
  double media = 0;
};

class ListasDeImpacto : public std::enable_shared_from_this<ListasDeImpacto> {
 public:
  explicit ListasDeImpacto(std::unique_ptr<Troceador> t) : troceador_(std::move(t)) {}

  // Ready to answer searches.
  bool listas() const { return fase_ == Fase::Listas; }
  // Reading them has not begun (never, or thrown away to be read again).
  bool por_empezar() const { return fase_ == Fase::Nada; }

  // One step of reading the lists: a part of at most `filas` turns, cut
  // short after a few milliseconds (the caller holds the library's lock
  // meanwhile). True once they are ready. `largo`: every turn's length by id, current.
  // With `fuera`, a part of the reading of every turn only copies the turns'
  // text, and leaves in `*fuera` the work on it (most of the reading's
  // time), which needs neither the connection nor the library's lock: the
  // caller runs it after letting the lock go, so that searches and writes
  // go on meanwhile, and until it is done the next steps do nothing.
  Resultado<bool> avanzar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas,
                          std::function<void()>* fuera = nullptr);

  // The part a step just copied (its work left in `fuera`) is left instead
  // to whichever thread next calls anotar_lo_entregado, which works on it
  // (true) without the lock.
  void entregar() { entregados_ = true; }
  bool anotar_lo_entregado() {
    if (!entregados_.exchange(false)) return false;
    anotar_copiados();
    return true;
  }

  // A turn written (inserted, changed or deleted) by this connection.
  void cambiado(std::int64_t id);

  // The first `cuantos` turns of the match text whose meeting passes, in
  // (rank, id) order, when the lists can answer it exactly; no value when
  // the caller must go through the index. `reunion` and `largo` by turn id,
  // current; `pasan` by meeting id.
  Resultado<std::optional<std::vector<TurnoConRango>>> mejores(sqlite3* c, const std::string& coincidencia,
                                                               const std::vector<std::uint32_t>& reunion,
                                                               const std::vector<std::uint32_t>& largo,
                                                               const QuePasan& pasan, std::size_t cuantos);

  // Figures for the benchmark.
  std::size_t palabras() const { return unidades_.size(); }
  std::size_t ids_guardados() const;
  std::size_t pares() const;
  std::size_t palabras_con_veces() const;
  // Memory held, in bytes: the groups, the counts by turn and the tokens.
  std::size_t bytes_de_grupos() const;
  std::size_t bytes_de_veces() const;
  std::size_t bytes_de_tokens() const { return troceados_.bytes(); }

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
    bool por_su_token = false;  // they stand for its token (whose list is not kept)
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
  Resultado<bool> llenar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas,
                         std::function<void()>* fuera);
  // The turns a part copied for the work outside the lock, and that work.
  // While it runs, writers only note the turns they change (`cambiado`
  // touches nothing it does), and searches see the lists are not ready.
  struct Copiados {
    std::vector<std::uint32_t> ids, largos, fin;  // `fin`: where each text ends in `textos`
    std::string textos;
  };
  Copiados copiados_;
  std::atomic<bool> copiados_por_anotar_{false};
  std::atomic<bool> entregados_{false};
  bool cerrar_tras_los_copiados_ = false;
  bool copiados_fallaron_ = false;
  void anotar_copiados();
  // While every turn is read: lets go of the counts by turn of the words
  // that can no longer reach the share they are kept for, however many of
  // the turns left carry them (they would be let go once all are read, when
  // the memory the reading holds is at its most).
  void soltar_veces_sin_alcance();
  std::int64_t proximas_veces_ = 0;
  void anotar_turno(std::uint32_t id, std::uint32_t D, const Troceador::Tokens& t);
  // A token's number, its words (the common words it begins) and the pairs
  // it begins (by the pair's second word).
  struct DeToken {
    std::uint32_t numero = 0;
    std::vector<std::uint32_t> unidades;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pares;  // (second word, pair), by second word
  };
  const DeToken& de_token(std::string_view token);
  const std::vector<std::uint32_t>& unidades_de(std::string_view token) { return de_token(token).unidades; }
  const std::vector<std::uint32_t>& candidatas_de(std::string_view token);
  // The units a turn carries (tocadas_) and how often (veces_), and its
  // tokens' numbers (numeros_).
  void contar_turno(const Troceador::Tokens& t);
  Resultado<bool> leer_bloques(sqlite3* c, std::int64_t filas, const std::function<bool(std::string_view)>& cada);
  Resultado<bool> leer_muestra_de_pares(sqlite3* c, std::int64_t filas);
  void poner_pares();
  // A turn's counts of the words whose counts are kept (`leido`: read for
  // the first time, none set yet), from the units contar_turno found.
  void poner_veces(std::uint32_t id, bool leido);
  void podar(std::uint32_t k);
  bool cerrar();
  void terminar();
  // New turns join every view; changed ones are read again.
  Hecho integrar(sqlite3* c, const std::vector<std::uint32_t>& largo);
  Hecho releer_cambiados(sqlite3* c);
  void marcar_cambiado(std::uint32_t id);

  // A query in memory: each term a phrase of token numbers, the last
  // standing for every token it begins (marked with the term's bit in
  // marca_de_ultimo_).
  struct Termino {
    std::vector<std::uint32_t> exactos;  // every token but the last
    std::vector<std::uint32_t> ultimos;  // the tokens the last one begins
    std::string ultimo;                  // the last token as typed (folded)
    std::uint16_t bit = 0;
  };
  // How often a term is in a turn's tokens.
  std::uint32_t veces_de(const Termino& t, const std::vector<std::uint32_t>& tokens) const;
  // A count no turn reaches: the source holds the turn, how often it does
  // not say (a bound taken over every source's count then ignores it).
  static constexpr std::uint32_t SIN_CUENTA = std::uint32_t{1} << 20;
  // The turns of one token of a term (the term's own counts, or at least
  // as many), ascending: a word's counts by turn, a list made from its
  // tokens' lists, or the turns that hold it marked.
  struct Fuente {
    std::size_t termino = 0;
    bool exacta = true;                    // the counts are the term's own
    const std::uint8_t* veces = nullptr;   // by turn id (255: count the tokens)
    std::size_t n = 0;                     // turns in `veces`
    std::size_t documentos = 0;            // turns it holds
    std::vector<std::uint32_t> ids, f;     // without `veces`: ids and counts
    const std::uint64_t* bits = nullptr;   // or only which turns hold it (`n` words),
    const std::uint64_t* dos = nullptr;    // and which hold it twice or more
    // The count at turn `id` (0: not held; SIN_CUENTA: held, how often not
    // known), moving the caller's place `p` in the list past the turns
    // before it; turns are asked for in ascending order.
    std::uint32_t en_desde(std::size_t& p, std::uint32_t id) const {
      if (bits) {
        if (id / 64 >= n || !(bits[id / 64] >> (id % 64) & 1)) return 0;
        return dos && !(dos[id / 64] >> (id % 64) & 1) ? 1 : SIN_CUENTA;
      }
      if (veces) return id < n ? veces[id] : 0;
      while (p < ids.size() && ids[p] < id) ++p;
      return p < ids.size() && ids[p] == id ? f[p] : 0;
    }
  };
  // Whether token `n` is one of the source's tokens `numeros` (one token as
  // it is, or every token a term's last one begins: `prefijo`).
  bool es_de_la_fuente(std::uint32_t n, const std::vector<std::uint32_t>& numeros, const Termino* prefijo) const {
    return prefijo ? (marca_de_ultimo_[n] & prefijo->bit) != 0 : n == numeros[0];
  }
  // The source of the tokens `numeros` (one token as it is, or every token
  // a term's last one begins) made from the tokens' lists.
  void fuente_de_tokens(const std::vector<std::uint32_t>& numeros, const Termino* prefijo, Fuente& out);
  // Marks in `bits` the turns that hold one of the tokens `numeros` (one
  // token as it is, or every token a term's last one begins: `prefijo`),
  // the turns of their source without making it, and says how many; with
  // `dos`, the turns that hold them twice or more are marked there too.
  std::size_t marcar(const std::vector<std::uint32_t>& numeros, const Termino* prefijo,
                     std::vector<std::uint64_t>& bits, std::vector<std::uint64_t>* dos);
  // `marcar` for a term's last tokens in `bits_`; `borrar` clears them again.
  std::size_t marcar_turnos(const Termino& t, bool borrar);
  // The first `cuantos` of the turns that carry every term and whose
  // meeting passes, from the tokens in memory; no value when a phrase would
  // need too many turns read to know how many turns hold it.
  Resultado<std::optional<std::vector<TurnoConRango>>> mejores_en_memoria(
      std::vector<Termino>& terminos, const MedidasDelIndice& medidas, const std::vector<std::uint32_t>& reunion,
      const std::vector<std::uint32_t>& largo, const QuePasan& pasan, std::size_t cuantos);
  // One word or pair the lists keep, from its groups; no value when a group
  // kept short would be needed.
  std::optional<std::vector<TurnoConRango>> mejores_de_una(Unidad& u, const Termino& t, double media,
                                                           const std::vector<std::uint32_t>& reunion,
                                                           const std::vector<std::uint32_t>& largo,
                                                           const QuePasan& pasan, std::size_t cuantos);

  std::unique_ptr<Troceador> troceador_;
  std::atomic<Fase> fase_{Fase::Nada};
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
  std::vector<std::uint32_t> muestra_de_unidad_;  // turns of the sample that carry each word
  std::uint64_t turno_de_pares_ = 0;
  std::int64_t pares_muestreados_ = 0;
  std::vector<const DeToken*> entradas_;
  // Scratch for one turn.
  std::vector<std::uint32_t> marca_, veces_, tocadas_, numeros_;
  std::uint32_t turno_en_curso_ = 0;
  Troceador::Tokens tokens_;
  // Every turn's tokens.
  Troceados troceados_;
  std::size_t ajustados_ = 0;  // tokens whose lists gave back their room
  // Turns written since they were read, to read again at the next search.
  std::vector<std::uint32_t> pendientes_;
  std::vector<char> pendiente_;  // by turn id: in pendientes_
  // Turns whose tokens changed after they were read: left out of the
  // groups and the tokens' lists, weighed from their tokens (ascending).
  std::vector<char> cambiado_;
  std::vector<std::uint32_t> cambiados_;
  // New turns to add to the lists at the next search.
  std::vector<std::int64_t> nuevos_;
  // Scratch of a search: each token's terms (a bit each), counts by turn.
  std::vector<std::uint16_t> marca_de_ultimo_;
  std::vector<std::uint32_t> acumulado_;
  std::vector<std::uint64_t> bits_;  // a bit a turn id, all 0 between searches
  // One phrase's sources marked, each a bit a turn id for the turns that
  // hold it and for those that hold it twice or more; all 0 between searches.
  struct Marcas {
    std::vector<std::uint64_t> bits, dos;
  };
  std::vector<Marcas> marcas_;
  std::vector<Fuente> fuentes_;
  std::vector<std::uint32_t> vistos_;
  std::vector<TurnoConRango> por_mirar_;
  // Buckets of one phrase's turns by their bound: the count of turns in
  // each, each part's of the walk, and the turns in the buckets' order.
  struct Cubetas {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entradas;  // (bucket, turn) as they come
    std::vector<std::uint32_t> raros;   // turns past the buckets, looked through at once
    std::vector<std::uint32_t> cuenta;  // by bucket (all 0 between searches)
    std::vector<std::uint32_t> usadas;  // the buckets it holds turns in
  };
  std::vector<std::uint32_t> en_cubeta_;
  std::vector<Cubetas> cubetas_;
  std::vector<std::uint32_t> ordenados_;
  // The formula's part for counts below F_TABLA and lengths below D_TABLA,
  // for the index's average length `media_de_la_tabla_`.
  static constexpr std::uint32_t F_TABLA = 32, D_TABLA = 256;
  std::vector<double> tabla_de_partes_;
  double media_de_la_tabla_ = 0;
};

}  // namespace db

// Every turn's words in memory, cut as the turn index cuts them, so that a
// search can be answered without reading a page of the library: a search
// that reads pages pays for every page another query pushed out of the cache
// (decrypted again), and a person typing meets exactly that sequence. Two
// views of the same tokens:
//   - each turn's tokens in order (to find quoted phrases, and to know what
//     a changed turn held before);
//   - each token's turns in ascending order with how often it is in each
//     (to find the turns of any word or prefix at once).
// Tokens are numbered as they are first met, so the common ones (met first)
// take one byte. Both views are packed as variable-length integers: about
// 1.3 bytes a token of talk each.
//
// A turn is added once (new ids, ascending); a turn whose text changes is
// put again in the first view only: its entries in the second stay behind,
// and whoever reads the second view skips the turns it knows changed and
// weighs those from the first. Nothing of either moves once written, so no
// step of reading them copies them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db {

class Troceados {
 public:
  static constexpr std::uint32_t NINGUNO = 0xffffffffu;

  // The number of a token, made when it is new.
  std::uint32_t numero(std::string_view token);
  // The number of a token already met, or NINGUNO.
  std::uint32_t buscar(std::string_view token) const;
  const std::string& texto(std::uint32_t numero) const { return tokens_[numero].texto; }
  std::size_t cuantos_tokens() const { return tokens_.size(); }
  // The numbers of every token met that begins with `prefijo` (itself
  // included).
  void con_prefijo(std::string_view prefijo, std::vector<std::uint32_t>& out);

  // A turn's tokens (their numbers, in order). A turn met for the first
  // time (`nuevo`) is also added to each token's turns, which takes it only
  // above every turn they hold: false when one could not (the caller counts
  // the turn as changed).
  bool poner(std::uint32_t turno, const std::vector<std::uint32_t>& numeros, bool nuevo);
  void quitar(std::uint32_t turno);
  // False when the turn is not kept (never read, or gone).
  bool tokens(std::uint32_t turno, std::vector<std::uint32_t>& out) const;
  // Calls cada(numero) for each of a turn's tokens in order, without
  // copying them; false when the turn is not kept.
  template <class F>
  bool cada_token(std::uint32_t turno, F&& cada) const {
    if (!tiene(turno)) return false;
    const std::uint8_t* p = del_turno(turno);
    const std::uint32_t n = siguiente(p);
    for (std::uint32_t k = 0; k < n; ++k) cada(siguiente(p));
    return true;
  }
  bool tiene(std::uint32_t turno) const { return turno < desde_.size() && desde_[turno] != NINGUNO; }

  // Each turn of a token, ascending, with how often the token is in it
  // (turns changed since they were added included: the caller skips them).
  template <class F>
  void apariciones(std::uint32_t numero, F&& cada) const {
    const auto& b = tokens_[numero].apariciones;
    const std::uint8_t* p = b.data();
    const std::uint8_t* fin = p + b.size();
    std::uint32_t turno = 0;
    while (p < fin) {
      const std::uint32_t v = siguiente(p);
      turno += v >> 1;
      const std::uint32_t veces = (v & 1) ? siguiente(p) : 1;
      cada(turno, veces);
    }
  }
  // A token's list as stored: for each turn, the distance from the one
  // before times two, plus one when the count follows (else it is 1).
  const std::vector<std::uint8_t>& lista(std::uint32_t numero) const { return tokens_[numero].apariciones; }
  // A token whose list is not kept (its turns are known otherwise: a word
  // whose counts by turn are kept); set before the token's first turn.
  void sin_lista(std::uint32_t numero) { tokens_[numero].sin_lista = true; }
  bool con_lista(std::uint32_t numero) const { return !tokens_[numero].sin_lista; }
  // How many turns each token's list holds.
  std::uint32_t documentos(std::uint32_t numero) const { return tokens_[numero].documentos; }

  // Room for the turns up to `turno`, taken before reading them.
  void reservar(std::uint32_t turno) { desde_.reserve(std::size_t{turno} + 1); }
  void vaciar();
  // Gives back the room the lists grew into but do not use (once everything
  // is read: later turns come a few at a time), from token `desde` on until
  // `plazo`: true once done.
  bool ajustar(std::size_t& desde, std::chrono::steady_clock::time_point plazo);
  // Memory held, in bytes.
  std::size_t bytes() const;

  // The next variable-length integer (at most 32 bits), moving past it.
  static std::uint32_t siguiente(const std::uint8_t*& p) {
    std::uint32_t v = *p++;
    if (v < 0x80) return v;
    v &= 0x7f;
    for (int corrimiento = 7;; corrimiento += 7) {
      const std::uint32_t x = *p++;
      v |= (x & 0x7f) << corrimiento;
      if (!(x & 0x80)) return v;
    }
  }
 private:
  static void escribir(std::vector<std::uint8_t>& b, std::uint64_t v) {
    while (v >= 0x80) {
      b.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    b.push_back(static_cast<std::uint8_t>(v));
  }
  // Where a turn's tokens begin: the block (high bits) and the place in it.
  static constexpr unsigned BITS_DE_BLOQUE = 20;
  const std::uint8_t* del_turno(std::uint32_t turno) const {
    const std::uint32_t d = desde_[turno];
    return bloques_[d >> BITS_DE_BLOQUE].get() + (d & ((1u << BITS_DE_BLOQUE) - 1));
  }

  struct Token {
    std::string texto;
    std::vector<std::uint8_t> apariciones;
    std::uint32_t ultimo = 0;  // the last turn in its list
    std::uint32_t documentos = 0;
    bool sin_lista = false;
  };
  struct HashDeVista {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Token> tokens_;
  std::unordered_map<std::string, std::uint32_t, HashDeVista, std::equal_to<>> numeros_;
  // Numbers sorted by their text, for prefixes; tokens met since it was
  // sorted are looked at one by one until there are enough to sort again.
  std::vector<std::uint32_t> por_texto_;
  // Each turn: where its tokens begin (NINGUNO: none). They are written one
  // turn after another into blocks of a mebibyte: the whole never moves as
  // it grows (a turn put again is written anew; the few changed turns a
  // reading allows leave little behind).
  std::vector<std::uint32_t> desde_;
  std::vector<std::unique_ptr<std::uint8_t[]>> bloques_;
  std::size_t usado_ = 0;    // bytes written into the last block
  std::size_t en_bloques_ = 0;  // bytes of every block
  std::vector<std::uint8_t> escrito_;
  // Scratch for counting a turn's tokens.
  std::vector<std::uint32_t> marca_, veces_;
  std::uint32_t vuelta_ = 0;
};

}  // namespace db

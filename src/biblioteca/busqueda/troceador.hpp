// A text cut into tokens exactly as the turn index cuts it: the index's own
// tokenizer (unicode61, diacritics removed), asked through the FTS5 API, so
// that the words kept in memory and the words the index holds are the same
// words. Also the hash that looks texts up by view, which every table of
// words in memory uses (no copy of a token per lookup).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

}  // namespace db

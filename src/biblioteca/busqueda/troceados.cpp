// Every turn's tokens and every token's turns, packed (troceados.hpp).
#include "biblioteca/busqueda/troceados.hpp"

#include <algorithm>
#include <cstring>

namespace db {

namespace {
// Tokens met since the last sort that are looked at one by one, at most.
constexpr std::size_t SIN_ORDENAR = 512;
}  // namespace

// A token's number is its index in tokens_; marca_ and veces_ grow with it, because poner indexes
// both by token number.
std::uint32_t Troceados::numero(std::string_view token) {
  if (auto it = numeros_.find(token); it != numeros_.end()) return it->second;
  const auto n = static_cast<std::uint32_t>(tokens_.size());
  tokens_.push_back(Token{std::string(token), {}, 0, 0, false});
  numeros_.emplace(std::string(token), n);
  marca_.push_back(0);
  veces_.push_back(0);
  return n;
}

std::uint32_t Troceados::buscar(std::string_view token) const {
  auto it = numeros_.find(token);
  return it == numeros_.end() ? NINGUNO : it->second;
}

void Troceados::con_prefijo(std::string_view prefijo, std::vector<std::uint32_t>& out) {
  out.clear();
  // por_texto_ sorts only the first tokens by number; later ones are looked at one by one below.
  // With 512 of them the old order still serves, the 513th brings a new sort.
  if (tokens_.size() - por_texto_.size() > SIN_ORDENAR) {
    por_texto_.resize(tokens_.size());
    for (std::uint32_t i = 0; i < por_texto_.size(); ++i) por_texto_[i] = i;
    std::sort(por_texto_.begin(), por_texto_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return tokens_[a].texto < tokens_[b].texto; });
  }
  auto empieza = [&](std::uint32_t n) {
    const std::string& t = tokens_[n].texto;
    return t.size() >= prefijo.size() && t.compare(0, prefijo.size(), prefijo) == 0;
  };
  // In sorted order the texts that begin with the prefix stand together, starting at the first
  // text not below it.
  auto it = std::lower_bound(por_texto_.begin(), por_texto_.end(), prefijo,
                             [&](std::uint32_t n, std::string_view p) { return tokens_[n].texto < p; });
  for (; it != por_texto_.end() && empieza(*it); ++it) out.push_back(*it);
  for (auto n = static_cast<std::uint32_t>(por_texto_.size()); n < tokens_.size(); ++n)
    if (empieza(n)) out.push_back(n);
}

// With nuevo false only the turn's own tokens are stored and the tokens' lists stay as they are.
// False comes back when some token's list already reaches this turn or a later one.
bool Troceados::poner(std::uint32_t turno, const std::vector<std::uint32_t>& numeros, bool nuevo) {
  if (turno >= desde_.size()) desde_.resize(std::max<std::size_t>(turno + 1, desde_.size() + desde_.size() / 8), NINGUNO);
  escrito_.clear();
  escribir(escrito_, numeros.size());
  for (const std::uint32_t n : numeros) escribir(escrito_, n);
  constexpr std::size_t BLOQUE = std::size_t{1} << BITS_DE_BLOQUE;
  // A turn's bytes never cross from one block to the next, so a reader can follow a single
  // pointer.
  if (bloques_.empty() || usado_ + escrito_.size() > BLOQUE) {
    // (A turn longer than a block takes a block of its own size.)
    const std::size_t tamano = std::max(BLOQUE, escrito_.size());
    bloques_.push_back(std::make_unique<std::uint8_t[]>(tamano));
    en_bloques_ += tamano;
    usado_ = 0;
  }
  std::memcpy(bloques_.back().get() + usado_, escrito_.data(), escrito_.size());
  // The block's index goes in the high bits and the offset in the low ones. A turn longer than a
  // block starts at offset 0, so its place still fits, and the next turn finds usado_ past BLOQUE
  // and opens another block.
  desde_[turno] = static_cast<std::uint32_t>(((bloques_.size() - 1) << BITS_DE_BLOQUE) | usado_);
  usado_ += escrito_.size();

  bool en_todas = true;
  if (nuevo) {
    // A mark equal to vuelta_ means the count belongs to this call, which saves clearing veces_
    // each time. When the counter wraps to 0 the old marks are wiped, or they could match again.
    if (++vuelta_ == 0) {
      std::fill(marca_.begin(), marca_.end(), 0);
      vuelta_ = 1;
    }
    for (const std::uint32_t n : numeros) {
      if (marca_[n] != vuelta_) {
        marca_[n] = vuelta_;
        veces_[n] = 0;
      }
      ++veces_[n];
    }
    for (const std::uint32_t n : numeros) {
      if (veces_[n] == 0) continue;  // already written for this turn
      Token& t = tokens_[n];
      if (t.sin_lista) {
        veces_[n] = 0;
        continue;
      }
      // Lists hold gaps between turns, so they only grow upwards. The low bit says whether a count
      // follows: after turn 10, turn 13 is written as 6 when the token occurs once, as 7 and then
      // 2 when it occurs twice.
      if (turno > t.ultimo || t.documentos == 0) {
        const std::uint32_t v = veces_[n];
        escribir(t.apariciones, (std::uint64_t{turno - t.ultimo} << 1) | (v > 1 ? 1 : 0));
        if (v > 1) escribir(t.apariciones, v);
        t.ultimo = turno;
        ++t.documentos;
      } else {
        en_todas = false;
      }
      veces_[n] = 0;
    }
  }
  return en_todas;
}

// Only the turn's place is forgotten: its bytes stay in the block, and the tokens' lists still
// name it.
void Troceados::quitar(std::uint32_t turno) {
  if (tiene(turno)) desde_[turno] = NINGUNO;
}

bool Troceados::tokens(std::uint32_t turno, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (!tiene(turno)) return false;
  const std::uint8_t* p = del_turno(turno);
  const std::uint32_t n = siguiente(p);
  out.resize(n);
  for (std::uint32_t k = 0; k < n; ++k) out[k] = siguiente(p);
  return true;
}

// Swapping with an empty vector gives the memory back, which clear() alone need not do.
void Troceados::vaciar() {
  std::vector<Token>().swap(tokens_);
  numeros_.clear();
  std::vector<std::uint32_t>().swap(por_texto_);
  std::vector<std::uint32_t>().swap(desde_);
  bloques_.clear();
  usado_ = en_bloques_ = 0;
  std::vector<std::uint32_t>().swap(marca_);
  std::vector<std::uint32_t>().swap(veces_);
  vuelta_ = 0;
}

// Work in parts: the caller keeps desde between calls, and false means time ran out with tokens
// possibly left. The clock is read every 64 tokens, so each call gets some work done even past its
// deadline.
bool Troceados::ajustar(std::size_t& desde, std::chrono::steady_clock::time_point plazo) {
  while (desde < tokens_.size()) {
    tokens_[desde++].apariciones.shrink_to_fit();
    if (desde % 64 == 0 && std::chrono::steady_clock::now() > plazo) return false;
  }
  desde_.shrink_to_fit();
  return true;
}

// Capacities are summed, not sizes, so reserved room counts too.
std::size_t Troceados::bytes() const {
  std::size_t n = en_bloques_ + bloques_.capacity() * sizeof(void*) + desde_.capacity() * 4 + por_texto_.capacity() * 4 +
                  (marca_.capacity() + veces_.capacity()) * 4 + tokens_.capacity() * sizeof(Token);
  for (const auto& t : tokens_) n += t.apariciones.capacity() + t.texto.capacity();
  // The map of texts: a node, a copy of the text and a bucket each.
  n += numeros_.size() * (sizeof(std::string) + 4 + 2 * sizeof(void*) + 16) + numeros_.bucket_count() * sizeof(void*);
  return n;
}

}  // namespace db

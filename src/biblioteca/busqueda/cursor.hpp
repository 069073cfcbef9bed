// A place in one token's list of turns (as `Troceados` packs it), moved
// forward turn by turn: several words read their tokens' lists side by side
// along a walk, a cursor a token, instead of merging each word's lists into
// one list first (writing the list of a hundred thousand turns costs several
// times more than reading the tokens' lists).
#pragma once

#include <cstdint>
#include <vector>

#include "biblioteca/busqueda/troceados.hpp"

namespace db {

// A place in one token's list: the turn it is at and that turn's count
// (UINT32_MAX past the end).
struct Cursor {
  std::uint32_t id = 0, veces = 0;
  const std::uint8_t* p = nullptr;
  const std::uint8_t* fin = nullptr;
  explicit Cursor(const std::vector<std::uint8_t>& lista) : p(lista.data()), fin(lista.data() + lista.size()) {
    avanzar();
  }
  bool operator>(const Cursor& o) const { return id > o.id; }
  // On to the next turn of the list; false past its end.
  bool avanzar() {
    if (p >= fin) {
      id = UINT32_MAX;
      return false;
    }
    const std::uint32_t v = Troceados::siguiente(p);
    id += v >> 1;
    veces = (v & 1) ? Troceados::siguiente(p) : 1;
    return true;
  }
  // The count at turn `hasta`, moving past the turns before it (0 when the
  // list does not hold it).
  std::uint32_t en(std::uint32_t hasta) {
    while (id < hasta) avanzar();
    return id == hasta ? veces : 0;
  }
};

}  // namespace db

// The walk in parts side by side, written once for every way of answering
// that weighs many turns: a million turns take a processor some twenty
// milliseconds, so the turns (or a source's entries) are cut into parts, one
// a processor up to four, each part keeping its own page of the best turns,
// and the page of the whole is the best of theirs, so that the results do
// not depend on the cut. Also the page itself (a heap of the best `cuantos`,
// the worst on top) and the walk of counts by turn eight turns at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "biblioteca/busqueda/rango_de_turnos.hpp"

namespace db {

// The threads a search weighs the turns of several common words on, at
// most: one a processor this process may use, up to four.
std::size_t hilos_para_pesar();

// A turn offered to a page of the best `cuantos` (a heap, the worst on
// top): it enters when the page is not full or it beats that worst.
inline void proponer_en(std::vector<TurnoConRango>& mejores, std::size_t cuantos, const TurnoConRango& t) {
  if (mejores.size() < cuantos) {
    mejores.push_back(t);
    std::push_heap(mejores.begin(), mejores.end());
  } else if (t < mejores.front()) {
    std::pop_heap(mejores.begin(), mejores.end());
    mejores.back() = t;
    std::push_heap(mejores.begin(), mejores.end());
  }
}

// How many parts `n` turns are weighed in side by side: none of fewer than
// 4096 turns (a thread costs more than weighing those).
inline std::size_t partes_para(std::size_t n) { return std::clamp<std::size_t>(n / 4096, 1, hilos_para_pesar()); }

// hacer(j) for every part j below `partes`, side by side: the first on this
// thread, each other on a thread of its own (or here too when no thread is
// to be had). Returns once every part is done.
template <class F>
void en_partes(std::size_t partes, F&& hacer) {
  std::vector<std::jthread> hilos;
  for (std::size_t j = 1; j < partes; ++j) {
    try {
      hilos.emplace_back([&hacer, j] { hacer(j); });
    } catch (const std::system_error&) {
      hacer(j);
    }
  }
  hacer(0);
}

// hacer(j, poner) for every part j below `partes`, side by side (as
// `en_partes`), `poner(t)` offering t to that part's own page of the best
// `cuantos`; then each part's page offered to `proponer`. The page of the
// whole is the best of theirs, so it does not depend on the cut.
template <class F, class P>
void paginas_en_partes(std::size_t partes, std::size_t cuantos, F&& hacer, P&& proponer) {
  std::vector<std::vector<TurnoConRango>> de_cada(partes);
  en_partes(partes, [&](std::size_t j) {
    auto& suyos = de_cada[j];
    suyos.reserve(cuantos + 1);
    hacer(j, [&](const TurnoConRango& t) { proponer_en(suyos, cuantos, t); });
  });
  for (const auto& suyos : de_cada)
    for (const auto& t : suyos) proponer(t);
}

// cada(id), ascending, for every turn id in [desde, hasta) that each of the
// counts by turn `veces` holds (its byte is not 0), eight turns at a time:
// a block of eight ends at the first count that holds none of them, so the
// count with the fewest turns goes first.
template <class F>
void en_todas(const std::vector<const std::uint8_t*>& veces, std::size_t desde, std::size_t hasta, F&& cada) {
  static_assert(std::endian::native == std::endian::little, "the first turn of eight is the lowest byte");
  constexpr std::uint64_t ALTOS = 0x8080808080808080ull, BAJOS = 0x7f7f7f7f7f7f7f7full;
  std::size_t base = desde;
  for (; base + 8 <= hasta; base += 8) {
    std::uint64_t m = ALTOS;
    for (const std::uint8_t* v : veces) {
      std::uint64_t x;
      std::memcpy(&x, v + base, 8);
      m &= (((x & BAJOS) + BAJOS) | x) & ALTOS;  // the high bit of each byte that is not 0
      if (!m) break;
    }
    for (; m; m &= m - 1) cada(static_cast<std::uint32_t>(base + (static_cast<unsigned>(std::countr_zero(m)) >> 3)));
  }
  for (; base < hasta; ++base) {
    bool todas = true;
    for (const std::uint8_t* v : veces) todas = todas && v[base] != 0;
    if (todas) cada(static_cast<std::uint32_t>(base));
  }
}

// hacer(j, desde, hasta) for each of `partes` parts of the turn ids [0, n),
// side by side (as `en_partes`), each part a multiple of eight long but the
// last.
template <class F>
void en_partes_de(std::size_t n, std::size_t partes, F&& hacer) {
  const std::size_t largo_de_parte = (n / partes + 7) / 8 * 8;
  en_partes(partes, [&](std::size_t j) {
    const std::size_t desde = std::min(n, j * largo_de_parte);
    const std::size_t hasta = j + 1 == partes ? n : std::min(n, desde + largo_de_parte);
    hacer(j, desde, hasta);
  });
}

}  // namespace db

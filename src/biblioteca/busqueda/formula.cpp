// The index's own count of rows and average length, read from its record of
// them, for the formula (formula.hpp).
#include "biblioteca/busqueda/formula.hpp"

#include "biblioteca/sentencia.hpp"

namespace db {

namespace {

// Seven bits a byte, highest first, a set top bit meaning more follow: 0x81 0x00 gives 1, then
// 128. `i` ends past the bytes read; with none left the result is 0.
std::uint64_t varint(const std::uint8_t* p, std::size_t n, std::size_t& i) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; i < n && k < 9; ++k) {
    const std::uint8_t b = p[i++];
    // A ninth byte gives all eight of its bits: 8 * 7 + 8 fills the 64.
    if (k == 8) return (v << 8) | b;
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) break;
  }
  return v;
}

}  // namespace

Resultado<MedidasDelIndice> medidas_del_indice(sqlite3* c) {
  using Medidas = MedidasDelIndice;
  auto s = Sentencia::preparar(c, "SELECT block FROM turns_fts_data WHERE id = 1");
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return Medidas{};
  const auto b = s.valor().blob(0);
  std::size_t i = 0;
  // The row count comes first; `i` carries on from it to the token total, so these two reads can't
  // be swapped.
  const std::uint64_t filas = varint(b.data(), b.size(), i);
  const std::uint64_t tokens = varint(b.data(), b.size(), i);
  // No rows, no average: this also keeps the division below from dividing by zero.
  if (filas == 0) return Medidas{};
  return Medidas{static_cast<std::int64_t>(filas), static_cast<double>(static_cast<std::int64_t>(tokens)) /
                                                       static_cast<double>(static_cast<std::int64_t>(filas))};
}

}  // namespace db

// The ranking formula, written once, as the turn index computes it (bm25
// with k1 = 1.2 and b = 0.75): a phrase's part of a row's score from how
// often it is in the row and the row's length, the phrase's weight from how
// many rows hold it, the index's own count of rows and average length read
// from its data, and a row's rank as the sum of its phrases' parts times
// their weights, negated. Every way of answering in memory weighs turns with
// these, in the index's order of operations, so that the results are equal
// to the index's to the bit, ties and all.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/resultado.hpp"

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

// The index's rank of a row (lower is better) of `D` tokens that holds each
// of its `n` phrases `f[i]` times, phrase i weighing `idf[i]`: the sum of
// the phrases' parts times their weights, in the phrases' order, negated.
inline double rango_de_bm25(const double* idf, const double* f, std::size_t n, double D, double media) {
  double score = 0.0;
  for (std::size_t i = 0; i < n; ++i) score += idf[i] * parte_de_bm25(f[i], D, media);
  return -1.0 * score;
}

// The index's count of rows and average length in tokens, as it works them
// out for bm25.
struct MedidasDelIndice {
  std::int64_t filas = 0;
  double media = 0;
};
// Read from the index's own record of them (none in an empty index).
Resultado<MedidasDelIndice> medidas_del_indice(sqlite3* c);

// The formula's part for counts below F and lengths below D, for the
// index's average length `media`: kept from one search to the next while
// that average stays.
class TablaDePartes {
 public:
  static constexpr std::uint32_t F = 32, D = 256;
  void para(double media) {
    if (!partes_.empty() && media_ == media) return;
    partes_.resize(F * D);
    for (std::uint32_t f = 0; f < F; ++f)
      for (std::uint32_t d = 0; d < D; ++d) partes_[f * D + d] = parte_de_bm25(f, static_cast<double>(static_cast<int>(d)), media);
    media_ = media;
  }
  // The part from the table, or from the formula outside it.
  double parte(std::uint32_t f, std::uint32_t d) const {
    return f < F && d < D ? partes_[f * D + d] : parte_de_bm25(f, static_cast<double>(static_cast<int>(d)), media_);
  }
  // The table, a column a length: row f of column d at [f * D + d].
  const double* datos() const { return partes_.data(); }
  void vaciar() { partes_.clear(); }

 private:
  std::vector<double> partes_;
  double media_ = 0;
};

// The weights of one query's terms and a turn's rank from its terms' counts.
// One term is ordered by its part alone (its weight is the same for every
// turn, as the groups are ordered: the order is the index's, the values
// are not); several are weighed each by its own, as `rango_de_bm25` does.
struct Pesos {
  const TablaDePartes& tabla;
  std::vector<double> idf;  // one a term (1 until known)

  Pesos(const TablaDePartes& t, std::size_t terminos) : tabla(t), idf(terminos, 1.0) {}
  // A term's part of the score, times its weight when there are several:
  // the products the index adds up, in its order.
  double peso(std::size_t i, std::uint32_t f, std::uint32_t D) const {
    const double parte = tabla.parte(f, D);
    return idf.size() == 1 ? parte : idf[i] * parte;
  }
  // The rank (lower is better) of a turn of `D` tokens holding each term
  // `f[i]` times.
  double rango(const std::vector<std::uint32_t>& f, std::uint32_t D) const {
    double score = 0.0;
    for (std::size_t i = 0; i < idf.size(); ++i) score += peso(i, f[i], D);
    return -1.0 * score;
  }
};

}  // namespace db

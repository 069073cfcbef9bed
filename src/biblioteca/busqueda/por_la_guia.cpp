// Several words, each from its source made (counts by turn, a list made of
// its tokens' lists), that no cheaper way answers: the turns every source
// holds are walked from the source with the fewest (or the filter's turns,
// when fewer), each turn's count of each word read from its source at its
// own place, and weighed as the index weighs it. A count of 255 from
// counts by turn means that many or more: such a turn is weighed from its
// tokens.
#include "biblioteca/busqueda/consulta.hpp"

namespace db {

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::por_la_guia() {
  // A source a term: its count is the term's, but 255 (that many or more).
  std::vector<std::size_t> fuente_de(k);
  for (std::size_t i = 0; i < k; ++i) fuente_de[i] = de_termino[i][0];
  recorrer(todas, true, [&](std::uint32_t id) {
    const std::uint32_t D = largo[id];
    double score = 0.0;
    bool desborda = false;
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint32_t v = f_de[fuente_de[i]];
      desborda = desborda || (v == 255 && fuentes_[fuente_de[i]].veces);
      score += peso(i, v, D);
    }
    if (desborda) {
      if (de_sus_tokens(id)) proponer({id, rango(D)});
      return true;
    }
    const double r = -1.0 * score;
    if (mejores.size() < cuantos || r < mejores.front().rango) proponer({id, r});
    return true;
  });
  return pagina();
}

}  // namespace db

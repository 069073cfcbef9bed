// Quoted phrases beside other terms ("\"de la\" parada", two phrases): each
// turn that every source holds gets the bound of its rank (a phrase's count
// is at most its words' smallest), the turns that cannot enter a full page
// are left out as they come, and the rest are looked through in their
// tokens from the best bound down, in growing slices, until the page is
// full and no turn left can reach its last row.
#include <algorithm>

#include "biblioteca/busqueda/consulta.hpp"

namespace db {

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::frases_por_su_cota() {
  // Every candidate; turns whose exact score needs their tokens are kept
  // aside with their bound. Ids come in ascending order: only a better
  // rank enters a full page.
  recorrer(todas, true, [&](std::uint32_t id) {
    for (std::size_t i = 0; i < k; ++i) {
      std::uint32_t v = UINT32_MAX;
      for (const std::size_t c : de_termino[i]) {
        // A count of 255 is that many or more.
        const bool desborda = fuentes_[c].veces && f_de[c] == 255;
        v = std::min(v, desborda ? SIN_CUENTA : f_de[c]);
      }
      f_termino[i] = v;
    }
    const double r = rango(largo[id]);
    if (mejores.size() >= cuantos && !(r < mejores.front().rango)) return true;
    por_mirar_.push_back({id, r});
    return true;
  });
  // From the best bound down, in growing slices.
  std::size_t hecho = 0, paso = std::max<std::size_t>(1024, 8 * cuantos);
  while (hecho < por_mirar_.size()) {
    const std::size_t hasta = std::min(por_mirar_.size(), hecho + paso);
    const auto b = por_mirar_.begin();
    if (hasta < por_mirar_.size())
      std::nth_element(b + static_cast<std::ptrdiff_t>(hecho), b + static_cast<std::ptrdiff_t>(hasta), por_mirar_.end());
    std::sort(b + static_cast<std::ptrdiff_t>(hecho), b + static_cast<std::ptrdiff_t>(hasta));
    for (std::size_t i = hecho; i < hasta; ++i) {
      // Its bound below the last row: neither it nor any after can enter.
      if (mejores.size() >= cuantos && mejores.front() < por_mirar_[i]) {
        hecho = por_mirar_.size();
        break;
      }
      const std::uint32_t id = por_mirar_[i].id;
      if (de_sus_tokens(id)) proponer({id, rango(largo[id])});
    }
    hecho = std::max(hecho, hasta);
    paso *= 2;
  }
  return pagina();
}

}  // namespace db

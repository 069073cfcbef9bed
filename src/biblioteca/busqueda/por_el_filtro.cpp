// One term (a word, a prefix or a phrase) inside a filter that lets fewer
// turns through than its sources would cost to make (a prefix of many
// words inside a folder): every turn the filter lets through is looked
// through in its tokens kept in memory instead. A word's or prefix's turns
// are cut into parts looked through side by side, each keeping its best
// page; a phrase's are looked through on this thread.
#include "biblioteca/busqueda/consulta.hpp"

namespace db {

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::por_el_filtro() {
  // Every turn the filter lets through, from its tokens.
  if (hay_frases) {
    for (const auto& [desde, hasta] : pasan.tramos)
      for (std::uint32_t id = desde; id < hasta; ++id)
        if (id < largo.size() && de_sus_tokens(id)) proponer({id, rango(largo[id])});
  } else {
    por_el_filtro_en_partes();
  }
  return pagina();
}

// A word or a prefix (a count is its tokens marked): the filter's turns in
// parts of about as many turns each, looked through side by side, each part
// keeping its best page, as `de_sus_tokens` and `rango` weigh them.
void ListasDeImpacto::Consulta::por_el_filtro_en_partes() {
  using Tramos = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  std::vector<Tramos> de_parte(partes_para(pasan.turnos));
  const std::size_t por_parte = pasan.turnos / de_parte.size() + 1;
  std::size_t j = 0, en_esta = 0;
  for (auto [desde, hasta] : pasan.tramos) {
    while (desde < hasta) {
      const std::size_t caben = j + 1 < de_parte.size() ? por_parte - en_esta : hasta - desde;
      const auto fin = static_cast<std::uint32_t>(desde + std::min<std::size_t>(caben, hasta - desde));
      de_parte[j].emplace_back(desde, fin);
      en_esta += fin - desde;
      desde = fin;
      if (en_esta >= por_parte && j + 1 < de_parte.size()) {
        ++j;
        en_esta = 0;
      }
    }
  }
  paginas_en_partes(
      de_parte.size(), cuantos,
      [&](std::size_t p, auto&& poner) {
        for (const auto& [desde, hasta] : de_parte[p])
          for (std::uint32_t id = desde; id < hasta && id < largo.size(); ++id) {
            std::uint32_t f = 0;
            if (!troceados_.cada_token(id, [&](std::uint32_t n) { f += marca_de_ultimo_[n] & 1; }) || f == 0)
              continue;
            poner({id, -1.0 * peso(0, f, largo[id])});
          }
      },
      [&](const TurnoConRango& t) { proponer(t); });
}

}  // namespace db

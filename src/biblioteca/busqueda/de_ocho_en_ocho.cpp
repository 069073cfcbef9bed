// Words whose counts by turn are all kept ("de la que": each in a fifth of
// the turns or more) and a filter that lets most turns through: every turn
// is weighed from those counts alone, as the index would, without reading
// a match. Eight turns at a time, a bit for each that every word is in,
// the turns cut into parts weighed side by side (a million turns take a
// processor some twenty milliseconds).
#include <algorithm>
#include <array>
#include <bit>

#include "biblioteca/busqueda/consulta.hpp"

namespace db {

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::de_ocho_en_ocho() {
  std::vector<const std::uint8_t*> v(k);
  std::size_t n = std::min(reunion.size(), largo.size());
  for (std::size_t i = 0; i < k; ++i) {
    const Fuente& f = fuentes_[de_termino[i][0]];
    v[i] = f.veces;
    n = std::min(n, f.n);
  }
  std::vector<std::size_t> orden(k);
  for (std::size_t i = 0; i < k; ++i) orden[i] = i;
  std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) {
    return fuentes_[de_termino[a][0]].documentos < fuentes_[de_termino[b][0]].documentos;
  });
  std::vector<const std::uint8_t*> por_menos;
  for (const std::size_t i : orden) por_menos.push_back(v[i]);
  auto turno = [&](std::uint32_t id) {
    if (id == 0 || reunion[id] == 0 || !pasan.pasa(reunion[id])) return;
    const std::uint32_t D = largo[id];
    double score = 0.0;
    bool desborda = false;
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint32_t f = v[i][id];
      desborda = desborda || f == 255;
      score += peso(i, f, D);
    }
    if (desborda) {
      if (de_sus_tokens(id)) proponer({id, rango(D)});
      return;
    }
    proponer({id, -1.0 * score});
  };
  // Most of a million turns can carry every word, so the usual turn (a
  // count and a length inside the table of parts) is weighed here from
  // locals, in the same operations as `turno`; the others are kept for
  // it. The turns are cut into parts weighed side by side on threads of
  // their own, each keeping its best page: the page of the whole is the
  // best of theirs, so the order does not depend on the cut.
  constexpr std::uint32_t F_TABLA = TablaDePartes::F, D_TABLA = TablaDePartes::D;
  const std::uint32_t* const de_reunion = reunion.data();
  const std::uint32_t* const de_largo = largo.data();
  const char* const reunion_pasa = pasan.reuniones.data();
  const std::size_t reuniones = pasan.reuniones.size();
  const double* const partes = l.tabla_.datos();
  std::array<const std::uint8_t*, 16> veces{};
  std::array<double, 16> por{};  // the weight the part is multiplied by (1 for one term: the same value)
  for (std::size_t i = 0; i < k; ++i) {
    veces[i] = v[i];
    por[i] = k == 1 ? 1.0 : pesos.idf[i];
  }
  static_assert(std::has_single_bit(F_TABLA), "a count is kept inside the table by a mask");
  struct Parte {
    std::vector<TurnoConRango> mejores;
    std::vector<std::uint32_t> lentos;  // for `turno`
  };
  auto pesar = [&](std::size_t desde, std::size_t hasta, Parte& p) {
    p.mejores.reserve(cuantos + 1);
    // One turn into the part's page; true when `turno` must weigh it (a
    // count or a length outside the table).
    auto es_lento = [&](std::uint32_t id) {
      const std::uint32_t r = de_reunion[id];
      if (id == 0 || r == 0 || r >= reuniones || !reunion_pasa[r]) return false;
      const std::uint32_t D = de_largo[id];
      bool fuera = D >= D_TABLA;
      double score = 0.0;
      if (!fuera) {
        const double* const columna = partes + D;
        for (std::size_t i = 0; i < k; ++i) {
          const std::uint32_t f = veces[i][id];
          fuera = fuera || f >= F_TABLA;
          score += por[i] * columna[(f & (F_TABLA - 1)) * D_TABLA];  // thrown away when out of the table
        }
      }
      if (fuera) return true;
      const double rr = -1.0 * score;
      if (p.mejores.size() < cuantos || rr < p.mejores.front().rango) proponer_en(p.mejores, cuantos, {id, rr});
      return false;
    };
    en_todas(por_menos, desde, hasta, [&](std::uint32_t id) {
      if (es_lento(id)) p.lentos.push_back(id);
    });
  };
  std::vector<Parte> de_cada(partes_para(n));
  en_partes_de(n, de_cada.size(), [&](std::size_t j, std::size_t desde, std::size_t hasta) {
    pesar(desde, hasta, de_cada[j]);
  });
  for (auto& p : de_cada) {
    for (const auto& t : p.mejores) proponer(t);
    for (const std::uint32_t id : p.lentos) turno(id);
  }
  return pagina();
}

}  // namespace db

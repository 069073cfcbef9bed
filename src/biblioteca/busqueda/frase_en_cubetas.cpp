// One quoted phrase ("parada de", "la reunión de"), alone, with or without
// a filter. A turn's count of the phrase is at most the smallest count of
// its words (its sources), so its bound depends on that count and its
// length alone: the turns are put in buckets by those two, and the buckets
// looked through from the best bound down until no turn left can enter
// the page. Two common words can both be in most of a million turns:
// when every source keeps counts by turn and the filter lets most turns
// through, the turns are cut into parts walked side by side, eight at a
// time, as de_ocho_en_ocho.cpp does; otherwise the walk goes through
// the turns of the source with the fewest, in parts side by side too
// when it holds many. Each part counts its buckets and then puts its own
// turns in their places: either way a bucket holds its turns in
// ascending order, and each is looked through as it comes.
#include <algorithm>
#include <utility>

#include "biblioteca/busqueda/consulta.hpp"

namespace db {

// The buckets of one search: by (smallest count, length), and the order of
// their bounds, best first.
struct ListasDeImpacto::Consulta::EnCubetas {
  static constexpr std::uint32_t F = 16, D = 4096;
  std::size_t cuantas_partes = 1;
  std::vector<std::pair<double, std::uint32_t>> orden;  // (bound's part, bucket)
};

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::frase_en_cubetas() {
  EnCubetas e;
  repartir_en_cubetas(e);
  ordenar_cubetas(e);
  mirar_cubetas(e);
  return pagina();
}

// Every turn the phrase's sources share (and the filter lets through) into
// a part's buckets.
void ListasDeImpacto::Consulta::repartir_en_cubetas(EnCubetas& e) {
  constexpr std::uint32_t F_CUBETAS = EnCubetas::F, D_CUBETAS = EnCubetas::D;
  auto& en_cubeta_ = l.en_cubeta_;
  auto& cubetas_ = l.cubetas_;
  if (en_cubeta_.size() != F_CUBETAS * D_CUBETAS) en_cubeta_.assign(F_CUBETAS * D_CUBETAS, 0);
  const std::vector<std::size_t>& suyas = de_termino[0];
  // A turn into a part's buckets, from its smallest count (a count of 255
  // from counts by turn is that many or more), or among those looked
  // through at once when that count or its length is past the buckets.
  auto a_su_cubeta = [&](Cubetas& p, std::uint32_t id, std::uint32_t v) {
    const std::uint32_t D = largo[id];
    if (v >= F_CUBETAS || D >= D_CUBETAS) {
      p.raros.push_back(id);
      return;
    }
    const std::uint32_t cubeta = v * D_CUBETAS + D;
    if (p.cuenta[cubeta]++ == 0) p.usadas.push_back(cubeta);
    p.entradas.emplace_back(cubeta, id);
  };
  bool densas_todas = true;
  std::size_t menos = SIZE_MAX, n = std::min(reunion.size(), largo.size());
  for (const std::size_t c : suyas) {
    densas_todas = densas_todas && fuentes_[c].veces;
    menos = std::min(menos, fuentes_[c].documentos);
    n = std::min(n, fuentes_[c].n);
  }
  const bool en_partes_densas = densas_todas && !(pasan.turnos < menos);
  // Else the walk goes through the turns of the source with the fewest
  // (the first of those with as few, as `recorrer` takes), unless the
  // filter's turns are fewer.
  const std::size_t guia = guia_de(suyas);
  const bool de_la_guia = !(pasan.turnos < fuentes_[guia].documentos);
  std::size_t cuantas_partes = 1;
  if (en_partes_densas)
    cuantas_partes = partes_para(n);
  else if (de_la_guia)
    cuantas_partes = partes_para(fuentes_[guia].documentos);
  if (cubetas_.size() < cuantas_partes) cubetas_.resize(cuantas_partes);
  for (std::size_t j = 0; j < cuantas_partes; ++j) {
    Cubetas& p = cubetas_[j];
    p.entradas.clear();
    p.raros.clear();
    p.usadas.clear();
    if (p.cuenta.size() != en_cubeta_.size()) p.cuenta.assign(en_cubeta_.size(), 0);
  }
  if (en_partes_densas) {
    // The counts, the source with the fewest turns first.
    std::vector<std::size_t> por_menos = suyas;
    std::sort(por_menos.begin(), por_menos.end(),
              [&](std::size_t a, std::size_t b) { return fuentes_[a].documentos < fuentes_[b].documentos; });
    std::vector<const std::uint8_t*> v;
    for (const std::size_t c : por_menos) v.push_back(fuentes_[c].veces);
    const char* const reunion_pasa = pasan.reuniones.data();
    const std::size_t reuniones = pasan.reuniones.size();
    en_partes_de(n, cuantas_partes, [&](std::size_t j, std::size_t desde, std::size_t hasta) {
      Cubetas& p = cubetas_[j];
      en_todas(v, desde, hasta, [&](std::uint32_t id) {
        const std::uint32_t r = reunion[id];
        if (id == 0 || r == 0 || r >= reuniones || !reunion_pasa[r]) return;
        std::uint32_t menor = UINT32_MAX;
        for (const std::uint8_t* x : v) menor = std::min<std::uint32_t>(menor, x[id] == 255 ? SIN_CUENTA : x[id]);
        a_su_cubeta(p, id, menor);
      });
    });
  } else {
    // A source without counts by turn: the guide's turns (its ids, the
    // turn ids its counts cover, or its marks), cut into parts walked side by side
    // when many, each part reading the other sources from its own place
    // in their lists; or the filter's turns, when fewer.
    auto a_las_cubetas = [&](Cubetas& p, const std::vector<std::uint32_t>& f, std::uint32_t id) {
      std::uint32_t menor = UINT32_MAX;
      for (const std::size_t c : suyas)
        // A count of 255 from counts by turn is that many or more.
        menor = std::min(menor, fuentes_[c].veces && f[c] == 255 ? SIN_CUENTA : f[c]);
      a_su_cubeta(p, id, menor);
      return true;
    };
    if (!de_la_guia) {
      recorrer(suyas, true, [&](std::uint32_t id) { return a_las_cubetas(cubetas_[0], f_de, id); });
    } else {
      const Fuente& g = fuentes_[guia];
      const std::size_t total = entradas_de(g);
      const std::size_t por_parte = total / cuantas_partes + 1;
      en_partes(cuantas_partes, [&](std::size_t j) {
        const std::size_t a = std::min(total, j * por_parte), b = std::min(total, a + por_parte);
        if (a == b) return;
        std::vector<std::size_t> pos(usadas, 0);
        std::vector<std::uint32_t> f(usadas, 0);
        const auto primero = static_cast<std::uint32_t>(g.bits ? a * 64 : g.veces ? a : g.ids[a]);
        for (const std::size_t c : suyas)
          if (!fuentes_[c].veces && !fuentes_[c].bits) {
            const auto& ids = fuentes_[c].ids;
            pos[c] = static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), primero) - ids.begin());
          }
        tramo_de_guia(suyas, g, a, b, true, pos, f,
                      [&](std::uint32_t id) { return a_las_cubetas(cubetas_[j], f, id); });
      });
    }
  }
  e.cuantas_partes = cuantas_partes;
}

// The buckets of every part in the order of their bounds, and their turns
// in that order in `ordenados_`.
void ListasDeImpacto::Consulta::ordenar_cubetas(EnCubetas& e) {
  constexpr std::uint32_t D_CUBETAS = EnCubetas::D;
  const std::size_t cuantas_partes = e.cuantas_partes;
  auto& en_cubeta_ = l.en_cubeta_;
  auto& cubetas_ = l.cubetas_;
  auto& ordenados_ = l.ordenados_;
  // Every part's buckets: how many turns each holds, and the order of
  // their bounds.
  std::vector<std::uint32_t> usadas_cubetas;
  for (std::size_t j = 0; j < cuantas_partes; ++j) {
    const Cubetas& p = cubetas_[j];
    for (const std::uint32_t cubeta : p.usadas) {
      if (en_cubeta_[cubeta] == 0) usadas_cubetas.push_back(cubeta);
      en_cubeta_[cubeta] += p.cuenta[cubeta];
    }
  }
  auto& orden = e.orden;
  orden.reserve(usadas_cubetas.size());
  for (const std::uint32_t cubeta : usadas_cubetas)
    orden.emplace_back(parte_de_bm25(cubeta / D_CUBETAS, static_cast<double>(static_cast<int>(cubeta % D_CUBETAS)),
                                     medidas.media),
                       cubeta);
  std::sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Where each bucket's turns begin, in that order, and inside it where
  // each part's begin (the parts in the order of their turns); once every
  // part has put its turns, each bucket's count is where it ends.
  std::uint32_t desde = 0;
  for (const auto& [parte, cubeta] : orden) {
    const std::uint32_t n_cubeta = en_cubeta_[cubeta];
    en_cubeta_[cubeta] = desde;
    desde += n_cubeta;
  }
  for (std::size_t j = 0; j < cuantas_partes; ++j) {
    Cubetas& p = cubetas_[j];
    for (const std::uint32_t cubeta : p.usadas) {
      const std::uint32_t suyos = p.cuenta[cubeta];
      p.cuenta[cubeta] = en_cubeta_[cubeta];
      en_cubeta_[cubeta] += suyos;
    }
  }
  ordenados_.resize(desde);
  en_partes(cuantas_partes, [&](std::size_t j) {
    Cubetas& p = cubetas_[j];
    for (const auto& [cubeta, id] : p.entradas) ordenados_[p.cuenta[cubeta]++] = id;
    for (const std::uint32_t cubeta : p.usadas) p.cuenta[cubeta] = 0;
  });
}

// The buckets looked through from the best bound down until no turn left
// can enter the page.
void ListasDeImpacto::Consulta::mirar_cubetas(EnCubetas& e) {
  const std::size_t cuantas_partes = e.cuantas_partes;
  const auto& orden = e.orden;
  auto& en_cubeta_ = l.en_cubeta_;
  auto& cubetas_ = l.cubetas_;
  auto& ordenados_ = l.ordenados_;
  // The rare ones first, from their tokens.
  for (std::size_t j = 0; j < cuantas_partes; ++j)
    for (const std::uint32_t id : cubetas_[j].raros)
      if (de_sus_tokens(id)) proponer({id, rango(largo[id])});
  // The turns of ordenados_[a, b) looked through in parts side by side,
  // each part keeping its best page.
  auto mirar_en_partes = [&](std::uint32_t a, std::uint32_t b) {
    const std::size_t partes = partes_para(std::size_t{b - a} * UN_TURNO);
    const std::size_t por_parte = (b - a) / partes + 1;
    paginas_en_partes(
        partes, cuantos,
        [&](std::size_t j, auto&& poner) {
          std::vector<std::uint32_t> tokens;
          const std::size_t desde_j = a + std::min<std::size_t>(b - a, j * por_parte);
          const std::size_t hasta_j = a + std::min<std::size_t>(b - a, (j + 1) * por_parte);
          for (std::size_t i = desde_j; i < hasta_j; ++i) {
            const std::uint32_t id = ordenados_[i];
            if (!troceados_.tokens(id, tokens)) continue;
            if (const std::uint32_t f = l.veces_de(terminos[0], tokens); f > 0)
              poner({id, -1.0 * peso(0, f, largo[id])});
          }
        },
        [&](const TurnoConRango& t) { proponer(t); });
  };
  // One turn at a time while few have been looked through: an everyday
  // phrase fills its page within a few hundred. Past that the phrase is
  // seldom in the turns that hold its words, and the buckets that can
  // still enter are looked through in batches (each as large as all
  // looked through before it, up to a limit), in parts side by side:
  // turns of a batch looked through after the page is full only cost
  // time, as the best page is the same whatever the order.
  constexpr std::size_t DE_UNO_EN_UNO = 2048, LOTE = 16384;
  std::size_t mirados = 0;
  auto entra = [&](double parte) { return mejores.size() < cuantos || !(-parte > mejores.front().rango); };
  std::uint32_t desde = 0;
  for (std::size_t o = 0; o < orden.size(); ++o) {
    std::uint32_t hasta = en_cubeta_[orden[o].second];
    en_cubeta_[orden[o].second] = 0;
    // Its bound below the last row: neither it nor any after can enter.
    if (desde == hasta) continue;
    if (!entra(orden[o].first)) {
      desde = hasta;
      continue;
    }
    if (mirados < DE_UNO_EN_UNO) {
      for (std::uint32_t i = desde; i < hasta; ++i)
        if (de_sus_tokens(ordenados_[i])) proponer({ordenados_[i], rango(largo[ordenados_[i]])});
    } else {
      const std::size_t lote = std::min(mirados, LOTE);
      while (o + 1 < orden.size() && hasta - desde < lote && entra(orden[o + 1].first)) {
        ++o;
        hasta = std::exchange(en_cubeta_[orden[o].second], 0);
      }
      mirar_en_partes(desde, hasta);
    }
    mirados += hasta - desde;
    desde = hasta;
  }
}

}  // namespace db

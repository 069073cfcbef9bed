// Several words or prefixes, some without counts by turn ("tronco mix", a
// common word beside a rarer one): the turns are walked from the word with
// the fewest, or from the filter's turns when those are fewer, and each word
// of a few tokens is read beside the walk, a cursor a token, its list never
// made: writing the list of a hundred thousand turns costs several times
// more than reading the tokens' lists. Its weight needs how many turns hold
// it: one token's list says; several tokens' turns are marked in a bitmap
// and counted, and the guide's bitmap gives the walk its turns in order.
#include <algorithm>
#include <bit>

#include "biblioteca/busqueda/consulta.hpp"
#include "biblioteca/busqueda/cursor.hpp"

namespace db {

namespace {

constexpr std::size_t CURSORES = 64;  // tokens a word read beside the walk may have

}  // namespace

struct ListasDeImpacto::Consulta::Lectura {
  const std::uint8_t* veces = nullptr;  // its counts by turn,
  std::size_t n = 0;
  Fuente* hecha = nullptr;              // or its list made (read from `pos`),
  std::size_t pos = 0;
  std::vector<Cursor> cursores;         // or its tokens' lists read along
};

// Each word's reading and weight, the guide last: its turns stay marked in
// `bits_` for the walk.
void ListasDeImpacto::Consulta::preparar_lecturas(std::vector<Lectura>& lecturas, std::size_t guia,
                                                   bool por_el_filtro) {
  if (fuentes_.size() < k) fuentes_.resize(k);
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t i = j + 1 == k ? guia : j < guia ? j : j + 1;
    const Plan& p = planes[i];
    const Termino& t = terminos[i];
    Lectura& lec = lecturas[i];
    std::size_t documentos = 0;
    if (p.veces) {
      lec.veces = p.veces->veces.data();
      lec.n = p.veces->veces.size();
      documentos = p.veces->documentos;
    } else if (t.ultimos.size() > CURSORES) {
      lec.hecha = &fuentes_[i];
      l.fuente_de_tokens(t.ultimos, &t, *lec.hecha);
      documentos = lec.hecha->documentos;
    } else {
      for (const std::uint32_t n : t.ultimos)
        if (Cursor c(troceados_.lista(n)); c.id != UINT32_MAX) lec.cursores.push_back(c);
      const bool se_recorre = i == guia && !por_el_filtro;
      documentos = !se_recorre && t.ultimos.size() == 1 && cambiados_.empty() ? troceados_.documentos(t.ultimos[0])
                                                                              : l.marcar_turnos(t, !se_recorre);
    }
    pesos.idf[i] = idf_de(medidas.filas, static_cast<std::int64_t>(documentos));
  }
}

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::a_la_par() {
  auto cambio = [&](std::uint32_t id) { return id < cambiado_.size() && cambiado_[id]; };
  // (Without phrases, term i has plan i.)
  std::size_t guia = 0;
  for (std::size_t i = 1; i < k; ++i)
    if (planes[i].turnos < planes[guia].turnos) guia = i;
  const bool por_el_filtro = pasan.turnos < planes[guia].turnos;
  std::vector<Lectura> lecturas(k);
  preparar_lecturas(lecturas, guia, por_el_filtro);
  // The terms checked from the one with the fewest turns, but the walked
  // one last (it holds every turn it gives), then the turn's meeting and
  // length: far fewer turns get that far, and each is a read from memory
  // the processor's cache rarely holds.
  std::vector<std::size_t> orden(k);
  for (std::size_t i = 0; i < k; ++i) orden[i] = i;
  const std::size_t ultimo = por_el_filtro ? k : guia;
  std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) {
    return (a == ultimo) != (b == ultimo) ? b == ultimo : planes[a].turnos < planes[b].turnos;
  });
  auto veces_en = [&](std::size_t i, std::uint32_t id) -> std::uint32_t {
    Lectura& lec = lecturas[i];
    if (lec.veces) return id < lec.n ? lec.veces[id] : 0;
    if (lec.hecha) return lec.hecha->en_desde(lec.pos, id);
    // A turn changed since it was read: its lists are stale, its tokens
    // say.
    std::uint32_t v = 0;
    if (cambio(id)) {
      (void)troceados_.cada_token(id, [&](std::uint32_t n) { v += (marca_de_ultimo_[n] >> i) & 1; });
      return v;
    }
    for (Cursor& c : lec.cursores) v += c.en(id);
    return v;
  };
  // A source a term: its count is the term's, but 255 from counts by turn
  // (that many or more).
  auto turno = [&](std::uint32_t id) {
    for (const std::size_t i : orden)
      if ((f_termino[i] = veces_en(i, id)) == 0) return;
    if (id >= reunion.size() || id >= largo.size() || reunion[id] == 0 || !pasan.pasa(reunion[id])) return;
    const std::uint32_t D = largo[id];
    double score = 0.0;
    bool desborda = false;
    for (std::size_t i = 0; i < k; ++i) {
      desborda = desborda || (f_termino[i] == 255 && lecturas[i].veces);
      score += peso(i, f_termino[i], D);
    }
    if (desborda) {
      if (de_sus_tokens(id)) proponer({id, rango(D)});
      return;
    }
    const double r = -1.0 * score;
    if (mejores.size() < cuantos || r < mejores.front().rango) proponer({id, r});
  };
  const Lectura& g = lecturas[guia];
  if (por_el_filtro) {
    for (const auto& [desde, hasta] : pasan.tramos)
      for (std::uint32_t id = desde; id < hasta; ++id) turno(id);
  } else if (g.veces) {
    for (std::uint32_t id = 1; id < g.n; ++id)
      if (g.veces[id] != 0) turno(id);
  } else if (g.hecha) {
    for (std::size_t j = 0; j < g.hecha->ids.size(); ++j) turno(g.hecha->ids[j]);
  } else {
    // The guide's turns, ascending, from their bits (cleared on the way).
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      std::uint64_t b = bits_[w];
      bits_[w] = 0;
      for (; b; b &= b - 1) turno(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b))));
    }
  }
  return pagina();
}

}  // namespace db

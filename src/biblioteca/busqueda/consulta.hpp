// One search answered from memory: its terms as token numbers, the sources
// each of their tokens is read from, the terms' weights, the page of the
// best turns so far, and the ways of answering. Every way has the same small
// interface: it is a member taking nothing but this search, and it answers
// the page (in rank, id order) or no value when it cannot know the exact
// page (the index then answers). The plan (plan.cpp) picks one for a query
// and a filter; each is written in a file of its own:
//   por_grupos.cpp         one word or quoted pair kept in groups by (f, D)
//   por_el_filtro.cpp      one term inside a filter of few turns: the
//                          filter's turns, from their tokens
//   a_la_par.cpp           several words, some without counts by turn: their
//                          tokens' lists read side by side along the walk
//   de_ocho_en_ocho.cpp    words whose counts by turn are kept, a wide
//                          filter: every turn, eight at a time, in parts
//   por_la_guia.cpp        several words from their sources made, walked
//                          from the one with the fewest turns
//   frase_en_cubetas.cpp   one quoted phrase: its turns in buckets by their
//                          bound, looked through from the best bound down
//   frases_por_su_cota.cpp phrases beside other terms: each turn's bound,
//                          then its tokens from the best bound down
// The sources and the walks over them every way shares are in fuentes.cpp
// and below; the formula in formula.hpp; the parts side by side in
// partes.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "biblioteca/busqueda/memoria.hpp"
#include "biblioteca/busqueda/partes.hpp"

namespace db {

struct ListasDeImpacto::Consulta {
  using Pagina = std::optional<std::vector<TurnoConRango>>;

  Consulta(ListasDeImpacto& listas, std::vector<Termino>& ts, const MedidasDelIndice& m,
           const std::vector<std::uint32_t>& r, const std::vector<std::uint32_t>& d, const QuePasan& p,
           std::size_t n);
  ~Consulta();
  Consulta(const Consulta&) = delete;
  Consulta& operator=(const Consulta&) = delete;

  // The plan: the way that answers this query under this filter.
  Pagina responder();

  // The ways of answering.
  Pagina por_grupos();
  Pagina por_el_filtro();
  Pagina a_la_par();
  Pagina de_ocho_en_ocho();
  Pagina por_la_guia();
  Pagina frase_en_cubetas();
  Pagina frases_por_su_cota();

  ListasDeImpacto& l;
  std::vector<Termino>& terminos;
  const MedidasDelIndice& medidas;
  const std::vector<std::uint32_t>& reunion;  // by turn id
  const std::vector<std::uint32_t>& largo;    // by turn id
  const QuePasan& pasan;
  const std::size_t cuantos;
  const std::size_t k;  // terms

  // The lists' tokens and their scratch for a search, by the names the
  // lists give them.
  Troceados& troceados_;
  const std::vector<char>& cambiado_;
  const std::vector<std::uint32_t>& cambiados_;
  const std::vector<std::uint16_t>& marca_de_ultimo_;
  std::vector<std::uint64_t>& bits_;
  std::vector<Fuente>& fuentes_;
  std::vector<std::uint32_t>& vistos_;
  std::vector<TurnoConRango>& por_mirar_;

  // Looking through a turn's tokens costs about as much as this many
  // entries of a token's list.
  static constexpr std::size_t UN_TURNO = 8;

  // The sources, planned: a word whose counts by turn are kept, or the
  // tokens whose lists make it (with the turns they hold at most).
  struct Plan {
    std::size_t termino = 0;
    bool exacta = true;
    const VecesPorTurno* veces = nullptr;
    std::uint32_t token = Troceados::NINGUNO;  // one token as it is
    const Termino* prefijo = nullptr;          // or every token a term's last one begins
    std::size_t turnos = 0;
  };
  std::vector<Plan> planes;
  bool sin_listas = false;  // a token whose list is not kept and that no counts stand for
  bool hay_frases = false;
  // A word's counts by turn, when kept.
  const VecesPorTurno* con_veces(std::string_view texto) const;
  void planear(std::size_t i, bool exacta, std::string_view texto, std::uint32_t token, const Termino* prefijo);
  void planear_fuentes();

  Pesos pesos;
  std::vector<std::uint32_t> f_termino;  // the counts of the turn being weighed, a term each
  double peso(std::size_t i, std::uint32_t f, std::uint32_t D) const { return pesos.peso(i, f, D); }
  double rango(std::uint32_t D) const { return pesos.rango(f_termino, D); }

  // The best `cuantos` so far, the worst on top.
  std::vector<TurnoConRango> mejores;
  void proponer(const TurnoConRango& t) { proponer_en(mejores, cuantos, t); }
  // The page, in rank order.
  Pagina pagina();
  // A turn weighed from its tokens into f_termino (false: it lacks a term).
  bool de_sus_tokens(std::uint32_t id);

  // The sources made (fuentes_[0, usadas)), each term's and all of them,
  // and the marks some of them are read from (cleared as the search ends).
  std::size_t usadas = 0;
  std::size_t marcadas = 0;
  std::vector<std::vector<std::size_t>> de_termino;
  std::vector<std::size_t> todas;
  void hacer_fuentes();
  // Each term's weight when there are several: false when a phrase would
  // need too many turns looked through to know how many turns hold it.
  bool pesar_terminos();

  // cada(id) when every source of `cuales` holds turn `id` (and the
  // filter lets it through, when `filtrar`), each source read from its own
  // place in `pos` (turns come ascending) and its count left in `f`: false
  // only when `cada` says to stop. Parts walked side by side each bring
  // their own `pos` and `f`.
  template <class F>
  bool si_todas(const std::vector<std::size_t>& cuales, bool filtrar, std::vector<std::size_t>& pos,
                std::vector<std::uint32_t>& f, F&& cada, std::uint32_t id) {
    if (id >= reunion.size() || id >= largo.size() || reunion[id] == 0) return true;
    if (filtrar && !pasan.pasa(reunion[id])) return true;
    for (const std::size_t c : cuales) {
      const std::uint32_t v = fuentes_[c].en_desde(pos[c], id);
      if (v == 0) return true;
      f[c] = v;
    }
    return cada(id);
  }
  // The same for the guide's entries [a, b) (its ids, the turn ids its
  // counts cover, or the words of its marks); false when `cada` stopped
  // the walk.
  template <class F>
  bool tramo_de_guia(const std::vector<std::size_t>& cuales, const Fuente& g, std::size_t a, std::size_t b,
                     bool filtrar, std::vector<std::size_t>& pos, std::vector<std::uint32_t>& f, F&& cada) {
    if (g.bits) {
      for (std::size_t w = a; w < b; ++w)
        for (std::uint64_t m = g.bits[w]; m; m &= m - 1) {
          const auto id = static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(std::countr_zero(m)));
          if (!si_todas(cuales, filtrar, pos, f, cada, id)) return false;
        }
    } else if (g.veces) {
      for (std::size_t id = std::max<std::size_t>(a, 1); id < b; ++id)
        if (g.veces[id] != 0 && !si_todas(cuales, filtrar, pos, f, cada, static_cast<std::uint32_t>(id)))
          return false;
    } else {
      for (std::size_t i = a; i < b; ++i)
        if (!si_todas(cuales, filtrar, pos, f, cada, g.ids[i])) return false;
    }
    return true;
  }
  // A walk goes through the turns of the source with the fewest.
  bool es_mejor_guia(std::size_t c, std::size_t guia) const {
    return fuentes_[c].documentos < fuentes_[guia].documentos;
  }
  // The source of `cuales` a walk goes through: the first of those with
  // the fewest turns.
  std::size_t guia_de(const std::vector<std::size_t>& cuales) const {
    std::size_t guia = cuales[0];
    for (const std::size_t c : cuales)
      if (es_mejor_guia(c, guia)) guia = c;
    return guia;
  }
  static std::size_t entradas_de(const Fuente& g) { return g.bits || g.veces ? g.n : g.ids.size(); }

  // The turns every source of `cuales` holds (and that the filter lets
  // through, when `filtrar`), ascending, each source's count in f_de:
  // false from `cada` stops the walk. They are walked from the source with
  // the fewest turns, or from the filter's turns when fewer.
  std::vector<std::uint32_t> f_de;
  std::vector<std::size_t> pos_de;
  template <class F>
  void recorrer(const std::vector<std::size_t>& cuales, bool filtrar, F&& cada) {
    std::fill(pos_de.begin(), pos_de.end(), 0);
    const Fuente& g = fuentes_[guia_de(cuales)];
    if (filtrar && pasan.turnos < g.documentos) {
      for (const auto& [desde, hasta] : pasan.tramos)
        for (std::uint32_t id = desde; id < hasta; ++id)
          if (!si_todas(cuales, true, pos_de, f_de, cada, id)) return;
      return;
    }
    tramo_de_guia(cuales, g, 0, entradas_de(g), filtrar, pos_de, f_de, cada);
  }

  // Steps of the ways, each in the way's own file.
  struct Lectura;  // a term read beside the walk (a_la_par.cpp)
  void preparar_lecturas(std::vector<Lectura>& lecturas, std::size_t guia, bool por_el_filtro);
  void por_el_filtro_en_partes();
  struct EnCubetas;  // a phrase's turns put in buckets (frase_en_cubetas.cpp)
  void repartir_en_cubetas(EnCubetas& e);
  void ordenar_cubetas(EnCubetas& e);
  void mirar_cubetas(EnCubetas& e);
};

}  // namespace db

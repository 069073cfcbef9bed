// The plan: for a query and a filter, which way answers it from memory, or
// that the index must. The match text becomes terms of token numbers (the
// last token of each standing for every token it begins); a word or quoted
// pair kept in groups is answered from them; every other query gets a source
// for each token of each term (a word's counts by turn, or its tokens'
// lists), and the sources, the terms and the filter pick the way:
//   one term, a filter of fewer turns than its sources would cost: the
//     filter's turns from their tokens (por_el_filtro);
//   several words, some without counts by turn: read side by side along the
//     walk (a_la_par);
//   words whose counts by turn are all kept, a filter of most turns: every
//     turn, eight at a time (de_ocho_en_ocho);
//   any other words: the walk from the source with the fewest turns
//     (por_la_guia);
//   one quoted phrase: buckets by bound (frase_en_cubetas);
//   phrases beside other terms: bounds, then tokens (frases_por_su_cota).
// docs/search.md has the same as a table of what a person types.
#include <algorithm>

#include "biblioteca/busqueda/consulta.hpp"

namespace db {

namespace {

// Turns whose tokens changed, weighed from their tokens at each search, at
// most; more, and the lists are read again.
constexpr std::size_t MAXIMO_DE_CAMBIADOS = 20000;
constexpr std::size_t MAXIMO_DE_NUEVOS = 20000;
// Written turns read again at one search, at most; more, and the lists are
// read again.
constexpr std::size_t MAXIMO_POR_RELEER = 2000;

// The terms of a match text made of quoted prefix terms (as the search
// writes it: "a"* "b c"*), or none.
std::optional<std::vector<std::string>> terminos_de(const std::string& coincidencia) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < coincidencia.size()) {
    if (!out.empty()) {
      if (coincidencia[i] != ' ') return std::nullopt;
      ++i;
    }
    if (i >= coincidencia.size() || coincidencia[i] != '"') return std::nullopt;
    const std::size_t fin = coincidencia.find('"', i + 1);
    if (fin == std::string::npos || fin + 1 >= coincidencia.size() || coincidencia[fin + 1] != '*')
      return std::nullopt;
    out.push_back(coincidencia.substr(i + 1, fin - i - 1));
    i = fin + 2;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

Resultado<std::optional<std::vector<TurnoConRango>>> ListasDeImpacto::mejores(
    sqlite3* c, const std::string& coincidencia, const std::vector<std::uint32_t>& reunion,
    const std::vector<std::uint32_t>& largo, const QuePasan& pasan, std::size_t cuantos) {
  using Salida = std::optional<std::vector<TurnoConRango>>;
  if (fase_ != Fase::Listas || unidades_.empty()) return Salida();
  const auto textos = terminos_de(coincidencia);
  if (!textos || textos->size() > 16) return Salida();
  if (nuevos_.size() > MAXIMO_DE_NUEVOS || pendientes_.size() > MAXIMO_POR_RELEER) {
    empezar_de_nuevo();
    return Salida();
  }
  if (auto h = integrar(c, largo); !h) return error(h.error());
  if (auto h = releer_cambiados(c); !h) return error(h.error());
  if (cambiados_.size() > MAXIMO_DE_CAMBIADOS) {
    empezar_de_nuevo();
    return Salida();
  }
  auto medidas = medidas_del_indice(c);
  if (!medidas) return error(medidas.error());
  if (medidas.valor().media <= 0) return Salida();

  // Each term as token numbers, the tokens its last one begins marked with
  // its bit (unmarked again whatever happens).
  std::vector<Termino> terminos(textos->size());
  marca_de_ultimo_.resize(troceados_.cuantos_tokens(), 0);
  struct Desmarcar {
    std::vector<Termino>& ts;
    std::vector<std::uint16_t>& marca;
    ~Desmarcar() {
      for (const auto& t : ts)
        for (const std::uint32_t n : t.ultimos) marca[n] = 0;
    }
  } desmarcar{terminos, marca_de_ultimo_};
  bool ninguno = false;
  Troceador::Tokens q;
  for (std::size_t i = 0; i < textos->size(); ++i) {
    // A term without tokens: the index says what it means.
    if (!troceador_->trocear((*textos)[i], true, q) || q.size() == 0) return Salida();
    Termino& t = terminos[i];
    t.bit = static_cast<std::uint16_t>(1u << i);
    for (std::size_t j = 0; j + 1 < q.size(); ++j) {
      const std::uint32_t n = troceados_.buscar(q[j]);
      if (n == Troceados::NINGUNO) ninguno = true;
      t.exactos.push_back(n);
    }
    t.ultimo = std::string(q[q.size() - 1]);
    troceados_.con_prefijo(t.ultimo, t.ultimos);
    if (t.ultimos.empty()) ninguno = true;
    for (const std::uint32_t n : t.ultimos) marca_de_ultimo_[n] |= t.bit;
  }
  // A token no turn holds: nothing matches.
  if (ninguno || cuantos == 0) return Salida(std::vector<TurnoConRango>());
  Consulta consulta(*this, terminos, medidas.valor(), reunion, largo, pasan, cuantos);
  return consulta.responder();
}

ListasDeImpacto::Consulta::Consulta(ListasDeImpacto& listas, std::vector<Termino>& ts, const MedidasDelIndice& m,
                                    const std::vector<std::uint32_t>& r, const std::vector<std::uint32_t>& d,
                                    const QuePasan& p, std::size_t n)
    : l(listas),
      terminos(ts),
      medidas(m),
      reunion(r),
      largo(d),
      pasan(p),
      cuantos(n),
      k(ts.size()),
      troceados_(listas.troceados_),
      cambiado_(listas.cambiado_),
      cambiados_(listas.cambiados_),
      marca_de_ultimo_(listas.marca_de_ultimo_),
      bits_(listas.bits_),
      fuentes_(listas.fuentes_),
      vistos_(listas.vistos_),
      por_mirar_(listas.por_mirar_),
      pesos(listas.tabla_, ts.size()),
      f_termino(ts.size()) {}

ListasDeImpacto::Consulta::~Consulta() {
  // The marks some sources were read from, all 0 again for the next search.
  for (std::size_t j = 0; j < marcadas; ++j) {
    std::fill(l.marcas_[j].bits.begin(), l.marcas_[j].bits.end(), 0);
    std::fill(l.marcas_[j].dos.begin(), l.marcas_[j].dos.end(), 0);
  }
}

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::pagina() {
  std::sort(mejores.begin(), mejores.end());
  return Pagina(std::move(mejores));
}

const ListasDeImpacto::VecesPorTurno* ListasDeImpacto::Consulta::con_veces(std::string_view texto) const {
  auto it = l.comunes_.find(texto);
  if (it == l.comunes_.end() || l.unidades_[it->second].veces < 0) return nullptr;
  const auto& v = l.veces_por_turno_[static_cast<std::size_t>(l.unidades_[it->second].veces)];
  return v.viva ? &v : nullptr;
}

void ListasDeImpacto::Consulta::planear(std::size_t i, bool exacta, std::string_view texto, std::uint32_t token,
                                        const Termino* prefijo) {
  Plan p;
  p.termino = i;
  p.exacta = exacta;
  if ((p.veces = con_veces(texto))) {
    p.turnos = p.veces->documentos;
  } else {
    p.token = token;
    p.prefijo = prefijo;
    auto sumar = [&](std::uint32_t n) {
      p.turnos += troceados_.documentos(n);
      sin_listas = sin_listas || !troceados_.con_lista(n);
    };
    if (prefijo)
      for (const std::uint32_t n : prefijo->ultimos) sumar(n);
    else
      sumar(token);
    p.turnos += cambiados_.size();
  }
  planes.push_back(p);
}

// Each token of each term gets its source planned: every token of a phrase
// but the last as it is, the last for every token it begins.
void ListasDeImpacto::Consulta::planear_fuentes() {
  for (std::size_t i = 0; i < k; ++i) {
    const Termino& t = terminos[i];
    hay_frases = hay_frases || !t.exactos.empty();
    for (const std::uint32_t n : t.exactos) planear(i, false, troceados_.texto(n), n, nullptr);
    planear(i, t.exactos.empty(), t.ultimo, Troceados::NINGUNO, &t);
  }
}

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::responder() {
  // One word, or one pair of them, that the lists keep: its groups.
  if (auto r = por_grupos()) return r;
  planear_fuentes();
  // A prefix that begins a word whose list is not kept, without counts of
  // its own (a prefix the sample missed): the index answers.
  if (sin_listas) return Pagina();
  l.tabla_.para(medidas.media);
  mejores.reserve(cuantos + 1);

  // One term whose sources would cost more to make than looking through
  // the filter's turns (one word's are looked through in parts side by
  // side, a phrase's on this thread).
  std::size_t a_hacer = 0;
  for (const auto& p : planes)
    if (!p.veces) a_hacer += p.turnos;
  const std::size_t partes_del_filtro = hay_frases ? 1 : partes_para(pasan.turnos);
  if (k == 1 && pasan.turnos * UN_TURNO < a_hacer * partes_del_filtro) return por_el_filtro();

  // Several words or prefixes, some without counts by turn.
  bool alguna_sin_veces = false;
  for (const auto& p : planes) alguna_sin_veces = alguna_sin_veces || !p.veces;
  if (k > 1 && !hay_frases && alguna_sin_veces) return a_la_par();

  // Every other way reads sources made.
  hacer_fuentes();
  if (k > 1 && !pesar_terminos()) return Pagina();
  por_mirar_.clear();
  bool densas = !hay_frases;
  std::size_t menor = SIZE_MAX;
  for (std::size_t c = 0; c < usadas; ++c) {
    densas = densas && fuentes_[c].veces;
    menor = std::min(menor, fuentes_[c].documentos);
  }
  if (densas && !(pasan.turnos < menor)) return de_ocho_en_ocho();
  if (!hay_frases) return por_la_guia();
  if (k == 1) return frase_en_cubetas();
  return frases_por_su_cota();
}

}  // namespace db

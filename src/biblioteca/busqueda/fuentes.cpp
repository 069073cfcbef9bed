// The sources a search reads its terms from, and a turn weighed from its
// tokens. A term's token is read from a word's counts by turn when kept (a
// byte a turn), from a list made of its tokens' lists (one token as it is, a
// few merged, many added up by turn), or, for a phrase's word in thousands
// of turns, from bitmaps of the turns that hold it once and more often; the
// turns changed since they were read are put in from their tokens as they
// are now, wherever a source comes from. With several terms each one's
// weight needs how many turns hold it over the whole index: a word's source
// knows, a phrase is counted in the tokens of the turns its sources share.
#include <algorithm>
#include <bit>
#include <functional>

#include "biblioteca/busqueda/consulta.hpp"
#include "biblioteca/busqueda/cursor.hpp"

namespace db {

namespace {

// Turns whose tokens are looked through to count the turns that hold a
// quoted phrase (needed beside other terms), at most; more, and the index
// answers.
constexpr std::size_t MAXIMO_PARA_CONTAR_UNA_FRASE = 200000;

}  // namespace

std::uint32_t ListasDeImpacto::veces_de(const Termino& t, const std::vector<std::uint32_t>& tokens) const {
  const std::size_t largo = t.exactos.size() + 1;
  if (tokens.size() < largo) return 0;
  std::uint32_t f = 0;
  for (std::size_t k = 0; k + largo <= tokens.size(); ++k) {
    std::size_t j = 0;
    while (j < t.exactos.size() && tokens[k + j] == t.exactos[j]) ++j;
    if (j == t.exactos.size() && (marca_de_ultimo_[tokens[k + j]] & t.bit)) ++f;
  }
  return f;
}

void ListasDeImpacto::fuente_de_tokens(const std::vector<std::uint32_t>& numeros, const Termino* prefijo, Fuente& out) {
  out.veces = nullptr;
  out.bits = nullptr;
  out.ids.clear();
  out.f.clear();
  auto cambio = [&](std::uint32_t id) { return id < cambiado_.size() && cambiado_[id]; };
  if (numeros.size() == 1) {
    troceados_.apariciones(numeros[0], [&](std::uint32_t id, std::uint32_t v) {
      if (cambio(id)) return;
      out.ids.push_back(id);
      out.f.push_back(v);
    });
  } else if (numeros.size() <= 64) {
    // A few tokens (a prefix of a longer word): their lists merged, the
    // counts of one turn added up.
    std::vector<Cursor> monton;
    for (const std::uint32_t n : numeros)
      if (Cursor c(troceados_.lista(n)); c.id != UINT32_MAX) monton.push_back(c);
    std::make_heap(monton.begin(), monton.end(), std::greater<>());
    while (!monton.empty()) {
      std::pop_heap(monton.begin(), monton.end(), std::greater<>());
      Cursor& c = monton.back();
      if (!cambio(c.id)) {
        if (!out.ids.empty() && out.ids.back() == c.id) {
          out.f.back() += c.veces;
        } else {
          out.ids.push_back(c.id);
          out.f.push_back(c.veces);
        }
      }
      if (c.avanzar())
        std::push_heap(monton.begin(), monton.end(), std::greater<>());
      else
        monton.pop_back();
    }
  } else {
    // Many tokens (a short prefix): their counts added up by turn, then
    // read back in order.
    std::uint32_t menor = UINT32_MAX, mayor = 0;
    if (acumulado_.size() <= static_cast<std::size_t>(hasta_aqui_)) acumulado_.resize(static_cast<std::size_t>(hasta_aqui_) + 1, 0);
    for (const std::uint32_t n : numeros) {
      troceados_.apariciones(n, [&](std::uint32_t id, std::uint32_t v) {
        if (cambio(id)) return;
        if (id >= acumulado_.size()) acumulado_.resize(id + 1 + acumulado_.size() / 8, 0);
        acumulado_[id] += v;
        menor = std::min(menor, id);
        mayor = std::max(mayor, id);
      });
    }
    for (std::uint32_t id = menor; id <= mayor && menor != UINT32_MAX; ++id) {
      if (acumulado_[id] == 0) continue;
      out.ids.push_back(id);
      out.f.push_back(acumulado_[id]);
      acumulado_[id] = 0;
    }
  }
  // The changed turns, from their tokens, in their places.
  if (!cambiados_.empty()) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> otros;
    for (const std::uint32_t id : cambiados_) {
      if (!troceados_.tokens(id, vistos_)) continue;
      std::uint32_t v = 0;
      for (const std::uint32_t n : vistos_)
        if (es_de_la_fuente(n, numeros, prefijo)) ++v;
      if (v > 0) otros.emplace_back(id, v);
    }
    if (!otros.empty()) {
      std::vector<std::uint32_t> ids, f;
      ids.reserve(out.ids.size() + otros.size());
      f.reserve(ids.capacity());
      std::size_t i = 0;
      for (const auto& [id, v] : otros) {
        for (; i < out.ids.size() && out.ids[i] < id; ++i) {
          ids.push_back(out.ids[i]);
          f.push_back(out.f[i]);
        }
        ids.push_back(id);
        f.push_back(v);
      }
      for (; i < out.ids.size(); ++i) {
        ids.push_back(out.ids[i]);
        f.push_back(out.f[i]);
      }
      out.ids.swap(ids);
      out.f.swap(f);
    }
  }
  out.documentos = out.ids.size();
}

std::size_t ListasDeImpacto::marcar(const std::vector<std::uint32_t>& numeros, const Termino* prefijo,
                                    std::vector<std::uint64_t>& bits, std::vector<std::uint64_t>* dos) {
  // A bit a turn: a table of a million turns is 128 KiB, kept in the
  // processor's cache while the lists are read, where a list of them is not.
  std::size_t palabras = bits.size();
  if (dos) dos->resize(palabras, 0);
  auto poner = [&](std::uint32_t id, std::uint32_t veces) {
    if (id / 64 >= palabras) {
      bits.resize(id / 64 + 1 + bits.size() / 8, 0);
      palabras = bits.size();
      if (dos) dos->resize(palabras, 0);
    }
    const std::uint64_t m = std::uint64_t{1} << (id % 64);
    if (dos && (veces > 1 || (bits[id / 64] & m) != 0)) (*dos)[id / 64] |= m;
    bits[id / 64] |= m;
  };
  for (const std::uint32_t n : numeros) troceados_.apariciones(n, poner);
  // A changed turn counts as its tokens are now, not as its lists say.
  for (const std::uint32_t id : cambiados_)
    if (id / 64 < palabras) {
      bits[id / 64] &= ~(std::uint64_t{1} << (id % 64));
      if (dos) (*dos)[id / 64] &= ~(std::uint64_t{1} << (id % 64));
    }
  for (const std::uint32_t id : cambiados_) {
    if (!troceados_.tokens(id, vistos_)) continue;
    const auto veces = static_cast<std::uint32_t>(std::count_if(
        vistos_.begin(), vistos_.end(), [&](std::uint32_t m) { return es_de_la_fuente(m, numeros, prefijo); }));
    if (veces > 0) poner(id, veces);
  }
  std::size_t n = 0;
  for (const std::uint64_t b : bits) n += static_cast<std::size_t>(std::popcount(b));
  return n;
}

std::size_t ListasDeImpacto::marcar_turnos(const Termino& t, bool borrar) {
  const std::size_t n = marcar(t.ultimos, &t, bits_, nullptr);
  if (borrar) std::fill(bits_.begin(), bits_.end(), 0);
  return n;
}

bool ListasDeImpacto::Consulta::de_sus_tokens(std::uint32_t id) {
  if (!hay_frases) {
    for (std::size_t i = 0; i < k; ++i) f_termino[i] = 0;
    if (!troceados_.cada_token(id, [&](std::uint32_t n) {
          const std::uint16_t m = marca_de_ultimo_[n];
          if (m)
            for (std::size_t i = 0; i < k; ++i) f_termino[i] += (m >> i) & 1;
        }))
      return false;
    for (std::size_t i = 0; i < k; ++i)
      if (f_termino[i] == 0) return false;
    return true;
  }
  if (!troceados_.tokens(id, vistos_)) return false;
  for (std::size_t i = 0; i < k; ++i) {
    f_termino[i] = l.veces_de(terminos[i], vistos_);
    if (f_termino[i] == 0) return false;
  }
  return true;
}

void ListasDeImpacto::Consulta::hacer_fuentes() {
  usadas = planes.size();
  if (fuentes_.size() < usadas) fuentes_.resize(usadas);
  std::vector<std::uint32_t> uno(1);
  // One phrase: a source of many turns without counts by turn only has to
  // say which turns hold it once and which more often (the phrase is found
  // in a turn's tokens anyway, and a count of 1 bounds it as well as the
  // exact one): its turns are marked, a pass over each token's list,
  // instead of a list of its turns and counts made (for the start of
  // several words, their lists merged), which writes far more memory. The
  // marks are cleared once the search is done, whichever way it leaves.
  constexpr std::size_t MAXIMO_DE_MARCADAS = 8, MARCADA_DESDE = 4096;
  auto& marcas_ = l.marcas_;
  for (std::size_t c = 0; c < usadas; ++c) {
    const Plan& p = planes[c];
    Fuente& f = fuentes_[c];
    f.termino = p.termino;
    f.exacta = p.exacta;
    f.bits = nullptr;
    f.dos = nullptr;
    if (p.veces) {
      f.veces = p.veces->veces.data();
      f.n = p.veces->veces.size();
      f.documentos = p.veces->documentos;
      f.ids.clear();
      f.f.clear();
    } else if (k == 1 && hay_frases && p.turnos >= MARCADA_DESDE && marcadas < MAXIMO_DE_MARCADAS) {
      if (marcas_.size() <= marcadas) marcas_.resize(marcadas + 1);
      Marcas& m = marcas_[marcadas++];
      f.veces = nullptr;
      f.ids.clear();
      f.f.clear();
      uno[0] = p.token;
      f.documentos = l.marcar(p.prefijo ? p.prefijo->ultimos : uno, p.prefijo, m.bits, &m.dos);
      f.bits = m.bits.data();
      f.dos = m.dos.data();
      f.n = m.bits.size();
    } else if (p.prefijo) {
      l.fuente_de_tokens(p.prefijo->ultimos, p.prefijo, f);
    } else {
      uno[0] = p.token;
      l.fuente_de_tokens(uno, nullptr, f);
    }
  }
  de_termino.assign(k, {});
  todas.clear();
  for (std::size_t c = 0; c < usadas; ++c) {
    de_termino[fuentes_[c].termino].push_back(c);
    todas.push_back(c);
  }
  f_de.assign(usadas, 0);
  pos_de.assign(usadas, 0);
}

bool ListasDeImpacto::Consulta::pesar_terminos() {
  for (std::size_t i = 0; i < k; ++i) {
    std::size_t n_hit = 0;
    if (terminos[i].exactos.empty()) {
      n_hit = fuentes_[de_termino[i][0]].documentos;
    } else {
      std::size_t mirados = 0;
      bool demasiados = false;
      recorrer(de_termino[i], false, [&](std::uint32_t id) {
        if (++mirados > MAXIMO_PARA_CONTAR_UNA_FRASE) {
          demasiados = true;
          return false;
        }
        if (troceados_.tokens(id, vistos_) && l.veces_de(terminos[i], vistos_) > 0) ++n_hit;
        return true;
      });
      if (demasiados) return false;
    }
    pesos.idf[i] = idf_de(medidas.filas, static_cast<std::int64_t>(n_hit));
  }
  return true;
}

}  // namespace db

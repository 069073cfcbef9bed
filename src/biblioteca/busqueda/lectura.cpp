// Reading the turns into memory: once the library opens, on a thread of
// its own, in parts of a few milliseconds under the library's lock. After
// the sample (muestra.cpp) says which words are common, every turn: its
// tokens into `Troceados`, its counts of the common words into their
// groups and counts by turn (the counts of a word that can no longer reach
// the share they are kept for let go as soon as that is known). While every
// turn is read, a part only copies the turns' text under the lock, and the
// work on it is done after letting the lock go. Last the groups are pruned
// (a group that a page of others beats whatever the averages keeps its
// count only), the words that turned out rare are let go, and the lists
// are ready. Turns written meanwhile are read as they then are (new ones at
// the next search, al_dia.cpp).
#include <algorithm>
#include <chrono>
#include <functional>

#include "biblioteca/busqueda.hpp"
#include "biblioteca/busqueda/memoria.hpp"
#include "biblioteca/db.hpp"

namespace db {

namespace {

// Groups keep this many ids: a page of turns.
constexpr std::size_t POR_CELDA = MAXIMO_DE_LA_BASE;
// A part that only copies the turns' text (their work done outside the
// lock) takes this many times the turns.
constexpr std::int64_t COPIADOS_POR_ANOTADO = 4;


// Groups of f < 8 and D < 64 are found in a dense table; others in a map.
constexpr std::uint32_t F_DENSAS = 8;
constexpr std::uint32_t D_DENSAS = 64;

std::uint32_t clave(std::uint16_t f, std::uint16_t D) { return (std::uint32_t{f} << 16) | D; }

}  // namespace

Resultado<bool> ListasDeImpacto::avanzar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas,
                                         std::function<void()>* fuera) {
  if (!troceador_) return true;
  if (fase_ == Fase::Listas) return true;
  if (copiados_por_anotar_) return false;
  if (copiados_fallaron_) return error("no se pudo trocear un turno");
  if (fase_ == Fase::Nada) {
    empezar_de_nuevo();
    // The turns with any token, from their lengths (counting the table's
    // rows would read all of it at once).
    const auto n = static_cast<std::int64_t>(largo.size()) -
                   static_cast<std::int64_t>(std::count(largo.begin(), largo.end(), 0u));
    auto mayor = consultar_entero(c, "SELECT coalesce(max(id), 0) FROM turns");
    if (!mayor) return error(mayor.error());
    turnos_ = n;
    ultimo_ = mayor.valor();
    if (turnos_ < UMBRAL || ultimo_ > (std::int64_t{1} << 31)) {
      // No word can be carried by enough turns (or ids too large for the
      // lists): every search goes through the index.
      fase_ = Fase::Listas;
      hasta_aqui_ = ultimo_;
      return true;
    }
    fase_ = Fase::Muestra;
    desde_ = 0;
  }
  if (fase_ == Fase::Muestra) return leer_muestra(c, filas);
  if (fase_ == Fase::MuestraDePares) return leer_muestra_de_pares(c, filas);
  if (fase_ == Fase::Cierre) return cerrar();
  return llenar(c, largo, filas, fuera);
}

// A token's units: the common words it begins with (itself included), and
// the pairs it is the first token of.
const ListasDeImpacto::DeToken& ListasDeImpacto::de_token(std::string_view token) {
  auto it = de_token_.find(token);
  if (it != de_token_.end()) return it->second;
  DeToken e;
  e.numero = troceados_.numero(token);
  // A token that is itself a word whose counts by turn are kept: those
  // counts stand for it wherever it is needed, and its list (one of the
  // longest) is not kept.
  if (fase_ == Fase::Llenado)
    if (auto c = comunes_.find(token); c != comunes_.end() && unidades_[c->second].por_su_token)
      troceados_.sin_lista(e.numero);
  for (std::size_t b = 0; b < token.size();) {
    b = std::min(token.size(), b + bytes_de_letra(static_cast<unsigned char>(token[b])));
    if (auto c = comunes_.find(token.substr(0, b)); c != comunes_.end()) e.unidades.push_back(c->second);
  }
  if (auto p = pares_.find(token); p != pares_.end()) e.pares = p->second;
  return de_token_.emplace(std::string(token), std::move(e)).first->second;
}

void ListasDeImpacto::contar_turno(const Troceador::Tokens& t) {
  if (++turno_en_curso_ == 0) {
    std::fill(marca_.begin(), marca_.end(), 0);
    turno_en_curso_ = 1;
  }
  tocadas_.clear();
  auto tocar = [&](std::uint32_t u) {
    if (marca_[u] != turno_en_curso_) {
      marca_[u] = turno_en_curso_;
      veces_[u] = 0;
      tocadas_.push_back(u);
    }
    ++veces_[u];
  };
  // The entries stay where they are while others are added (a node each).
  entradas_.resize(t.size());
  numeros_.resize(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    entradas_[i] = &de_token(t[i]);
    numeros_[i] = entradas_[i]->numero;
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (const std::uint32_t u : entradas_[i]->unidades) tocar(u);
    const auto& pares = entradas_[i]->pares;
    if (pares.empty() || i + 1 >= t.size()) continue;
    for (const std::uint32_t w : entradas_[i + 1]->unidades) {
      auto p = std::lower_bound(pares.begin(), pares.end(), std::make_pair(w, std::uint32_t{0}));
      if (p != pares.end() && p->first == w) tocar(p->second);
    }
  }
}

void ListasDeImpacto::poner_veces(std::uint32_t id, bool leido) {
  if (veces_por_turno_.empty()) return;
  const std::size_t i = id;
  if (i >= desbordado_.size()) {
    std::size_t n = i + 1 + CRECER_VECES;
    if (n > desbordado_.capacity()) n = std::max(n, desbordado_.size() + desbordado_.size() / 8);
    desbordado_.resize(n, 0);
    for (auto& v : veces_por_turno_)
      if (v.viva) v.veces.resize(n, 0);
  }
  if (!leido) {
    for (auto& v : veces_por_turno_)
      if (v.viva && v.veces[i] != 0) {
        v.veces[i] = 0;
        --v.documentos;
      }
    desbordado_[i] = 0;
  }
  for (const std::uint32_t k : tocadas_) {
    const std::int32_t s = unidades_[k].veces;
    if (s < 0) continue;
    auto& v = veces_por_turno_[static_cast<std::size_t>(s)];
    const std::uint32_t f = std::min<std::uint32_t>(veces_[k], 255);
    if (v.veces[i] == 0) ++v.documentos;
    v.veces[i] = static_cast<std::uint8_t>(f);
    if (f == 255) desbordado_[i] = 1;
  }
}

std::uint64_t& ListasDeImpacto::hueco(std::uint32_t unidad, std::uint16_t f, std::uint16_t D) {
  Unidad& u = unidades_[unidad];
  if (f < F_DENSAS && D < D_DENSAS) {
    if (u.densas.empty()) u.densas.assign(F_DENSAS * D_DENSAS, 0);
    return u.densas[f * D_DENSAS + D];
  }
  return u.otras[(std::uint32_t{f} << 16) | D];
}

ListasDeImpacto::Celda& ListasDeImpacto::celda(Unidad& u, std::uint16_t f, std::uint16_t D) {
  auto it = std::lower_bound(u.celdas.begin(), u.celdas.end(), clave(f, D),
                             [](const Celda& c, std::uint32_t k) { return clave(c.f, c.D) < k; });
  if (it == u.celdas.end() || it->f != f || it->D != D) it = u.celdas.insert(it, Celda{f, D, 0, {}});
  return *it;
}

void ListasDeImpacto::anotar_turno(std::uint32_t id, std::uint32_t D, const Troceador::Tokens& t) {
  contar_turno(t);
  poner_veces(id, true);
  // A turn the tokens' lists could not take is weighed from its tokens.
  if (!troceados_.poner(id, numeros_, true)) marcar_cambiado(id);
  const std::uint16_t d = static_cast<std::uint16_t>(std::min<std::uint32_t>(D, 65535));
  constexpr std::uint64_t LIBRES = std::uint64_t{1} << 31;
  for (const std::uint32_t k : tocadas_) {
    Unidad& u = unidades_[k];
    const std::uint16_t f = static_cast<std::uint16_t>(std::min<std::uint32_t>(veces_[k], 65535));
    ++u.documentos;
    if (fase_ == Fase::Listas) {
      // A new turn once the lists are ready: its id is higher than every
      // one read, so it joins only a group that keeps all of its turns.
      Celda& c = celda(u, f, d);
      if (c.ids.size() == c.cuenta && c.ids.size() < POR_CELDA) {
        c.ids.push_back(id);
        if (++u.guardados > 2 * u.poda + 64 * POR_CELDA) podar(k);
      }
      ++c.cuenta;
      continue;
    }
    std::uint64_t& h = hueco(k, f, d);
    if (h == 0) {
      u.celdas.push_back(Celda{f, d, 0, {}});
      h = u.celdas.size();
    }
    const std::uint64_t antes = h >> 32;
    h += std::uint64_t{1} << 32;
    // Ids come in ascending order: the first ones of a group are the lowest.
    if (antes < POR_CELDA && !(h & LIBRES)) {
      Celda& c = u.celdas[(h & 0x7fffffff) - 1];
      if (c.ids.size() == antes) {
        c.ids.push_back(id);
        if (++u.guardados > 2 * u.poda + 64 * POR_CELDA) podar(k);
      }
    }
  }
}

// Each cell's count from its slot.
void ListasDeImpacto::contar_celdas(Unidad& u, std::uint32_t k) {
  for (auto& c : u.celdas) c.cuenta = static_cast<std::uint32_t>(hueco(k, c.f, c.D) >> 32);
}

// Frees the ids of the groups that at least a page of turns beats whatever
// the averages (more often and no longer, or as often and shorter); their
// counts stay, so a walk that reaches one knows it cannot go on.
void ListasDeImpacto::podar(std::uint32_t k) {
  Unidad& u = unidades_[k];
  const bool leyendo = fase_ != Fase::Listas;
  if (leyendo) contar_celdas(u, k);
  for (auto& c : u.celdas) {
    if (c.ids.empty()) continue;
    std::uint64_t mejores = 0;
    for (const auto& o : u.celdas) {
      if (&o == &c) continue;
      if (o.f >= c.f && o.D <= c.D) mejores += o.cuenta;
      if (mejores >= POR_CELDA) break;
    }
    if (mejores >= POR_CELDA) {
      u.guardados -= static_cast<std::uint32_t>(c.ids.size());
      std::vector<std::uint32_t>().swap(c.ids);
      if (leyendo) hueco(k, c.f, c.D) |= std::uint64_t{1} << 31;
    }
  }
  u.poda = u.guardados;
}

Resultado<bool> ListasDeImpacto::llenar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas,
                                        std::function<void()>* fuera) {
  // Copying a turn costs a small part of working on it: more turns a part.
  if (fuera) filas *= COPIADOS_POR_ANOTADO;
  // Turns above the last one there was are new: they join at the next
  // search (reading them here too would count them twice).
  const std::int64_t tope = std::min(desde_ + filas, ultimo_ + 1);
  auto s = Sentencia::preparar(c, "SELECT id, coalesce(corrected, text) FROM turns WHERE id >= ?1 AND id < ?2",
                               desde_, tope);
  if (!s) return error(s.error());
  const auto fin = std::chrono::steady_clock::now() + PLAZO_DE_UNA_PARTE;
  std::int64_t hasta = tope;
  if (fuera) {
    Copiados& k = copiados_;
    k.ids.clear();
    k.largos.clear();
    k.fin.clear();
    k.textos.clear();
    for (std::int64_t n = 1;; ++n) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      const std::int64_t id = s.valor().entero(0);
      const std::string_view texto = texto_de(s.valor(), 1);
      k.ids.push_back(static_cast<std::uint32_t>(id));
      // No length yet: the tokens' count, as the index's.
      k.largos.push_back(static_cast<std::size_t>(id) < largo.size() ? largo[static_cast<std::size_t>(id)] : UINT32_MAX);
      k.textos.append(texto);
      k.fin.push_back(static_cast<std::uint32_t>(k.textos.size()));
      if (n % 16 == 0 && std::chrono::steady_clock::now() > fin) {
        hasta = id + 1;
        break;
      }
    }
    desde_ = hasta;
    cerrar_tras_los_copiados_ = desde_ > ultimo_;
    copiados_por_anotar_ = true;
    *fuera = [yo = shared_from_this()] { yo->anotar_copiados(); };
    return false;
  }
  for (std::int64_t n = 1;; ++n) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    const std::int64_t id = s.valor().entero(0);
    if (!troceador_->trocear(texto_de(s.valor(), 1), false, tokens_)) return error("no se pudo trocear un turno");
    const std::uint32_t D = static_cast<std::size_t>(id) < largo.size() ? largo[static_cast<std::size_t>(id)]
                                                                          : static_cast<std::uint32_t>(tokens_.size());
    anotar_turno(static_cast<std::uint32_t>(id), D, tokens_);
    if (n % 4 == 0 && std::chrono::steady_clock::now() > fin) {
      hasta = id + 1;  // the rest of the part next time
      break;
    }
  }
  desde_ = hasta;
  soltar_veces_sin_alcance();
  if (desde_ > ultimo_) {
    fase_ = Fase::Cierre;
    desde_ = 0;
  }
  return false;
}

void ListasDeImpacto::soltar_veces_sin_alcance() {
  // Looked at each hundredth of the ids.
  if (desde_ < proximas_veces_ && desde_ <= ultimo_) return;
  proximas_veces_ = desde_ + std::max<std::int64_t>(1, ultimo_ / 100);
  const std::int64_t quedan = std::max<std::int64_t>(0, ultimo_ + 1 - desde_);
  bool soltadas = false;
  for (auto& u : unidades_) {
    // (Counts that stand for their token stay whatever their share.)
    if (u.veces < 0 || u.por_su_token) continue;
    const std::int64_t a_lo_sumo = std::int64_t{u.documentos} + quedan;
    if (a_lo_sumo >= std::int64_t{UMBRAL} &&
        static_cast<double>(a_lo_sumo) >= PARTE_CON_VECES * static_cast<double>(turnos_))
      continue;
    auto& v = veces_por_turno_[static_cast<std::size_t>(u.veces)];
    v.viva = false;
    std::vector<std::uint8_t>().swap(v.veces);
    u.veces = -1;
    soltadas = true;
  }
  // They were taken together, among the heap's other blocks: given back to
  // the system now, not when the reading ends.
  if (soltadas) devolver_memoria_libre();
}

void ListasDeImpacto::anotar_copiados() {
  const Copiados& k = copiados_;
  bool bien = true;
  for (std::size_t i = 0; bien && i < k.ids.size(); ++i) {
    const std::uint32_t a = i == 0 ? 0 : k.fin[i - 1];
    bien = troceador_->trocear(std::string_view(k.textos).substr(a, k.fin[i] - a), false, tokens_);
    if (bien)
      anotar_turno(k.ids[i], k.largos[i] == UINT32_MAX ? static_cast<std::uint32_t>(tokens_.size()) : k.largos[i],
                   tokens_);
  }
  if (bien) soltar_veces_sin_alcance();
  if (!bien) {
    // Said by the next step, as a part read under the lock says it.
    copiados_fallaron_ = true;
  } else if (cerrar_tras_los_copiados_) {
    fase_ = Fase::Cierre;
    desde_ = 0;
  }
  copiados_por_anotar_ = false;
}

// Prunes the words' groups, a few at a time, then makes the lists ready.
bool ListasDeImpacto::cerrar() {
  const auto fin = std::chrono::steady_clock::now() + PLAZO_DE_UNA_PARTE;
  while (static_cast<std::size_t>(desde_) < unidades_.size()) {
    const auto k = static_cast<std::uint32_t>(desde_++);
    Unidad& u = unidades_[k];
    u.agrupada = u.documentos >= UMBRAL;
    if (u.agrupada) {
      podar(k);
      // The cells, sorted, are found by (f, D) from now on.
      std::sort(u.celdas.begin(), u.celdas.end(),
                [](const Celda& a, const Celda& b) { return clave(a.f, a.D) < clave(b.f, b.D); });
    } else {
      std::vector<Celda>().swap(u.celdas);
    }
    std::vector<std::uint64_t>().swap(u.densas);
    std::unordered_map<std::uint32_t, std::uint64_t>().swap(u.otras);
    if (std::chrono::steady_clock::now() > fin) return false;
  }
  // Then the tokens' lists give back the room they grew into.
  if (!troceados_.ajustar(ajustados_, fin)) return false;
  terminar();
  return true;
}

void ListasDeImpacto::terminar() {
  // Words that turned out to be carried by few turns go through the index.
  std::vector<Unidad> quedan;
  for (std::uint32_t k = 0; k < unidades_.size(); ++k) {
    Unidad& u = unidades_[k];
    // (Kept, word and counts, for a token whose list was not kept: they
    // stand for it, also when the sample took it for commoner than it is.)
    const std::uint32_t token = troceados_.buscar(u.texto);
    const bool por_su_token = token != Troceados::NINGUNO && !troceados_.con_lista(token);
    if (u.veces >= 0 && !por_su_token &&
        (u.documentos < UMBRAL || static_cast<double>(u.documentos) < PARTE_CON_VECES * static_cast<double>(turnos_))) {
      auto& v = veces_por_turno_[static_cast<std::size_t>(u.veces)];
      v.viva = false;
      std::vector<std::uint8_t>().swap(v.veces);
      u.veces = -1;
    }
    if (u.documentos >= UMBRAL || por_su_token) quedan.push_back(std::move(u));
  }
  unidades_ = std::move(quedan);
  comunes_.clear();
  for (std::uint32_t i = 0; i < unidades_.size(); ++i) comunes_.emplace(unidades_[i].texto, i);
  // A pair is as common as its second word at least, so that one stays too.
  pares_.clear();
  for (std::uint32_t i = 0; i < unidades_.size(); ++i) {
    const Unidad& u = unidades_[i];
    if (u.primero == 0) continue;
    auto segundo = comunes_.find(std::string_view(u.texto).substr(u.primero + 1));
    if (segundo != comunes_.end()) pares_[u.texto.substr(0, u.primero)].emplace_back(segundo->second, i);
  }
  for (auto& [primero, ps] : pares_) std::sort(ps.begin(), ps.end());
  // The tokens' units are looked up again (ids changed) when new turns come.
  de_token_.clear();
  marca_.assign(unidades_.size(), 0);
  veces_.assign(unidades_.size(), 0);
  fase_ = Fase::Listas;
}

}  // namespace db
